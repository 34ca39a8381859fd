// The quick reader and writer of the wire form (engine/wire_paths.h).
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/wire_form.h"
#include "engine/wire_paths.h"

namespace engine {

using namespace wire_form;

namespace {

// Reads the wire texts pages send (records of short strings and whole numbers) without the
// general library's token copies and callbacks; gives up on anything less plain.
class quick_wire_reader {
 public:
  // Works on unsigned bytes, so that tests such as `< 0x20` and `>= 0x80` compare byte values
  // rather than signed chars.
  explicit quick_wire_reader(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

  // Gives nullopt when the one value cannot be read quickly or when anything but whitespace
  // follows it; the caller then hands the whole text to the general reader.
  std::optional<value> read_document() {
    value v;
    skip_space();
    if (!read_value(v, 0)) return std::nullopt;
    skip_space();
    if (at_ != end_) return std::nullopt;
    return v;
  }

 private:
  // Well below the general reader's limit, so that a text refused here for depth is decided there.
  static constexpr std::size_t max_depth = 256;

  // Skips only the four whitespace bytes JSON allows.
  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  // Skips whitespace before testing, so callers can look for ',', ':', '}' or ']' right after a
  // value.
  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  // Skips no whitespace and compares raw bytes, so "tru" at the end of the text or "nul" followed
  // by other bytes refuses the text.
  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }

  // `depth` counts open containers: 256 nested arrays are read here, while a 257th gives up so
  // that the general reader, which allows 512, decides.
  bool read_value(value& out, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return depth < max_depth && read_object(out, depth + 1);
      case '[': return depth < max_depth && read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = value(std::move(s));
        return true;
      }
      // `out` is set before the word is checked, but a failure discards the whole document, so the
      // half-read value never escapes.
      case 't': out = value(true); return take_word("true");
      case 'f': out = value(false); return take_word("false");
      case 'n': out = value(nullptr); return take_word("null");
      default: return read_number(out);
    }
  }

  // Keys are kept as they came, so finish_object sees tags and "$$" escaped keys exactly as the
  // general reader's end_object passes them.
  bool read_object(value& out, std::size_t depth) {
    ++at_;
    map_entries entries;
    if (take('}')) {
      out = value(std::move(entries));
      return true;
    }
    do {
      skip_space();
      std::string key;
      // The quote is checked here because read_string steps over its first byte unchecked; a key
      // that is not a string refuses the text.
      if (at_ == end_ || *at_ != '"' || !read_string(key) || !take(':')) return false;
      skip_space();
      value member;
      if (!read_value(member, depth)) return false;
      entries.emplace_back(std::move(key), std::move(member));
    } while (take(','));
    if (!take('}')) return false;
    out = finish_object(std::move(entries));
    return true;
  }

