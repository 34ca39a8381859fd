// The wire form of script values as both of its readers and both of its writers see it
// (engine/wire_paths.h): the "$" tags and escaped keys, lone surrogate halves in text, UTF-8 as
// JSON text takes it, and the general JSON library's tree of a value. Private to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace engine::wire_form {

using ordered_json = nlohmann::ordered_json;

// On the wire a map key that begins with "$" gets one more "$", so that no real key (a file or
// member name such as "$fn") can be read back as one of the tags; the tags themselves never have
// a second "$".
std::string wire_key(const std::string& key);
std::string key_from_wire(const std::string& key);

// Page text may hold a lone surrogate half (a host name byte that is not UTF-8 travels as one);
// natively it keeps its three-byte form, ED A0..BF xx. JSON text has no such form, so on the wire
// a string holding one travels as {"$text": [pieces]}: runs of UTF-8 text and, between them, the
// halves as numbers.
bool holds_surrogate_half(const std::string& s);
ordered_json text_pieces(const std::string& s);
// UTF-8 of a code point; surrogate halves get their three-byte form like any other.
void append_code_point(std::string& out, std::int64_t code);

// `wire`: the tagged form with escaped keys; otherwise the plain JSON text form (keys as they are).
ordered_json to_json(const value& v, bool wire);

// A read object: a tag becomes its value, escaped keys lose their extra "$", and a key given twice
// keeps its first place and its last value.
value finish_object(map_entries entries);

// The number of bytes of the UTF-8 sequence at `at` that JSON text may hold (surrogate halves,
// overlong forms and code points above U+10FFFF are not), or 0.
std::size_t utf8_sequence_at(const unsigned char* at, const unsigned char* end);
bool is_json_utf8(std::string_view s);

// The characters JSON text writes as a backslash and one letter: the character of a letter and
// the letter of a character, 0 for none.
char escaped_char(unsigned char letter);
char escape_letter(char c);

}  // namespace engine::wire_form
