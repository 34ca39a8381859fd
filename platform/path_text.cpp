#include "platform/path_text.h"

#include <cstdint>

namespace platform {

namespace {

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it does not start with one.
// Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t valid_sequence_length(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!is_continuation(at(i))) return 0;
  return length;
}

void append_escape(std::string& out, unsigned char byte) {
  const std::uint32_t code = 0xDC00 + byte;
  out += static_cast<char>(0xE0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

}  // namespace

std::string page_text_from_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    // Most names are ASCII: whole runs of it are taken at once (a folder of 100,000 photos
    // passes here in one call).
    std::size_t ascii_end = i;
    while (ascii_end < path.size() && static_cast<unsigned char>(path[ascii_end]) < 0x80) ++ascii_end;
    if (ascii_end > i) {
      out.append(path, i, ascii_end - i);
      i = ascii_end;
      continue;
    }
    const std::size_t length = valid_sequence_length(path.substr(i));
    if (length == 0) {
      append_escape(out, static_cast<unsigned char>(path[i]));
      ++i;
    } else {
      out.append(path, i, length);
      i += length;
    }
  }
  return out;
}

std::string page_text_from_owned_path(std::string path) {
  for (std::size_t i = 0; i < path.size();) {
    if (static_cast<unsigned char>(path[i]) < 0x80) {
      ++i;
    } else if (const std::size_t length = valid_sequence_length(std::string_view(path).substr(i))) {
      i += length;
    } else {
      return page_text_from_path(path);
    }
  }
  return path;
}

std::string path_from_page_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    // A surrogate half in its three-byte form: ED A0..BF 80..BF.
    if (at(i) == 0xED && i + 2 < text.size() && at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF && is_continuation(at(i + 2))) {
      if (at(i + 1) == 0xB2 || at(i + 1) == 0xB3)
        out += static_cast<char>(0x80 | ((at(i + 1) & 0x01) << 6) | (at(i + 2) & 0x3F));
      else
        out += "\xEF\xBF\xBD";
      i += 3;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace platform
