/*
 * Loads a flat map from key to text out of a JSON object. load reads the whole file and parse
 * keeps each top-level member that is not null, strings as their text and anything else as its
 * JSON dump. The typed getters convert that text at each call. settings_file_path chooses the
 * file, and load_program_settings rereads it every time.
 */
#include "service/settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace service {

settings settings::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(text);
}

settings settings::parse(std::string_view json_text) {
  settings result;
  // With exceptions turned off, broken text comes back marked as discarded instead of throwing.
  const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return result;
  for (const auto& [key, item] : parsed.items()) {
    // Skipping null members makes them read as absent, so the getters answer their fallback.
    if (item.is_null()) continue;
    result.values_.emplace(key, item.is_string() ? item.get<std::string>() : item.dump());
  }
  return result;
}

bool settings::has(std::string_view key) const { return values_.find(key) != values_.end(); }

std::string settings::get(std::string_view key, std::string_view fallback) const {
  const auto found = values_.find(key);
  return found != values_.end() ? found->second : std::string(fallback);
}

std::int64_t settings::get_int(std::string_view key, std::int64_t fallback) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return fallback;
  const std::string& text = found->second;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be the number: "12" gives 12, while "12a", "1.5" or a value out of range
  // give the fallback.
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return number;
}

bool settings::get_bool(std::string_view key, bool fallback) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return fallback;
  // A JSON boolean is stored as its dump "true" or "false", so both the boolean and the text forms
  // match here.
  if (found->second == "true" || found->second == "1") return true;
  if (found->second == "false" || found->second == "0") return false;
  return fallback;
}

std::filesystem::path settings_file_path() {
  if (const char* named = std::getenv(settings_override_variable); named && *named) return named;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc/self/exe the name is relative, so it is looked up in the current folder.
  if (error) return "settings.json";
  return program.parent_path() / "settings.json";
}

settings load_program_settings() { return settings::load(settings_file_path()); }

}  // namespace service
