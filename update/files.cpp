#include "update/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

namespace update {

void unique_fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool unique_fd::close() {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

namespace {

bool is_regular_file(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

unique_fd replace_file(int folder, const std::string& name, mode_t mode) {
  // Opening an existing name, even with O_NOFOLLOW, would write into whatever file a hard link
  // there shares its data with. Removing the name first and creating it exclusively writes only a
  // file of our own; should anything take the name in between, the create fails.
  if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return {};
  return unique_fd(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

staged_file::staged_file(int folder, mode_t mode) : folder_(folder) {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device random;
  for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
    std::string name = ".ltq-unpack-";
    for (int i = 0; i < 12; ++i) name += digits[random() % 16];
    fd_ = unique_fd(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_) passing_name_ = std::move(name);
    else if (errno != EEXIST) break;
  }
}

staged_file::~staged_file() {
  if (!passing_name_.empty()) unlinkat(folder_, passing_name_.c_str(), 0);
}

bool staged_file::put_in_place(const std::string& name) {
  if (!fd_.close()) return false;
  if (renameat(folder_, passing_name_.c_str(), folder_, name.c_str()) != 0) return false;
  passing_name_.clear();
  return true;
}

unique_fd open_file(int folder, const std::string& name) {
  unique_fd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !is_regular_file(fd.get())) return {};
  return fd;
}

unique_fd open_folder(int folder, const std::string& name) {
  return unique_fd(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

unique_fd open_folder_path(const std::string& path) {
  unique_fd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t start = 0;
  while (folder && start < path.size()) {
    const auto slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    folder = open_folder(folder.get(), path.substr(start, end - start));
    start = end + 1;
  }
  return folder;
}

std::optional<std::vector<std::string>> folder_names(int folder) {
  const int copy = folder == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  const auto close_dir = [](DIR* dir) { closedir(dir); };
  std::unique_ptr<DIR, decltype(close_dir)> dir(fdopendir(copy), close_dir);
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  rewinddir(dir.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir.get());
    if (!item) break;
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

bool remove_tree(int folder, const std::string& name) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;  // Linux answers EISDIR, POSIX allows EPERM
  const unique_fd inner = open_folder(folder, name);
  const auto names = inner ? folder_names(inner.get()) : std::nullopt;
  if (!names) return false;
  for (const auto& inside : *names)
    if (!remove_tree(inner.get(), inside)) return false;
  return unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace update
