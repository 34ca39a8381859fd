// A small read-only store of the registry values the program reads, in a text file.
//
// One value a line: the key path, "|", the value name, "=", the value's text up to the end of the
// line, for example
//   HKEY_CURRENT_USER\SOFTWARE\Tencent\WeChat|InstallPath=/opt/wechat
// The hive may be written short (HKCU) or long (HKEY_CURRENT_USER). Keys and value names compare
// without regard to letter case, as the registry does; the value's text is kept exactly. Empty
// lines and lines starting with "#" are ignored; the first line that matches wins.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The largest value text a read takes, in UTF-16 code units: a string value and its terminating
// zero must fit a 510-byte buffer.
constexpr std::size_t kRegistryValueMaxUnits = 254;

// The store file: $LTQ_REGISTRY_FILE when set, otherwise "registry.txt" beside the program.
std::string registry_store_file();

// Reads one string value from the store file; nullopt when the file, the key or the value is
// missing, or when the value is longer than kRegistryValueMaxUnits.
std::optional<std::string> read_registry_string(const std::string& store_file, std::string_view key,
                                                std::string_view value_name);

}  // namespace platform
