#include "platform/volume_flushes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

namespace platform {

bool unflushed_volumes::holds(dev_t volume) const {
  return std::any_of(volumes_.begin(), volumes_.end(), [&](const auto& v) { return v.id == volume; });
}

bool is_served_through_fuse(int fd) {
  constexpr long fuse_magic = 0x65735546;
  struct statfs volume {};
  return ::fstatfs(fd, &volume) != 0 || volume.f_type == fuse_magic;
}

bool unflushed_volumes::note(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (holds(st.st_dev)) return true;
  if (is_served_through_fuse(fd)) return false;
  open_file held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!held) return false;
  volumes_.push_back({st.st_dev, std::move(held)});
  return true;
}

bool unflushed_volumes::note(const std::string& path) {
  struct stat st {};
  // Nothing there, nothing to be written: the write will fail on its own.
  if (::stat(path.c_str(), &st) != 0 || holds(st.st_dev)) return true;
  // O_NONBLOCK: a named pipe must not hold the open up. A file that may not be read may still
  // have its times set by its owner: its folder then stands for the volume.
  open_file held(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!held) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    held = open_file(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    struct stat folder_st {};
    if (held && (::fstat(held.fd(), &folder_st) != 0 || folder_st.st_dev != st.st_dev)) held.reset();
  }
  if (!held) {
    every_volume_ = true;
    return true;
  }
  if (is_served_through_fuse(held.fd())) return false;
  volumes_.push_back({st.st_dev, std::move(held)});
  return true;
}

int unflushed_volumes::flush() {
  int first_error = 0;
  for (auto& v : volumes_)
    if (::syncfs(v.held.fd()) != 0 && first_error == 0) first_error = errno;
  volumes_.clear();
  if (std::exchange(every_volume_, false)) ::sync();
  return first_error;
}

}  // namespace platform
