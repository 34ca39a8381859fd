#include "update/release_address.h"

#include <algorithm>

namespace update {

namespace {

constexpr std::string_view scheme = "https://";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Would change the one quoted argument the main program builds, or is no part of a web address.
bool is_refused_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f || c == '"' || c == '\\';
}

}  // namespace

bool is_release_address(std::string_view address) {
  if (address.size() <= scheme.size()) return false;
  if (!std::equal(scheme.begin(), scheme.end(), address.begin(),
                  [](char expected, char c) { return lower_ascii(c) == expected; }))
    return false;
  return std::none_of(address.begin(), address.end(), is_refused_character);
}

}  // namespace update
