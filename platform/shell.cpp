/*
 * Shows a file or folder in the desktop's file manager through a desktop_launcher holding two
 * callables. system_desktop_launcher fills it with a FileManager1 ShowItems call on the session
 * bus and a detached xdg-open. show_file_in_folder tries to show the file's own URI first, then
 * opens its containing folder. open_folder only opens. Both write one line to errors when nothing
 * worked. GLib strings, objects and errors are held in unique_ptrs whose deleters free them.
 */
#include "platform/shell.h"

#include <gio/gio.h>

#include <memory>

#include "platform/paths.h"
#include "platform/processes.h"

namespace platform {

namespace {

struct g_free_deleter {
  void operator()(void* p) const { g_free(p); }
};
using g_string = std::unique_ptr<char, g_free_deleter>;

struct g_object_deleter {
  void operator()(void* p) const { g_object_unref(p); }
};

struct g_error_deleter {
  void operator()(GError* e) const { g_error_free(e); }
};

// How long a file manager may take to accept the request; it starts on demand over D-Bus.
constexpr int kShowItemsTimeoutMs = 5000;

bool show_item_over_dbus(const std::string& uri) {
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, g_object_deleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  // Adopted at once so that a connection error is freed on the early return.
  std::unique_ptr<GError, g_error_deleter> error(raw_error);
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &raw_error);
  // Frees any error from the call; raw_error was null before it, since the bus was obtained.
  error.reset(raw_error);
  // Any reply counts as accepted; its content is not looked at.
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool open_with_xdg_open(const std::string& uri) {
  // A URI, never a bare path: it cannot be taken for one of xdg-open's options.
  return spawn_detached({{"xdg-open", uri}, {}}).has_value();
}

// The folder that holds `path`, absolute.
std::string containing_folder(std::string_view path) {
  // Resolves a relative path against the working folder and removes "." and ".." without touching
  // the file system: "/a/b/../c.jpg" becomes "/a/c.jpg", whose folder is "/a".
  g_string absolute(g_canonicalize_filename(std::string(path).c_str(), nullptr));
  g_string folder(g_path_get_dirname(absolute.get()));
  return folder.get();
}

void report_failure(std::string_view path, std::ostream& errors) {
  errors << "Failed to open folder: " << path << '\n';
}

}  // namespace

desktop_launcher system_desktop_launcher() { return {show_item_over_dbus, open_with_xdg_open}; }

std::string file_uri(std::string_view path) {
  if (path.empty()) return {};
  g_string absolute(g_canonicalize_filename(std::string(path).c_str(), nullptr));
  g_string uri(g_filename_to_uri(absolute.get(), nullptr, nullptr));
  // g_filename_to_uri answers null on failure, giving "".
  return uri ? std::string(uri.get()) : std::string();
}

bool show_file_in_folder(std::string_view path, const desktop_launcher& launcher, std::ostream& errors) {
  if (path.empty()) return false;
  const std::string uri = file_uri(path);
  if (!uri.empty() && launcher.show_item && launcher.show_item(uri)) return true;
  const std::string folder = containing_folder(path);
  // The fallback is tried only when the containing folder exists as a folder.
  if (test_folder(folder) == folder_test::folder && launcher.open_folder && launcher.open_folder(file_uri(folder)))
    return true;
  report_failure(path, errors);
  return false;
}

bool open_folder(std::string_view path, const desktop_launcher& launcher, std::ostream& errors) {
  if (path.empty()) return false;
  // A path that is no existing folder, or a launcher without open_folder, goes straight to the
  // report.
  if (test_folder(path) == folder_test::folder && launcher.open_folder) {
    const std::string uri = file_uri(path);
    if (!uri.empty() && launcher.open_folder(uri)) return true;
  }
  report_failure(path, errors);
  return false;
}

}  // namespace platform
