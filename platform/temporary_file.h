// A new file beside a target that becomes the target by rename, so that the target is never seen
// half written; removed again unless it got that far.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes all `size` bytes to `fd`, again after an interruption; answers 0 or the errno of the
// failed write.
int write_whole(int fd, const void* data, std::size_t size);

class temporary_file {
 public:
  // Creates ".NAME.<purpose>-XXXXXX" in the target's folder; is_open() tells whether it could.
  temporary_file(const std::string& target, std::string_view purpose);
  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the file and renames it over the target; answers 0 or the errno of the failed step
  // (a late write error can surface at the close).
  int close_and_rename_to(const std::string& target);

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

}  // namespace platform
