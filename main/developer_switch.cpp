/*
 * Reads the masked switch as two hexadecimal numbers and lays them out as 16 bytes. The switch
 * text is then recovered by XOR with a mask built into the program, ending at the first zero byte,
 * and compared with the first argument from /proc/self/cmdline. mask_switch_text runs the same XOR
 * the other way.
 */
#include "main/developer_switch.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace main_window {

namespace {

// The mask is part of the program; only with it do the stored bytes make the text.
constexpr std::array<std::uint64_t, 2> switch_mask = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL};

// Least significant byte first, so pair[0] fills bytes 0–7 and pair[1] bytes 8–15 whatever the
// host's byte order.
std::array<unsigned char, 16> to_bytes(const std::array<std::uint64_t, 2>& pair) {
  std::array<unsigned char, 16> bytes{};
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<unsigned char>(pair[half] >> (8 * i));
  return bytes;
}

std::string unmask(const masked_switch& stored) {
  const auto data = to_bytes(stored);
  const auto mask = to_bytes(switch_mask);
  std::string text;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = data[i] ^ mask[i];
    if (c == 0) break;  // the text ends at its first zero byte
    text.push_back(static_cast<char>(c));
  }
  return text;
}

}  // namespace

std::optional<masked_switch> parse_masked_switch(std::string_view text) {
  std::istringstream in{std::string(text)};
  masked_switch stored{};
  // Both numbers must parse as 64-bit hexadecimal.
  if (!(in >> std::hex >> stored[0] >> stored[1])) return std::nullopt;
  std::string rest;
  // Any further word after the two numbers refuses the text.
  if (in >> rest) return std::nullopt;
  return stored;
}

masked_switch mask_switch_text(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  const auto mask = to_bytes(switch_mask);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Bytes past the 15th are dropped and the rest padded with zeros, so byte 15 always unmasks to
    // zero and ends the text.
    const unsigned char c = i < text.size() && i < 15 ? static_cast<unsigned char>(text[i]) : 0;
    bytes[i] = c ^ mask[i];
  }
  masked_switch stored{};
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 8; ++i) stored[half] |= std::uint64_t{bytes[half * 8 + i]} << (8 * i);
  return stored;
}

bool matches_developer_switch(std::string_view argument, const masked_switch& stored) {
  const std::string expected = unmask(stored);
  // A switch whose first byte unmasks to zero matches nothing, not even an empty argument.
  return !expected.empty() && argument == expected;
}

std::vector<std::string> process_arguments() {
  // The file holds each argument followed by a NUL, so "a\0b\0" gives "a" and "b" with no empty
  // entry at the end. An unreadable file gives no arguments.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

bool check_developer_switch(const masked_switch& stored) {
  const auto args = process_arguments();
  // Without an argument after the program's path, the answer is false.
  return args.size() >= 2 && matches_developer_switch(args[1], stored);
}

}  // namespace main_window
