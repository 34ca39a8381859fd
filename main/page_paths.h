// Paths between the page and the host. Every `frame` method argument that names a file and every
// path a method answers goes through these, so a name that is not UTF-8 keeps its bytes.
#pragma once

#include <string>
#include <string_view>

#include "engine/value.h"
#include "platform/path_text.h"

namespace main_window {

// The host path of a text argument.
inline std::string host_path(const engine::value& text) {
  return platform::path_from_page_text(text.is_string() ? text.get_string() : text.to_text());
}

// The host path held by a record's key ("" when missing or not a string).
inline std::string host_path(const engine::value& record, std::string_view key) {
  return platform::path_from_page_text(engine::read_text(record, key));
}

// A host path as the page's text.
inline engine::value page_path(std::string_view path) { return engine::value(platform::page_text_from_path(path)); }

}  // namespace main_window
