// An open file descriptor, and a C stream, each closed when it goes out of scope.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace platform {

class open_file {
 public:
  explicit open_file(int fd) : fd_(fd) {}
  ~open_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct stream_close {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using open_stream = std::unique_ptr<std::FILE, stream_close>;

}  // namespace platform
