// The one WebKit context of the process, with the "this" URI scheme registered once. Each request
// is served from the archive of the view that made it.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "engine/archive.h"

namespace engine::detail {

// Initialises GTK when needed and answers the shared context.
WebKitWebContext* shared_web_context();

// Serves "this://app/" requests of `view` from `docs` until the view is forgotten.
void serve_view_from(WebKitWebView* view, const archive& docs);
void forget_view(WebKitWebView* view);

// The entry name of a "this://app/NAME" address (query and fragment cut, escapes decoded);
// nothing for other addresses.
std::optional<std::string> archive_entry_name(const std::string& uri);

}  // namespace engine::detail
