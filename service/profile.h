// The distribution profile: which distribution this copy belongs to and the title its window
// shows. It is kept in "profile.cfg" in the current folder as scrambled text: the profile's JSON in
// GBK, in base64, each byte XOR-ed with the complement of the scrambler key's base64 form.
#pragma once

#include <string>
#include <string_view>

#include "engine/passport.h"
#include "engine/value.h"
#include "service/settings.h"

namespace service {

inline constexpr const char* profile_file_name = "profile.cfg";

// Only this much of a profile file is ever read.
inline constexpr std::size_t max_profile_bytes = 4096;

// The setting that holds the scrambler key (a short text, the same for writing and reading).
inline constexpr std::string_view scrambler_key_setting = "profile_scrambler_key";

// Base64 with the standard alphabet and "=" fill (RFC 4648, no line breaks). Decoding rejects
// nothing: characters outside the alphabet count as 0 bits.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// Scrambles (decode false) or unscrambles (decode true) a byte text with a key. Decoding with a
// key undoes encoding with it for every byte text. Throws std::invalid_argument for an empty key.
std::string scramble_text(std::string data, std::string key, bool decode);

// The raw bytes of "profile.cfg" (at most 4096), or the bytes of the last read that gave any
// when this one gave none; empty when the file cannot be opened.
std::string load_profile();

// {dist "default", title "朗拓时戳工坊"}: what the page gets when there is no usable profile.
engine::value default_profile();

// The profile object read from "profile.cfg" with the key. Anything that does not decode to a
// JSON object (no file, another key, broken text) answers the default profile.
engine::value get_dist_profile(std::string_view key);
// The same with the key from the program's settings.
engine::value get_dist_profile();

// Writes a profile file {dist, title} (UTF-8 texts) scrambled with the key. Writes nothing when
// the file cannot be created, the key is empty or a text has no GBK form.
void write_profile_file(std::string dist, std::string title, std::string file_name,
                        std::string_view key);
// The same with the key from the program's settings.
void write_profile_file(std::string dist, std::string title, std::string file_name);

// The `get_dist_profile` row of the window's method table: no arguments, a script value out.
engine::method_entry get_dist_profile_method();

}  // namespace service
