/*
 * Keeps an archive's entries sorted by name so that a lookup is a binary search, and picks a MIME
 * type from an entry name's extension. The constructor sorts once, and find searches with the same
 * name order, so the two must keep one ordering. mime_type_for lowercases the extension and scans
 * a fixed table.
 */
#include "engine/archive.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace engine {

archive::archive(std::vector<entry> entries) : entries_(std::move(entries)) {
  // find's lower_bound needs this order; among entries with the same name, which one find gives is
  // not fixed.
  std::sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
}

std::optional<std::span<const unsigned char>> archive::find(std::string_view name) const {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // Every leading slash is gone by now: "//user/main.js" is looked up as "user/main.js".
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const entry& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first entry not below the name, so any other name there means the entry
  // is missing.
  if (at == entries_.end() || at->name != name) return std::nullopt;
  return at->bytes;
}

std::string_view mime_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {"html", "text/html"}, {"htm", "text/html"}, {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"png", "image/png"}, {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"txt", "text/plain"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
  }};
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // Lowercased so that "Logo.PNG" matches "png"; a trailing dot leaves an empty extension and
  // octet-stream.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [ext, type] : types)
    if (ext == extension) return type;
  return "application/octet-stream";
}

}  // namespace engine
