// Program settings: the values an installation supplies at run time (certificates, the service's
// address, keys, web addresses) instead of building them into the code. They live in a JSON object
// in a file beside the program; the environment variable LTQ_SETTINGS names another file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace service {

class settings {
 public:
  settings() = default;

  // Reads a settings file. A file that is missing, unreadable or not a JSON object gives empty
  // settings, so every key then reads as its default.
  static settings load(const std::filesystem::path& file);
  // The same from a JSON text.
  static settings parse(std::string_view json_text);

  bool has(std::string_view key) const;
  // A setting as text: strings as they are, numbers and booleans in their JSON form, arrays and
  // objects as their JSON text. `fallback` when the key is absent or null.
  std::string get(std::string_view key, std::string_view fallback = {}) const;
  // A whole-number setting (a number, or a text holding one); `fallback` otherwise.
  std::int64_t get_int(std::string_view key, std::int64_t fallback) const;
  // A true/false setting (a boolean, or the texts "true"/"false"/"1"/"0"); `fallback` otherwise.
  bool get_bool(std::string_view key, bool fallback) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The environment variable that names a settings file in place of the one beside the program.
inline constexpr const char* settings_override_variable = "LTQ_SETTINGS";

// Where the program's settings are read from: the file named by LTQ_SETTINGS when it is set and
// not empty, otherwise "settings.json" in the folder of the running program.
std::filesystem::path settings_file_path();

// Reads the program's settings afresh from settings_file_path().
settings load_program_settings();

}  // namespace service
