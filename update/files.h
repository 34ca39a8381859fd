// Files that the updater writes into the installation folder. A name is opened in a given folder
// and never through a link: whatever a link at that name points to stays untouched.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

namespace update {

// An owned file descriptor, closed when it goes out of scope.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Closes now and answers whether the close reported no error.
  bool close();

 private:
  int fd_ = -1;
};

// Opens the regular file `name` inside the open folder `folder` (AT_FDCWD for the current
// directory) for writing from its start: created with `mode`, or emptied when it exists. A link,
// a folder or anything else that is not a regular file at that name is refused (empty result).
unique_fd create_file(int folder, const std::string& name, mode_t mode);

// Opens the regular file `name` inside `folder` for reading, not through a link.
unique_fd open_file(int folder, const std::string& name);

// Opens the folder `name` inside `folder`, not through a link.
unique_fd open_folder(int folder, const std::string& name);

// Writes all bytes; false on any error or short write.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace update
