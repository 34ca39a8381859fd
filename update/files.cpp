/*
 * Opens, lists, reads and removes files through the POSIX *at calls, each name taken inside a
 * folder descriptor that is already open and opened with O_NOFOLLOW, so no step follows a link.
 * open_folder_path builds a folder descriptor one element at a time with open_folder, and
 * remove_tree descends the same way, listing each folder with folder_names.
 */
#include "update/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace update {

namespace {

bool is_regular_file(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

platform::open_file replace_file(int folder, const std::string& name, mode_t mode) {
  // Opening an existing name, even with O_NOFOLLOW, would write into whatever file a hard link
  // there shares its data with. Removing the name first and creating it exclusively writes only a
  // file of our own; should anything take the name in between, the create fails.
  if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return {};
  return platform::open_file(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

platform::open_file open_regular_file(int folder, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO placed at the name; the fstat check then
  // refuses anything but a regular file.
  platform::open_file fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !is_regular_file(fd.fd())) return {};
  return fd;
}

platform::open_file open_folder(int folder, const std::string& name) {
  return platform::open_file(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

platform::open_file open_folder_path(const std::string& path) {
  platform::open_file folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t start = 0;
  // For "a/b" this opens "a", then "b" inside it, and stops at start 4; "" never enters the loop,
  // and a failed element ends it with an empty result.
  while (folder && start < path.size()) {
    const auto slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    folder = open_folder(folder.fd(), path.substr(start, end - start));
    start = end + 1;
  }
  return folder;
}

std::optional<std::vector<std::string>> folder_names(int folder) {
  // closedir closes the descriptor fdopendir was given, so a duplicate is listed and the caller's
  // folder stays open.
  const int copy = folder == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  const auto close_dir = [](DIR* dir) { closedir(dir); };
  std::unique_ptr<DIR, decltype(close_dir)> dir(fdopendir(copy), close_dir);
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  // A duplicate shares the original's read position, so the listing is rewound to start at the
  // first entry.
  rewinddir(dir.get());
  std::vector<std::string> names;
  for (;;) {
    // Cleared so that a null readdir at the end is told apart from a failed read.
    errno = 0;
    const dirent* item = readdir(dir.get());
    if (!item) break;
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

std::optional<std::string> read_whole(int fd, std::size_t limit) {
  std::string text;
  char piece[65536];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return text;
    text.append(piece, static_cast<std::size_t>(got));
    // A file of exactly `limit` bytes is returned; a longer one is refused once a read passes the
    // limit.
    if (text.size() > limit) return std::nullopt;
  }
}

bool remove_tree(int folder, const std::string& name) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;  // Linux answers EISDIR, POSIX allows EPERM
  const platform::open_file inner = open_folder(folder, name);
  const auto names = inner ? folder_names(inner.fd()) : std::nullopt;
  if (!names) return false;
  for (const auto& inside : *names)
    if (!remove_tree(inner.fd(), inside)) return false;
  // Only reached once every entry inside is gone, so the folder is empty.
  return unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace update
