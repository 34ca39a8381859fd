#include "platform/reading_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

file_for_reading::file_for_reading(const std::string& path, int extra_flags) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags;
  fd_ = ::open(path.c_str(), flags | O_NOATIME);
  // Only the file's owner or a process with CAP_FOWNER may ask for O_NOATIME.
  if (fd_ < 0 && errno == EPERM) fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) {
    open_error_ = errno;
    return;
  }
  knows_status_ = ::fstat(fd_, &status_) == 0;
  if (!knows_status_) status_ = {};
}

file_for_reading::~file_for_reading() {
  if (fd_ < 0) return;
  struct stat now {};
  if (knows_status_ && ::fstat(fd_, &now) == 0 && !same_time(now.st_atim, status_.st_atim)) {
    const timespec times[2] = {status_.st_atim, timespec{0, UTIME_OMIT}};
    ::futimens(fd_, times);  // refused for another user's file: nothing more can be done
  }
  ::close(fd_);
}

mapped_file::mapped_file(const std::string& path) : file_(path, O_NONBLOCK) {
  if (!is_regular_file()) return;
  size_ = static_cast<std::size_t>(file_.status_at_open().st_size);
  if (size_ == 0) {
    mapped_ = true;
    return;
  }
  void* start = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file_.fd(), 0);
  if (start == MAP_FAILED) {
    size_ = 0;
    return;
  }
  start_ = start;
  mapped_ = true;
}

mapped_file::~mapped_file() {
  if (start_) ::munmap(start_, size_);
}

}  // namespace platform
