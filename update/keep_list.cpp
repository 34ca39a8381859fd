#include "update/keep_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "platform/code_pages.h"
#include "platform/temporary_file.h"
#include "update/files.h"
#include "update/package.h"
#include "update/queues.h"

namespace update {

namespace {

constexpr const char* package_name = "package.zip";
constexpr const char* keep_list_name = "rmpt.cmq";

// Writes the keep-list file and reads its lines back into `keep_list`; the queued text on failure.
bool store_and_read_back(const std::string& content, std::vector<std::string>& keep_list,
                         update_queues& queues) {
  platform::open_file out = replace_file(AT_FDCWD, keep_list_name, 0644);
  if (!out) {
    queues.push_message(texts::update_failed);
    return false;
  }
  if (platform::write_whole(out.fd(), content.data(), content.size()) != 0 || !out.close()) {
    queues.push_message(texts::disk_full);
    return false;
  }
  platform::open_file in = open_regular_file(AT_FDCWD, keep_list_name);
  const auto text = in ? read_whole(in.fd(), content.size()) : std::nullopt;
  if (!text) {
    queues.push_message(texts::disk_full);
    return false;
  }
  for (const auto& line : keep_list_lines(*text)) {
    // A line that is not GBK text is damage: a keep list that cannot be read whole is not used.
    auto path = platform::gbk_to_utf8(line);
    if (!path) {
      queues.push_message(texts::update_failed);
      return false;
    }
    keep_list.push_back(normalised_keep_line(std::move(*path)));
  }
  return true;
}

}  // namespace

std::string normalised_keep_line(std::string line) {
  // Entry names take "\" as a separator, and so do the lines that name their files: a release
  // made on Windows writes config\user.ini. People write lines with blanks around them, "./" in
  // front and "/" after a folder; each form names the same file or folder.
  std::replace(line.begin(), line.end(), '\\', '/');
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && is_blank(line[begin])) ++begin;
  while (end > begin && is_blank(line[end - 1])) --end;
  while (end - begin >= 2 && line.compare(begin, 2, "./") == 0) begin += 2;
  while (end > begin && line[end - 1] == '/') --end;
  return line.substr(begin, end - begin);
}

std::vector<std::string> initial_keep_list(const std::filesystem::path& own_file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path here = fs::weakly_canonical(fs::current_path(error), error);
  const fs::path own = fs::weakly_canonical(fs::absolute(own_file, error), error);
  std::string relative = own.lexically_relative(here).generic_string();
  if (relative.empty()) relative = own.generic_string();
  std::vector<std::string> keep_list = {relative, "zlibwapi.dll", "zlib1.dll", "package.zip"};
  keep_list.insert(keep_list.end(), std::begin(installation_settings_files), std::end(installation_settings_files));
  return keep_list;
}

std::vector<std::string> keep_list_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    std::size_t line_end = end;
    if (line_end > start && text[line_end - 1] == '\r') --line_end;
    lines.emplace_back(text.substr(start, line_end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool extract_keep_list(std::vector<std::string>& keep_list, update_queues& queues) {
  package_archive archive(package_name);
  if (!archive.is_open()) {
    queues.push_message(texts::update_failed);
    return false;
  }
  const auto count = archive.entry_count();
  if (!count || (*count > 0 && !archive.go_to_first())) {
    queues.push_message(texts::update_failed);
    return false;
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (i > 0 && !archive.go_to_next()) {
      queues.push_message(texts::update_failed);
      return false;
    }
    const auto entry = archive.current_entry();
    if (!entry) {
      queues.push_message(texts::update_failed);
      return false;
    }
    if (!entry->name_fits || entry->raw_name != keep_list_name) continue;
    // A damaged keep list would spare the wrong files; it is refused before anything is written.
    // So is one larger than any real list: its recorded size alone must not claim the memory.
    const auto content = archive.read_current(keep_list_cap);
    if (!content) {
      queues.push_message(texts::update_failed);
      return false;
    }
    return store_and_read_back(*content, keep_list, queues);
  }
  // Without a keep list the clean-up would spare nothing the release means to keep: the update
  // stops, and the user is told.
  queues.push_message(texts::update_failed);
  return false;
}

}  // namespace update
