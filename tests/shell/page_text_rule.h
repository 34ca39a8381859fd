// The rule page text keeps, checked by the arithmetic rather than by the converter's own tables:
// UTF-8 whose only code points outside the Unicode scalars are the escapes U+DC80..U+DCFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace shell_test {

inline bool is_page_text(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size() || lead > 0xF7) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF) return false;
    if (code >= 0xD800 && code <= 0xDFFF && (code < 0xDC80 || code > 0xDCFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace shell_test
