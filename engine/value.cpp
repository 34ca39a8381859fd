#include "engine/value.h"

#include <charconv>
#include <cstring>

#include "engine/wire_paths.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace engine {

using ordered_json = nlohmann::ordered_json;

const value* value::find(std::string_view key) const {
  if (!is_map()) return nullptr;
  for (const auto& [k, v] : get_map())
    if (k == key) return &v;
  return nullptr;
}

void value::set(std::string_view key, value v) {
  if (!is_map()) data_ = map_entries{};
  auto& entries = get_map();
  for (auto& [k, existing] : entries)
    if (k == key) {
      existing = std::move(v);
      return;
    }
  entries.emplace_back(std::string(key), std::move(v));
}

void value::push(value v) {
  if (!is_array()) data_ = std::vector<value>{};
  get_array().push_back(std::move(v));
}

std::int64_t value::as_int(std::int64_t fallback) const {
  if (is_int()) return get_int();
  if (!is_float() || !std::isfinite(get_float())) return fallback;
  // Out of range floats saturate: converting them directly has no defined result.
  constexpr double limit = 9223372036854775807.0;  // 2^63
  const double d = get_float();
  if (d >= limit) return INT64_MAX;
  if (d <= -limit) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

namespace {

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Prefer the shortest form that reads back the same, as script prints it.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

// On the wire a map key that begins with "$" gets one more "$", so that no real key (a file or
// member name such as "$fn") can be read back as one of the tags; the tags themselves never have
// a second "$".
std::string wire_key(const std::string& key) { return !key.empty() && key.front() == '$' ? "$" + key : key; }

std::string key_from_wire(const std::string& key) {
  return key.size() > 1 && key[0] == '$' && key[1] == '$' ? key.substr(1) : key;
}

// Page text may hold a lone surrogate half (a host name byte that is not UTF-8 travels as one);
// natively it keeps its three-byte form, ED A0..BF xx. JSON text has no such form, so on the wire
// a string holding one travels as {"$text": [pieces]}: runs of UTF-8 text and, between them, the
// halves as numbers.
bool surrogate_half_at(const std::string& s, std::size_t at) {
  return at + 2 < s.size() && s[at] == '\xED' && static_cast<unsigned char>(s[at + 1]) >= 0xA0 &&
         static_cast<unsigned char>(s[at + 1]) <= 0xBF && static_cast<unsigned char>(s[at + 2]) >= 0x80 && static_cast<unsigned char>(s[at + 2]) <= 0xBF;
}

bool holds_surrogate_half(const std::string& s) {
  for (std::size_t at = s.find('\xED'); at != std::string::npos; at = s.find('\xED', at + 1))
    if (surrogate_half_at(s, at)) return true;
  return false;
}

ordered_json text_pieces(const std::string& s) {
  ordered_json pieces = ordered_json::array();
  std::size_t run = 0;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (!surrogate_half_at(s, i)) continue;
    const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    if (i > run) pieces.push_back(s.substr(run, i - run));
    pieces.push_back(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    i += 2;
    run = i + 1;
  }
  if (run < s.size()) pieces.push_back(s.substr(run));
  return ordered_json{{"$text", std::move(pieces)}};
}

// UTF-8 of a code point; surrogate halves get their three-byte form like any other.
void append_code_point(std::string& out, std::int64_t code) {
  if (code < 0 || code > 0x10FFFF) return;
  const auto c = static_cast<std::uint32_t>(code);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The string of a "$text" tag; nothing when its pieces are not strings and numbers.
std::optional<std::string> text_from_pieces(const value& pieces) {
  if (!pieces.is_array()) return std::nullopt;
  std::string text;
  for (const auto& piece : pieces.get_array()) {
    if (piece.is_string()) text += piece.get_string();
    else if (piece.is_int()) append_code_point(text, piece.get_int());
    else return std::nullopt;
  }
  return text;
}

// `wire`: the tagged form with escaped keys; otherwise the plain JSON text form (keys as they are).
ordered_json to_json(const value& v, bool wire) {
  switch (v.type()) {
    case value::kind::undefined: return ordered_json{{"$undefined", 1}};
    case value::kind::null: return nullptr;
    case value::kind::boolean: return v.get_bool();
    case value::kind::integer: return v.get_int();
    case value::kind::floating: return v.get_float();
    case value::kind::string:
      if (wire && holds_surrogate_half(v.get_string())) return text_pieces(v.get_string());
      return v.get_string();
    case value::kind::array: {
      ordered_json a = ordered_json::array();
      for (const auto& e : v.get_array()) a.push_back(to_json(e, wire));
      return a;
    }
    case value::kind::map: {
      // Appended, not looked up: our maps hold each key once, and a lookup per key is quadratic.
      ordered_json m = ordered_json::object();
      auto& members = m.get_ref<ordered_json::object_t&>();
      members.reserve(v.get_map().size());
      for (const auto& [k, e] : v.get_map()) members.emplace_back(wire ? wire_key(k) : k, to_json(e, wire));
      return m;
    }
    case value::kind::function: return ordered_json{{"$fn", v.get_function().id}};
    case value::kind::error: return ordered_json{{"$error", v.get_error()}};
  }
  return nullptr;
}

// As a JSON object reads: a key given twice keeps its first place and its last value.
void drop_repeated_keys(map_entries& entries) {
  // Records of a few keys (time records, list entries) are checked pair by pair: a hash table
  // for each would cost more than the whole rest of reading them.
  if (entries.size() <= 32) {
    bool any = false;
    for (std::size_t i = 1; i < entries.size() && !any; ++i)
      for (std::size_t j = 0; j < i && !any; ++j) any = entries[i].first == entries[j].first;
    if (!any) return;
  }
  std::unordered_map<std::string_view, std::size_t> first_at;
  first_at.reserve(entries.size());
  std::vector<bool> repeat(entries.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [at, inserted] = first_at.try_emplace(entries[i].first, i);
    if (!inserted) {
      entries[at->second].second = std::move(entries[i].second);
      repeat[i] = any = true;
    }
  }
  if (!any) return;
  map_entries kept;
  kept.reserve(first_at.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!repeat[i]) kept.push_back(std::move(entries[i]));
  entries = std::move(kept);
}

// A read object: a tag becomes its value, escaped keys lose their extra "$", and a key given twice
// keeps its first place and its last value.
value finish_object(map_entries entries) {
  if (entries.size() == 1) {
    const auto& [k, e] = entries.front();
    if (k == "$undefined") return value();
    if (k == "$fn" && e.is_int()) return value(function_ref{e.get_int()});
    if (k == "$error" && e.is_string()) return value::make_error(e.get_string());
    if (k == "$text")
      if (auto text = text_from_pieces(e)) return value(std::move(*text));
  }
  for (auto& entry : entries) entry.first = key_from_wire(entry.first);
  if (entries.size() > 1) drop_repeated_keys(entries);
  return value(std::move(entries));
}

// The number of bytes of the UTF-8 sequence at `at` that JSON text may hold (surrogate halves,
// overlong forms and code points above U+10FFFF are not), or 0.
std::size_t utf8_sequence_at(const unsigned char* at, const unsigned char* end) {
  const auto within = [&](std::size_t i, unsigned char low, unsigned char high) {
    return at + i < end && at[i] >= low && at[i] <= high;
  };
  const unsigned char lead = at[0];
  if (lead >= 0xC2 && lead <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool is_json_utf8(std::string_view s) {
  const auto* at = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = at + s.size();
  while (at < end) {
    if (*at < 0x80) {
      ++at;
    } else if (const std::size_t n = utf8_sequence_at(at, end)) {
      at += n;
    } else {
      return false;
    }
  }
  return true;
}

// The characters JSON text writes as a backslash and one letter ("/" reads so too, but is never
// written so).
constexpr std::pair<char, char> short_escapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};

char escaped_char(unsigned char letter) {
  for (const auto& [l, c] : short_escapes)
    if (static_cast<unsigned char>(l) == letter) return c;
  return 0;
}

char escape_letter(char c) {
  for (const auto& [l, e] : short_escapes)
    if (e == c) return l;
  return 0;
}

// Reads the wire texts pages send (records of short strings and whole numbers) without the
// general library's token copies and callbacks; gives up on anything less plain.
class quick_wire_reader {
 public:
  explicit quick_wire_reader(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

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

  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }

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
      case 't': out = value(true); return take_word("true");
      case 'f': out = value(false); return take_word("false");
      case 'n': out = value(nullptr); return take_word("null");
      default: return read_number(out);
    }
  }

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
        if (!read_value(elements.back(), depth)) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    out = value(std::move(elements));
    return true;
  }

  // Whole numbers of up to 18 digits only: everything else keeps the general reader's rounding.
  bool read_number(value& out) {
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

  bool read_string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      const unsigned char* run = at_;
      while (at_ < end_ && *at_ >= 0x20 && *at_ < 0x80 && *at_ != '"' && *at_ != '\\') ++at_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
      if (at_ == end_ || *at_ < 0x20) return false;
      if (*at_ == '"') {
        ++at_;
        return true;
      }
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
  std::string text;

  void write(const value& v) {
    switch (v.type()) {
      case value::kind::undefined: text += R"({"$undefined":1})"; return;
      case value::kind::null: text += "null"; return;
      case value::kind::boolean: text += v.get_bool() ? "true" : "false"; return;
      case value::kind::integer: write_int(v.get_int()); return;
      // Rare on the wire; the library's shortest form is kept as it is.
      case value::kind::floating: text += ordered_json(v.get_float()).dump(); return;
      case value::kind::string:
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
  void write_int(std::int64_t n) {
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, n);
    text.append(digits, done.ptr);
  }

  // Text that is not UTF-8 goes to the library, which puts U+FFFD where it is not.
  void write_string(std::string_view s) {
    if (!is_json_utf8(s)) {
      text += ordered_json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    text += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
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
    for (const auto& piece : pieces.front()) {
      if (!first) text += ',';
      first = false;
      if (piece.is_string()) write_string(piece.get_ref<const std::string&>());
      else write_int(piece.get<std::int64_t>());
    }
    text += "]}";
  }
};

// Reads wire text straight into values (no intermediate JSON tree: an object's keys are then
// never looked up one by one, which made large maps quadratic). Keys stay as they came until their
// object ends, so that a tag is told from an escaped key.
class wire_reader {
 public:
  // Deeper values are refused: the page's runtime sends at most 64 levels, and destroying a
  // value is recursive.
  static constexpr std::size_t max_depth = 512;

  bool null() { return put(value(nullptr)); }
  bool boolean(bool b) { return put(value(b)); }
  bool number_integer(std::int64_t i) { return put(value(i)); }
  // Above the signed range the page's number is kept as script keeps it, as a double: a cast
  // would turn it negative (and a function id of 2^64-1 into function -1).
  bool number_unsigned(std::uint64_t u) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return put(value(static_cast<double>(u)));
    return put(value(static_cast<std::int64_t>(u)));
  }
  bool number_float(double d, const std::string&) { return put(value(d)); }
  bool string(std::string& s) { return put(value(std::move(s))); }
  bool binary(std::vector<std::uint8_t>&) { return put(value()); }
  bool start_object(std::size_t) { return open(value::make_map()); }
  bool key(std::string& k) {
    open_.back().get_map().emplace_back(std::move(k), value());
    return true;
  }
  bool end_object() {
    value done = std::move(open_.back());
    open_.pop_back();
    return put(finish_object(std::move(done.get_map())));
  }
  bool start_array(std::size_t) { return open(value::make_array()); }
  bool end_array() {
    value done = std::move(open_.back());
    open_.pop_back();
    return put(std::move(done));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  value result;

 private:
  bool open(value container) {
    if (open_.size() >= max_depth) return false;
    open_.push_back(std::move(container));
    return true;
  }

  bool put(value v) {
    if (open_.empty()) {
      result = std::move(v);
    } else if (value& parent = open_.back(); parent.is_array()) {
      parent.get_array().push_back(std::move(v));
    } else {
      parent.get_map().back().second = std::move(v);
    }
    return true;
  }

  std::vector<value> open_;
};

}  // namespace

std::string value::to_text() const {
  switch (type()) {
    case kind::undefined: return "undefined";
    case kind::null: return "null";
    case kind::boolean: return get_bool() ? "true" : "false";
    case kind::integer: return std::to_string(get_int());
    case kind::floating: return number_text(get_float());
    case kind::string: return get_string();
    case kind::error: return get_error();
    default: return to_json(*this, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string value::to_wire() const { return wire_paths::write_quickly(*this); }

value value::from_wire(std::string_view json) {
  if (auto quick = wire_paths::read_quickly(json)) return std::move(*quick);
  return wire_paths::read_generally(json);
}

namespace wire_paths {

std::optional<value> read_quickly(std::string_view text) { return quick_wire_reader(text).read_document(); }

value read_generally(std::string_view text) {
  wire_reader reader;
  if (!ordered_json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true))
    return value();
  return std::move(reader.result);
}

std::string write_quickly(const value& v) {
  quick_wire_writer writer;
  writer.write(v);
  return std::move(writer.text);
}

std::string write_generally(const value& v) {
  return to_json(v, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace wire_paths

std::string read_text(const value& record, std::string_view key) {
  const value* v = record.find(key);
  return v && v->is_string() ? v->get_string() : std::string();
}

std::int64_t read_int(const value& record, std::string_view key) {
  const value* v = record.find(key);
  return v ? v->as_int(0) : 0;
}

}  // namespace engine
