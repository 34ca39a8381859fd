#include "engine/file_addresses.h"

#include <glib.h>

namespace engine {

namespace {

std::optional<std::string> taken(gchar* text) {
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace

std::optional<std::string> file_address_of(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  return taken(g_filename_to_uri(std::string(path).c_str(), nullptr, nullptr));
}

std::optional<std::string> path_of_file_address(std::string_view address) {
  if (address.find('\0') != std::string_view::npos) return std::nullopt;
  return taken(g_filename_from_uri(std::string(address).c_str(), nullptr, nullptr));
}

}  // namespace engine
