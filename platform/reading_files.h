// Files opened only to be read, in a way that leaves their last-access time as it was: looking
// at an entry (its times, its photo date, a copy of it) must not change what it shows.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace platform {

// A file opened read-only with O_NOATIME where the process may use it: it owns the file or holds
// CAP_FOWNER. Where that flag is refused, or the file system does not honour it (FUSE and network
// file systems may keep access times themselves), the access time seen at the open is put back
// when the object goes out of scope, should it have moved and the process may set it. A file of
// another user, read without privilege, can still have its access time moved by the mount's
// atime rules: no process may put that back.
class file_for_reading {
 public:
  // `extra_flags` are added to O_RDONLY | O_CLOEXEC | O_NOCTTY (O_NONBLOCK, say).
  explicit file_for_reading(const std::string& path, int extra_flags = 0);
  ~file_for_reading();
  file_for_reading(const file_for_reading&) = delete;
  file_for_reading& operator=(const file_for_reading&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The errno of the failed open; 0 when open.
  int open_error() const { return open_error_; }
  // The file's status as it was at the open; all zero when fstat failed.
  const struct stat& status_at_open() const { return status_; }

 private:
  int fd_ = -1;
  int open_error_ = 0;
  bool knows_status_ = false;
  struct stat status_ {};
};

// The whole content of a regular file, mapped read-only through a file_for_reading, for readers
// that want the bytes in memory without reading more of them than they touch. A named pipe or a
// device is opened without waiting and never mapped. As with any mapping of a file (Exiv2 maps
// TIFF-based photos itself), a file that another program cuts shorter while it is being read
// faults on the bytes past its new end.
class mapped_file {
 public:
  explicit mapped_file(const std::string& path);
  ~mapped_file();
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;

  bool is_open() const { return file_.is_open(); }
  int open_error() const { return file_.open_error(); }
  bool is_regular_file() const { return is_open() && S_ISREG(file_.status_at_open().st_mode); }
  // Whether the content is in memory: a regular file that could be mapped, or an empty one.
  bool is_mapped() const { return mapped_; }
  const unsigned char* data() const { return static_cast<const unsigned char*>(start_); }
  std::size_t size() const { return size_; }

 private:
  file_for_reading file_;
  void* start_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace platform
