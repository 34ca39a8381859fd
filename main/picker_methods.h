// The `frame` methods that show file and folder pickers, modal to the main window.
#pragma once

#include <functional>

#include "engine/passport.h"
#include "engine/window.h"

namespace main_window {

// Answers the window the pickers are modal to, asked at each call (null: no parent).
using parent_window = std::function<engine::window*()>;

// file_dialog(): an array of the chosen files' paths, "" when cancelled.
engine::method_entry file_dialog_method(parent_window parent);

// open_folder_dialog(): an array of the chosen folders' paths (roots passed over), "" when
// nothing is left.
engine::method_entry open_folder_dialog_method(parent_window parent);

// folder_dialog(): the chosen folder's path, "" when cancelled or not a folder.
engine::method_entry folder_dialog_method(parent_window parent);

}  // namespace main_window
