// Packed document archives: a documents folder turned into read-only program data at build time
// (tools/pack_archive, CMake function add_packed_archive in engine/archive.cmake), looked up by
// entry name ("main_ui.htm", "user/main.js", "icon/ok.png").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

class archive {
 public:
  struct entry {
    std::string_view name;  // relative path inside the packed folder, "/" separated
    std::span<const unsigned char> bytes;
  };

  archive() = default;
  // The entries need not be sorted; the views must outlive the archive (generated sources hand
  // static data).
  explicit archive(std::vector<entry> entries);

  // The bytes of one entry; nothing for a missing name. A leading "/" is ignored.
  std::optional<std::span<const unsigned char>> find(std::string_view name) const;

  // Every entry, in name order.
  const std::vector<entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<entry> entries_;  // sorted by name
};

// The MIME type served for an entry name, chosen by its extension (html/htm, css, js, mjs, png,
// svg, ico, jpg/jpeg, gif, json, txt, woff/woff2/ttf); "application/octet-stream" otherwise.
std::string_view mime_type_for(std::string_view name);

}  // namespace engine
