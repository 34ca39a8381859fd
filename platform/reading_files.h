// Files opened only to be read, in a way that leaves their last-access time as it was: looking
// at an entry (its times, its photo date, a copy of it) must not change what it shows.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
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

// The content of a regular file, through a file_for_reading, for readers that look at the first
// bytes of many files and at the whole of a few (the photo reader: most files of a folder are no
// photos). The first bytes are read by read_head(), with one read into a buffer that this thread's
// previous file_content used; a file no larger than that is whole there. Reading is preferred to
// mapping because unmapping a page that was read flushes it from every CPU, which on a virtual
// machine costs far more than copying a small file. load_whole() maps a larger file on demand. A
// named pipe or a device is opened without waiting and never read. As with any mapping of a file
// (Exiv2 maps TIFF-based photos itself), a file that another program cuts shorter while its
// mapping is being read faults on the bytes past its new end.
class file_content {
 public:
  static constexpr std::size_t head_capacity = 64 * 1024;

  explicit file_content(const std::string& path);
  ~file_content();
  file_content(const file_content&) = delete;
  file_content& operator=(const file_content&) = delete;

  bool is_open() const { return file_.is_open(); }
  int open_error() const { return file_.open_error(); }
  bool is_regular_file() const { return is_open() && S_ISREG(file_.status_at_open().st_mode); }
  // The open file, for reading its times before its content (nothing of it has been read then).
  int fd() const { return file_.fd(); }
  // Reads the first bytes of a regular file; false when it cannot (errno says why) or is no such file.
  bool read_head();
  // The first bytes: the whole file when it is no larger than head_capacity.
  const unsigned char* head() const { return head_.get(); }
  std::size_t head_size() const { return head_size_; }
  bool head_is_whole() const { return has_head_ && !larger_than_head_; }
  // The last `count` bytes (at most head_capacity) into `into`; false when they cannot be read.
  bool read_tail(unsigned char* into, std::size_t count) const;

  // Makes the whole content available through data() and size(): the head when it is whole,
  // else a read-only mapping. False when it cannot be (errno says why).
  bool load_whole();
  const unsigned char* data() const { return whole_; }
  std::size_t size() const { return whole_size_; }

 private:
  struct release_buffer {
    void operator()(unsigned char* buffer) const;
  };
  file_for_reading file_;
  std::unique_ptr<unsigned char[], release_buffer> head_;
  std::size_t head_size_ = 0;
  bool has_head_ = false;
  bool larger_than_head_ = false;
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  const unsigned char* whole_ = nullptr;
  std::size_t whole_size_ = 0;
};

}  // namespace platform
