/*
 * Reads and writes the distribution profile file. write_profile_file turns {dist, title} into
 * JSON, converts it to GBK and scrambles it. get_dist_profile loads the file, unscrambles it,
 * converts it back to UTF-8 and parses it, falling back to default_profile whenever a step fails.
 * load_profile keeps the last non-empty read in profile_text, which is shared across calls. The
 * overloads without a key reread the key from the program settings at every call.
 */
#include "service/profile.h"

#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/code_pages.h"

namespace service {

namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet keep entry 0, the same value 'A' has, which is why decoding
// reads them as 0 bits.
constexpr std::array<unsigned char, 256> make_base64_table() {
  std::array<unsigned char, 256> table{};
  for (std::size_t i = 0; i < base64_alphabet.size(); ++i)
    table[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<unsigned char>(i);
  return table;
}

constexpr std::array<unsigned char, 256> base64_table = make_base64_table();

// The bytes of the last read of the profile file that gave any.
std::string profile_text;

unsigned char byte_at(std::string_view bytes, std::size_t index) {
  // Reading past the end gives 0, so the last short group needs no separate code in either
  // direction.
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
}

std::string scrambler_key_from_settings() {
  return load_program_settings().get(scrambler_key_setting);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::string out;
  // Every 3 bytes give 4 characters, rounded up: 4 bytes reserve 8.
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n; i += 3) {
    const unsigned b0 = byte_at(bytes, i);
    const unsigned b1 = byte_at(bytes, i + 1);
    const unsigned b2 = byte_at(bytes, i + 2);
    out += base64_alphabet[b0 >> 2];
    out += base64_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    // Example: "M" (n = 1) gives two alphabet characters and then "==", because neither i + 1 nor
    // i + 2 is below n.
    out += i + 1 < n ? base64_alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < n ? base64_alphabet[b2 & 63] : '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t fill = 0;
  // n > 2 ensures that text[n - 2] exists before it is looked at.
  if (n > 2 && text[n - 1] == '=') {
    fill = 1;
    if (text[n - 2] == '=') fill = 2;
  }
  // Example: a 4-character text ending in one '=' gives 3 * 4 / 4 - 1 = 2 bytes.
  const std::size_t length = 3 * n / 4 - fill;
  std::string out(length, '\0');
  std::size_t at = 0;
  const auto put = [&](unsigned value) {
    // Bytes beyond length are dropped, which discards the bits that the fill characters stand for.
    if (at < length) out[at++] = static_cast<char>(value & 0xFF);
  };
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned c0 = base64_table[byte_at(text, i)];
    const unsigned c1 = base64_table[byte_at(text, i + 1)];
    const unsigned c2 = base64_table[byte_at(text, i + 2)];
    const unsigned c3 = base64_table[byte_at(text, i + 3)];
    put((c0 << 2) | (c1 >> 4));
    put((c1 << 4) | (c2 >> 2));
    put((c2 << 6) | c3);
  }
  return out;
}

std::string scramble_text(std::string data, std::string key, bool decode) {
  if (key.empty()) throw std::invalid_argument("the scrambler key is empty");
  // The key is used in its base64 form, so every key byte is an alphabet character.
  key = base64_encode(key);
  if (!decode) data = base64_encode(data);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The key repeats in a cycle: byte i uses key[i % key.size()].
    const auto k = static_cast<unsigned char>(key[i % key.size()]);
    // XOR with the complement 255 - k undoes itself. Encoding XORs the base64 text, and decoding
    // XORs first and base64-decodes afterwards, so the round trip restores every byte.
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ (255 - k));
  }
  if (decode) data = base64_decode(data);
  return data;
}

std::string load_profile() {
  std::ifstream in(profile_file_name, std::ios::binary);
  // A file that cannot be opened answers empty, not the bytes kept from an earlier read.
  if (!in) return {};
  // The buffer is sized to the limit and then cut to gcount, so a longer file is read only up to
  // max_profile_bytes.
  std::string bytes(max_profile_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // An empty read keeps the earlier bytes, so a file emptied after a good read still answers the
  // old profile.
  if (!bytes.empty()) profile_text = std::move(bytes);
  return profile_text;
}

engine::value default_profile() {
  engine::value profile = engine::value::make_map();
  profile.set("dist", "default");
  profile.set("title", "朗拓时戳工坊");
  return profile;
}

engine::value get_dist_profile(std::string_view key) {
  const std::string raw = load_profile();
  if (raw.empty() || key.empty()) return default_profile();
  const std::string plain = scramble_text(raw, std::string(key), true);
  if (plain.empty()) return default_profile();
  const std::optional<std::string> text = platform::gbk_to_utf8(plain);
  if (!text) return default_profile();
  // The page reads members of the answer at once; anything but an object would break its start.
  engine::value profile = engine::value::from_wire(*text);
  if (!profile.is_map()) return default_profile();
  return profile;
}

engine::value get_dist_profile() { return get_dist_profile(scrambler_key_from_settings()); }

void write_profile_file(std::string dist, std::string title, std::string file_name,
                        std::string_view key) {
  // Returning here keeps scramble_text from throwing on an empty key.
  if (key.empty()) return;
  engine::value profile = engine::value::make_map();
  profile.set("dist", std::move(dist));
  profile.set("title", std::move(title));
  const std::optional<std::string> stored_text = platform::utf8_to_gbk(profile.to_text());
  if (!stored_text) return;
  const std::string scrambled = scramble_text(*stored_text, std::string(key), false);
  // trunc replaces any existing file with the new text.
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(scrambled.data(), static_cast<std::streamsize>(scrambled.size()));
}

void write_profile_file(std::string dist, std::string title, std::string file_name) {
  write_profile_file(std::move(dist), std::move(title), std::move(file_name),
                     scrambler_key_from_settings());
}

engine::method_entry get_dist_profile_method() {
  return engine::method_entry{
      "get_dist_profile", {}, engine::result_kind::script_value, [](std::vector<engine::value>) {
        return get_dist_profile();
      }};
}

}  // namespace service