  bool read_array(value& out, std::size_t depth) {
    ++at_;
    std::vector<value> elements;
    if (!take(']')) {
      do {
        skip_space();
        elements.emplace_back();
        // The element is read in place at the back; [1,] fails because read_number finds no digits
        // at ']'.
        if (!read_value(elements.back(), depth)) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    out = value(std::move(elements));
    return true;
  }

  // Whole numbers of up to 18 digits only: everything else keeps the general reader's rounding.
  bool read_number(value& out) {
    // Example: "-12" has `start` at '-', `digits` at '1' and count 2, giving -12. "007" is refused
    // for its leading zero, while "0" passes. Eighteen digits always fit an int64, whose largest
    // value has 19, so the from_chars result needs no overflow check.
    const unsigned char* start = at_;
    if (at_ < end_ && *at_ == '-') ++at_;
    const unsigned char* digits = at_;
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    const std::size_t count = static_cast<std::size_t>(at_ - digits);
    if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
    if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    std::int64_t n = 0;
    std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(at_), n);
    out = value(n);
    return true;
  }

  static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads exactly four hex digits, high digit first: "00e9" gives 0xE9.
  bool read_hex4(std::uint32_t& code) {
    if (end_ - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(*at_++);
      if (d < 0) return false;
      code = code << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // Copies runs of printable ASCII in one append; every other byte is handled one case at a time
  // below.
  bool read_string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      const unsigned char* run = at_;
      while (at_ < end_ && *at_ >= 0x20 && *at_ < 0x80 && *at_ != '"' && *at_ != '\\') ++at_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
      // Raw bytes below 0x20 inside a string, or a text that ends inside one, refuse the text.
      if (at_ == end_ || *at_ < 0x20) return false;
      if (*at_ == '"') {
        ++at_;
        return true;
      }
      // A non-ASCII byte must start a sequence that utf8_sequence_at accepts; a raw surrogate
      // half, an overlong form or a code point above U+10FFFF gives 0 and goes to the general
      // reader.
      if (*at_ >= 0x80) {
        const std::size_t n = utf8_sequence_at(at_, end_);
        if (n == 0) return false;
        out.append(reinterpret_cast<const char*>(at_), n);
        at_ += n;
        continue;
      }
      ++at_;  // a backslash
      if (at_ == end_) return false;
      const unsigned char letter = *at_++;
      // The writers never put a backslash before '/', so it is taken here on its own.
      if (letter == '/') {
        out += '/';
        continue;
      }
      if (const char c = escaped_char(letter)) {
        out += c;
        continue;
      }
      switch (letter) {
        case 'u': {
          std::uint32_t code = 0;
          if (!read_hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take_word("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_code_point(out, code);
          break;
        }
        default: return false;
      }
    }
  }

  const unsigned char* at_;
  const unsigned char* end_;
};

// Writes the wire form as the general library does, straight into one text.
class quick_wire_writer {
 public:
  // The whole output; write_quickly moves it out after one write of the root value.
  std::string text;

  void write(const value& v) {
    switch (v.type()) {
      // Undefined has no JSON form, so it travels as a tag object.
      case value::kind::undefined: text += R"({"$undefined":1})"; return;
      case value::kind::null: text += "null"; return;
      case value::kind::boolean: text += v.get_bool() ? "true" : "false"; return;
      case value::kind::integer: write_int(v.get_int()); return;
      // Rare on the wire; the library's shortest form is kept as it is.
      case value::kind::floating: text += ordered_json(v.get_float()).dump(); return;
      case value::kind::string:
        // A string holding a lone surrogate half cannot be JSON text as it is, so it goes as the
        // {"$text": [...]} tag form.
        if (holds_surrogate_half(v.get_string())) write_text_pieces(v.get_string());
        else write_string(v.get_string());
        return;
      case value::kind::array: {
        text += '[';
        bool first = true;
        for (const auto& e : v.get_array()) {
          if (!first) text += ',';
          first = false;
          write(e);
        }
        text += ']';
        return;
      }
      case value::kind::map: {
        text += '{';
        bool first = true;
        for (const auto& [k, e] : v.get_map()) {
          if (!first) text += ',';
          first = false;
          // The same rule as wire_key: a real key "$fn" goes as "$$fn", so it is never read back
          // as the function tag. An empty key is written as "".
          if (!k.empty() && k.front() == '$') {
            write_string("$" + k);
          } else {
            write_string(k);
          }
          text += ':';
          write(e);
        }
        text += '}';
        return;
      }
      case value::kind::function:
        text += R"({"$fn":)";
        write_int(v.get_function().id);
        text += '}';
        return;
      case value::kind::error:
        text += R"({"$error":)";
        write_string(v.get_error());
        text += '}';
        return;
    }
  }

 private:
  // Twenty-four bytes hold any int64: at most 19 digits and a sign.
  void write_int(std::int64_t n) {
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, n);
    text.append(digits, done.ptr);
  }

  // Text that is not UTF-8 goes to the library, which puts U+FFFD where it is not.
  void write_string(std::string_view s) {
    // Going through the library's replace mode gives invalid bytes the same U+FFFD text the
    // general writer gives them.
    if (!is_json_utf8(s)) {
      text += ordered_json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    text += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Only control bytes, '"' and '\\' need escapes; bytes from 0x80 up are valid UTF-8 here and
      // are copied as they are. `run` marks the first byte not yet copied.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      text.append(s.substr(run, i - run));
      run = i + 1;
      if (const char letter = escape_letter(static_cast<char>(c))) {
        text += '\\';
        text += letter;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text += escaped;
      }
    }
    text.append(s.substr(run));
    text += '"';
  }

  void write_text_pieces(const std::string& s) {
    const ordered_json pieces = text_pieces(s);
    text += R"({"$text":[)";
    bool first = true;
    // The front of the tag object is the list of pieces: text runs are written like any string,
    // and the halves as whole numbers.
    for (const auto& piece : pieces.front()) {
      if (!first) text += ',';
      first = false;
      if (piece.is_string()) write_string(piece.get_ref<const std::string&>());
      else write_int(piece.get<std::int64_t>());
    }
    text += "]}";
  }
};

}  // namespace

namespace wire_paths {

std::optional<value> read_quickly(std::string_view text) { return quick_wire_reader(text).read_document(); }

std::string write_quickly(const value& v) {
  quick_wire_writer writer;
  writer.write(v);
  return std::move(writer.text);
}

}  // namespace wire_paths

}  // namespace engine
