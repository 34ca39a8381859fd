/*
 * Converts engine values to and from a JSON form that can carry what plain JSON cannot. Undefined,
 * function references and errors travel as one-key objects tagged "$undefined", "$fn" and
 * "$error". A string holding an encoded UTF-16 surrogate half travels as a "$text" array of string
 * runs and code numbers. Map keys that really start with "$" get a second "$" on the wire, so they
 * never read as tags. to_json writes this form and finish_object turns a read object back into a
 * value; the remaining helpers check UTF-8 and map JSON's one-letter escapes.
 */
#include "engine/wire_form.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::wire_form {

namespace {

// True when the three bytes at `at` are ED, A0–BF, 80–BF: the UTF-8-style encoding of a code point
// from U+D800 to U+DFFF, which strict UTF-8 forbids.
bool surrogate_half_at(const std::string& s, std::size_t at) {
  return at + 2 < s.size() && s[at] == '\xED' && static_cast<unsigned char>(s[at + 1]) >= 0xA0 &&
         static_cast<unsigned char>(s[at + 1]) <= 0xBF && static_cast<unsigned char>(s[at + 2]) >= 0x80 && static_cast<unsigned char>(s[at + 2]) <= 0xBF;
}

// The characters JSON text writes as a backslash and one letter ("/" reads so too, but is never
// written so).
constexpr std::pair<char, char> short_escapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};

// The string of a "$text" tag; nothing when its pieces are not strings and numbers.
std::optional<std::string> text_from_pieces(const value& pieces) {
  if (!pieces.is_array()) return std::nullopt;
  std::string text;
  // Strings are copied as they are and integers are written as code points, so 0xD800 becomes the
  // bytes ED A0 80 again.
  for (const auto& piece : pieces.get_array()) {
    if (piece.is_string()) text += piece.get_string();
    else if (piece.is_int()) append_code_point(text, piece.get_int());
    else return std::nullopt;
  }
  return text;
}

// As a JSON object reads: a key given twice keeps its first place and its last value.
void drop_repeated_keys(map_entries& entries) {
  // Records of a few keys (time records, list entries) are checked pair by pair: a hash table
  // for each would cost more than the whole rest of reading them.
  if (entries.size() <= 32) {
    // A pairwise scan that stops at the first repeat. With no repeat the entries stay untouched;
    // with one, the hash pass below does the work.
    bool any = false;
    for (std::size_t i = 1; i < entries.size() && !any; ++i)
      for (std::size_t j = 0; j < i && !any; ++j) any = entries[i].first == entries[j].first;
    if (!any) return;
  }
  // The views point into the keys of `entries`, which stay in place until `kept` is built after
  // the last lookup.
  std::unordered_map<std::string_view, std::size_t> first_at;
  first_at.reserve(entries.size());
  std::vector<bool> repeat(entries.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [at, inserted] = first_at.try_emplace(entries[i].first, i);
    if (!inserted) {
      // The later value moves to the first occurrence and the later entry is marked to drop: [a:1,
      // b:2, a:3] becomes [a:3, b:2].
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

}  // namespace

// A key starting with "$" gets a second one, so a map key "$fn" goes out as "$$fn" and cannot be
// read back as a tag.
std::string wire_key(const std::string& key) { return !key.empty() && key.front() == '$' ? "$" + key : key; }

// Undoes wire_key by removing one leading "$" from keys that start "$$": "$$fn" reads as "$fn",
// while "$x" stays "$x".
std::string key_from_wire(const std::string& key) {
  return key.size() > 1 && key[0] == '$' && key[1] == '$' ? key.substr(1) : key;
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
    // A surrogate half becomes its number. For ED A0 80 the trailing bytes give 0x20 and 0x00, so
    // the result is 0xD000 | 0x800 = 0xD800. The text between halves becomes string pieces.
    pieces.push_back(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    i += 2;
    run = i + 1;
  }
  if (run < s.size()) pieces.push_back(s.substr(run));
  return ordered_json{{"$text", std::move(pieces)}};
}

// Encodes a code point as UTF-8 without rejecting surrogates, so halves read from "$text" come
// back as the same bytes. For example, 0xE9 gives C3 A9.
void append_code_point(std::string& out, std::int64_t code) {
  // Numbers outside 0..0x10FFFF add nothing.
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

// `wire` turns on key escaping and "$text" pieces. Without it, strings and keys go out as they
// are, while undefined, functions and errors are still tagged.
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

// Tags are checked before keys are unescaped, so an escaped "$$fn" never reads as a tag.
// "$undefined" matches whatever its value is. A tag whose value has the wrong type, such as "$fn"
// holding a string, stays an ordinary one-key map.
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

// Returns the length of the well-formed UTF-8 sequence of two to four bytes starting at `at`, or
// 0; the caller must ensure at < end. The narrowed second-byte ranges reject overlong forms after
// E0 and F0, surrogate halves after ED, and code points above U+10FFFF after F4. C0, C1 and F5–FF
// never lead.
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

// ASCII bytes pass one at a time, and any other byte must start a sequence that utf8_sequence_at
// accepts. A string holding an encoded surrogate half therefore fails here.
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

// Returns the character for a letter that follows a backslash, or 0 when the table has no such
// letter.
char escaped_char(unsigned char letter) {
  for (const auto& [l, c] : short_escapes)
    if (static_cast<unsigned char>(l) == letter) return c;
  return 0;
}

// The reverse: returns the letter to write after a backslash for c, or 0 when c has no short form.
char escape_letter(char c) {
  for (const auto& [l, e] : short_escapes)
    if (e == c) return l;
  return 0;
}

}  // namespace engine::wire_form
