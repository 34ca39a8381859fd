/*
 * Answers path questions with stat() on the host's "/"-rooted paths. test_folder sorts a path into
 * folder, not folder, or a failed query. path_root supplies the leading "/" run that
 * is_local_path, to_network_path and is_root_path build on. choose_desktop_folder uses test_folder
 * and a device-and-inode comparison to choose between the XDG desktop folder and the home folder,
 * and desktop_folder passes it GLib's two values.
 */
#include "platform/paths.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

folder_test test_folder(std::string_view path) {
  struct stat st {};
  if (stat(std::string(path).c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? folder_test::folder : folder_test::not_folder;
  // Absence is an answer, not a failure: a missing path, or one that goes through a file.
  if (errno == ENOENT || errno == ENOTDIR) return folder_test::not_folder;
  return folder_test::failed;
}

std::string_view path_root(std::string_view path) {
  // Examples: "//a/b" gives 2, so the root is "//"; "abc" gives 0, so the root is ""; "///" gives
  // npos, so the whole text is the root.
  const std::size_t end = path.find_first_not_of('/');
  return path.substr(0, end == std::string_view::npos ? path.size() : end);
}

bool is_local_path(std::string_view path) {
  const std::string_view root = path_root(path);
  if (root.empty()) return false;
  struct stat st {};
  return stat(std::string(root).c_str(), &st) == 0;
}

std::string to_network_path(std::string_view path) {
  if (path.empty()) return {};
  std::string result = "//";
  result += path.substr(path_root(path).size());
  for (char& c : result)
    if (c == '/') c = '\\';
  return result;
}

bool is_root_path(std::string_view path) {
  // Examples: "/" and "//" are true, "/a" is false, and "" is false even though its root equals
  // it.
  return !path.empty() && path_root(path).size() == path.size();
}

std::string choose_desktop_folder(const char* special, std::string_view home) {
  const std::string home_folder =
      !home.empty() && test_folder(home) == folder_test::folder ? std::string(home) : std::string();
  if (special == nullptr || *special == '\0') return home_folder;
  const std::string desktop(special);
  auto same_folder = [](const std::string& a, std::string_view b) {
    struct stat sa {}, sb {};
    // When either status query fails, only identical text counts as the same folder.
    if (stat(a.c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) return a == b;
    // Device and inode match for two spellings of one folder, such as a link to home.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  };
  if (!home.empty() && same_folder(desktop, home)) return home_folder;
  if (test_folder(desktop) != folder_test::folder) return home_folder;
  return desktop;
}

std::string desktop_folder() {
  return choose_desktop_folder(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP), g_get_home_dir());
}

}  // namespace platform
