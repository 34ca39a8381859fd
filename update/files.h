// Files that the updater writes into the installation folder. A name is opened in a given folder
// and never through a link: whatever a link at that name points to stays untouched.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Creates the file `name` inside the open folder `folder` (AT_FDCWD for the current directory)
// afresh, with `mode`, for writing. Whatever file or link stood at that name is removed first and
// never opened: a symbolic link is not followed, and a hard link to a file elsewhere keeps that
// file's content. A folder at that name, or a name that cannot be removed, is refused (empty
// result).
unique_fd replace_file(int folder, const std::string& name, mode_t mode);

// A file written under a passing name inside an open folder and put in place at its real name
// only once it is whole. Whatever stood at the real name (a file, a link of either kind) is then
// replaced in one step, never written through; a file that is never put in place leaves nothing.
class staged_file {
 public:
  // `folder` must stay open while the staged file lives.
  staged_file(int folder, mode_t mode);
  ~staged_file();
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // Closes the file and renames it to `name`; false when either fails (nothing is left then).
  bool put_in_place(const std::string& name);

 private:
  int folder_;
  std::string passing_name_;
  unique_fd fd_;
};

// Opens the regular file `name` inside `folder` for reading, not through a link.
unique_fd open_file(int folder, const std::string& name);

// Opens the folder `name` inside `folder`, not through a link.
unique_fd open_folder(int folder, const std::string& name);

// Opens the folder at the relative `path` ("a/b"; "" for the current directory) element by
// element from the current directory, never through a link.
unique_fd open_folder_path(const std::string& path);

// The names directly inside an open folder (AT_FDCWD: the current directory), in the order the
// file system lists them, "." and ".." left out; nullopt when the listing fails.
std::optional<std::vector<std::string>> folder_names(int folder);

// Removes `name` inside `folder`: a file or link itself, a folder with everything in it, never
// following a link. True when nothing of that name is left.
bool remove_tree(int folder, const std::string& name);

// Writes all bytes; false on any error or short write.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace update
