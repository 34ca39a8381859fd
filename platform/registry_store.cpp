/*
 * Reads string values from a line-based text store. registry_store_file picks the file.
 * read_registry_string scans it line by line, bringing each key's hive to its long form through
 * long_hive_form and comparing key and value name without regard to ASCII letter case. It rejects
 * a matching value whose UTF-16 length, counted by utf16_units, exceeds kRegistryValueMaxUnits. No
 * state is kept between reads: each read opens the file anew.
 */
#include "platform/registry_store.h"

#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/processes.h"

namespace platform {

namespace {

// Only ASCII letters are folded; the bytes of multi-byte UTF-8 characters must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The key with its hive in the long form, so that both spellings compare equal.
std::string long_hive_form(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> hives[] = {
      {"HKCU", "HKEY_CURRENT_USER"}, {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCR", "HKEY_CLASSES_ROOT"},
      {"HKU", "HKEY_USERS"},         {"HKCC", "HKEY_CURRENT_CONFIG"}};
  const std::size_t slash = key.find('\\');
  // The hive is the text before the first backslash, or the whole key when there is none.
  // "hkcu\Software" becomes "HKEY_CURRENT_USER\Software", and an unknown hive is kept as written.
  const std::string_view hive = key.substr(0, slash);
  for (const auto& [short_name, long_name] : hives)
    if (same_text_any_case(hive, short_name))
      return std::string(long_name) + std::string(slash == std::string_view::npos ? "" : key.substr(slash));
  return std::string(key);
}

// UTF-16 code units of UTF-8 text: characters beyond the basic plane take two.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    // A lead byte of 0xF0 or more starts a four-byte character, which needs a surrogate pair. The
    // two-byte "é" counts as one unit.
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace

std::string registry_store_file() {
  if (const char* file = std::getenv("LTQ_REGISTRY_FILE"); file != nullptr && *file != '\0') return file;
  const std::string folder = own_program_folder();
  // Without a program folder, the bare name is resolved against the working folder when opened.
  if (folder.empty()) return "registry.txt";
  return folder + (folder.back() == '/' ? "" : "/") + "registry.txt";
}

std::optional<std::string> read_registry_string(const std::string& store_file, std::string_view key,
                                                std::string_view value_name) {
  std::ifstream in(store_file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string wanted_key = long_hive_form(key);
  std::string line;
  while (std::getline(in, line)) {
    // Removes the carriage return of CRLF lines so that the value text does not end with it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    // The key ends at the first "|" and the value name at the first "=" after it, so the value
    // text may hold either character.
    const std::size_t equals = line.find('=', bar + 1);
    if (equals == std::string::npos) continue;
    const std::string_view text(line);
    if (!same_text_any_case(long_hive_form(text.substr(0, bar)), wanted_key)) continue;
    if (!same_text_any_case(text.substr(bar + 1, equals - bar - 1), value_name)) continue;
    std::string found(text.substr(equals + 1));
    // An over-long first match ends the search; later lines for the same value are not tried.
    if (utf16_units(found) > kRegistryValueMaxUnits) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

}  // namespace platform
