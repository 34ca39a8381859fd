// The keep list: relative paths (UTF-8, "/" between folder parts, as the clean-up forms them) of
// what the clean-up of the installation folder must spare.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace update {

class update_queues;

// The largest keep list taken: far more than any release names, little enough to hold in memory.
inline constexpr std::size_t keep_list_cap = 1 << 20;

// The installation's own settings beside the programs, which no release carries: the service's
// settings with the update CA ("settings.json") and the WeChat store ("registry.txt").
inline constexpr const char* installation_settings_files[] = {"settings.json", "registry.txt"};

// The updater's own entries, in this order: its own file relative to the current directory
// ("update" when it lies there; a path starting with ".." when it lies elsewhere), "zlibwapi.dll",
// "zlib1.dll", "package.zip", then installation_settings_files.
std::vector<std::string> initial_keep_list(const std::filesystem::path& own_file);

// Finds the entry "rmpt.cmq" in "package.zip", writes it to the current directory, reads its
// lines back and appends them (GBK turned into UTF-8, "\" between folder parts turned into "/")
// to `keep_list`. False with one queued text for every failure: a package without a keep list,
// one larger than keep_list_cap. Whatever stood at "rmpt.cmq" is replaced, never written
// through.
bool extract_keep_list(std::vector<std::string>& keep_list, update_queues& queues);

// A keep line as the clean-up matches it: "\" turned into "/", spaces and tabs at both ends
// trimmed, a leading "./" and trailing "/" dropped ("  .\data\ " names "data").
std::string normalised_keep_line(std::string line);

// The lines of a keep-list text: "\n" ends a line and takes a "\r" right before it along; a last
// line without line end counts; no other trimming.
std::vector<std::string> keep_list_lines(std::string_view text);

}  // namespace update
