#include "update/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
