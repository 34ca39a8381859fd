// The `frame` methods for folders, paths and the file manager. Each factory answers one method
// entry for the window's passport; the work itself is in platform/.
#pragma once

#include <functional>
#include <iostream>
#include <string>

#include "engine/passport.h"
#include "platform/shell.h"

namespace main_window {

// get_files_from_folder(folder): every file beneath the folder; undefined when none. Its answer
// can also be read in pieces of a few thousand paths, in the same order, from one walk of the
// tree (method_entry::pieces), so that a page adding a large tree keeps painting while it lists.
engine::method_entry get_files_from_folder_method();

// open_folder_by_filepath(file): the file selected in the file manager; answers nothing.
// Failures go as a line to `errors`.
engine::method_entry open_folder_by_filepath_method(
    platform::desktop_launcher launcher = platform::system_desktop_launcher(), std::ostream& errors = std::cerr);

// open_folder_by_folderpath(folder): the folder in the file manager; answers nothing.
engine::method_entry open_folder_by_folderpath_method(
    platform::desktop_launcher launcher = platform::system_desktop_launcher(), std::ostream& errors = std::cerr);

// on_drop_handle(any): does nothing.
engine::method_entry on_drop_handle_method();

// func_w2utf(text): shows the text in a message box captioned "info", then answers it unchanged.
// `show` presents it; by default a GTK message box without owner window.
using message_shower = std::function<void(const std::string& caption, const std::string& text)>;
engine::method_entry func_w2utf_method(message_shower show = {});

// is_local_file(path): true when the path has a root and the root exists.
engine::method_entry is_local_file_method();

// deal_with_network_file(path): the path rewritten as a network path, "" for "".
engine::method_entry deal_with_network_file_method();

// is_dir(path): 1 a folder, 0 anything else or nothing, -1 the query failed.
engine::method_entry is_dir_method();

// get_desktop_path(): the user's desktop folder; the home folder where there is none; "" without either.
engine::method_entry get_desktop_path_method();

}  // namespace main_window
