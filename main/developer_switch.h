// The developer switch: a short text that, as the first command-line argument, starts the program
// in developer mode. The text is never kept readable: the settings hold it masked, and it is made
// only for the comparison.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace main_window {

// The masked switch as the settings keep it: 16 bytes laid from two 64-bit numbers.
using masked_switch = std::array<std::uint64_t, 2>;

// Reads the masked switch from its settings text: two 64-bit numbers in hexadecimal, separated by
// a blank ("0123456789abcdef fedcba9876543210"). Answers nullopt for anything else.
std::optional<masked_switch> parse_masked_switch(std::string_view text);

// Masks a switch text (at most 15 bytes) the way the settings keep it; the tool side of the pair.
masked_switch mask_switch_text(std::string_view text);

// Whether `argument` is exactly the switch: byte for byte, case-sensitive, no prefix.
bool matches_developer_switch(std::string_view argument, const masked_switch& stored);

// Whether the first argument after the program's path, as the process was started, is the switch.
bool check_developer_switch(const masked_switch& stored);

// The process's own arguments, the program's path first.
std::vector<std::string> process_arguments();

}  // namespace main_window
