/*
 * Turns a file address into a host path through GLib's g_filename_from_uri, copying the result and
 * freeing GLib's string.
 */
#include "engine/file_addresses.h"

#include <glib.h>

namespace engine {

std::optional<std::string> path_of_file_address(std::string_view address) {
  if (address.find('\0') != std::string_view::npos) return std::nullopt;
  gchar* path = g_filename_from_uri(std::string(address).c_str(), nullptr, nullptr);
  if (!path) return std::nullopt;
  std::string out = path;
  g_free(path);
  return out;
}

}  // namespace engine
