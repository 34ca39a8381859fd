// Text in the ANSI code page of the Chinese Windows desktop (GBK, code page 936) next to our own
// UTF-8 text. Only stored formats that hold GBK need it: the scrambled profile, zip entry names
// without the UTF-8 flag, the updater's keep list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// GBK bytes to UTF-8; nullopt when the bytes are not valid GBK (a cut multi-byte character too).
std::optional<std::string> gbk_to_utf8(std::string_view gbk);

// UTF-8 text to GBK bytes; nullopt when the text is not valid UTF-8 or holds a character that
// GBK cannot represent (nothing is replaced silently).
std::optional<std::string> utf8_to_gbk(std::string_view utf8);

}  // namespace platform
