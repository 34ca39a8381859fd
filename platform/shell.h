// Showing files and folders in the desktop's file manager.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

// What the helpers ask of the desktop. The system's answers go over D-Bus and xdg-open; tests
// hand in their own so that no file manager opens.
struct desktop_launcher {
  // Asks the file manager to show the item (a file:// URI) selected in its folder; true when the
  // request was accepted.
  std::function<bool(const std::string& uri)> show_item;
  // Opens a folder (a file:// URI) in the desktop's application for folders; true when started.
  std::function<bool(const std::string& uri)> open_folder;
};

// org.freedesktop.FileManager1.ShowItems on the session bus, and xdg-open.
desktop_launcher system_desktop_launcher();

// The file:// URI of a path, made absolute against the current folder first; "" for "".
std::string file_uri(std::string_view path);

// Shows the file selected in the file manager, or, when no file manager takes the request,
// opens the folder that holds it. An empty path does nothing. A failure writes
// "Failed to open folder: " and the path as a line on `errors`; answers whether it succeeded.
bool show_file_in_folder(std::string_view path, const desktop_launcher& launcher, std::ostream& errors);

// Opens the folder in the desktop's application for folders. Only a folder is opened: a file is
// never handed over, since "opening" it would start whatever program its type is bound to.
// An empty path does nothing; a failure (not a folder included) writes the same line as above.
bool open_folder(std::string_view path, const desktop_launcher& launcher, std::ostream& errors);

}  // namespace platform
