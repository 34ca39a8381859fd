// The window attributes a document asks for on its root element (window-width, window-frame ...),
// read from the document's bytes: for a window that must stand on the screen before its page has
// got as far as telling them itself. Private to the engine.
#pragma once

#include <string_view>

#include "engine/value.h"

namespace engine::detail {

// A map as the page runtime reports them: width, height, minWidth, minHeight, alignment,
// resizable, frame and title, each a string where the document gives it, else null. Bytes that
// are no HTML give a map of nulls.
value window_attributes_of_document(std::string_view html);

}  // namespace engine::detail
