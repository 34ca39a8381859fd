// An open file descriptor that is closed when it goes out of scope; it can be handed on (moved),
// never copied. A C stream likewise.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace platform {

class open_file {
 public:
  open_file() = default;
  explicit open_file(int fd) : fd_(fd) {}
  ~open_file() { reset(); }
  open_file(open_file&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  open_file& operator=(open_file&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }

  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and answers whether the close reported no error (a late write error can surface
  // there); errno tells which.
  bool close() {
    if (fd_ < 0) return true;
    return ::close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

struct stream_close {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using open_stream = std::unique_ptr<std::FILE, stream_close>;

}  // namespace platform
