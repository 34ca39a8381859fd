// A new file beside a target that becomes the target by rename, so that the target is never seen
// half written; removed again unless it got that far.
//
// Where the file system can make a file without a name (O_TMPFILE: ext4, xfs, btrfs, tmpfs), the
// file gets one only just before the rename, so a crash while it is being written leaves nothing
// behind. Elsewhere (FAT, exFAT, NTFS through FUSE, network shares) it is made under the name
// ".NAME.<purpose>-XXXXXX" from the start. What a crash leaves under that name (there, or in the
// moment between naming an unnamed file and its rename) is removed by the next temporary file of
// the same purpose made in that folder (see remove_stale_temporaries).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// Writes all `size` bytes to `fd`, again after an interruption; answers 0 or the errno of the
// failed write.
int write_whole(int fd, const void* data, std::size_t size);

// Where the file system cannot tell whether a leftover's writer is still alive (no locks), how
// long the leftover must have been left alone before it is taken for the remains of a crash:
// far longer than any write of a photo takes.
inline constexpr time_t stale_temporary_age_seconds = 15 * 60;

// Removes from `folder` what can only be a temporary file of `purpose` that its writer left
// behind: a regular file named ".NAME.<purpose>-XXXXXX" (six letters or digits), with no other
// link, owned by the calling user, and on which no process holds the lock that every writer
// holds while it lives; where locks cannot be asked about, one neither written nor changed since
// `left_alone_since`. Anything else is left alone; failures are ignored.
void remove_stale_temporaries(const std::string& folder, std::string_view purpose, time_t left_alone_since);

class temporary_file {
 public:
  // Creates the file in the target's folder; is_open() tells whether it could.
  temporary_file(const std::string& target, std::string_view purpose);
  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A path that opens the file while it is being made: its name, or for a file without one its
  // entry under /proc/self/fd.
  const std::string& path() const { return path_; }
  // Whether the file has no name until close_and_rename_to.
  bool is_unnamed() const { return unnamed_; }

  // Closes the file and renames it over the target; answers 0 or the errno of the failed step
  // (a late write error can surface at the close).
  int close_and_rename_to(const std::string& target);

  // Closes the file and gives it the target's name only where no file holds that name: the
  // check and the naming are one step, so a file that appears under the name meanwhile is never
  // replaced. Answers 0, EEXIST when the name is held, or the errno of the failed step.
  int close_and_name_as_new(const std::string& target);

 private:
  bool open_unnamed(const std::string& folder);
  bool open_named();
  int give_name();

  std::string name_;  // ".NAME.<purpose>-XXXXXX" beside the target, the X's still to be chosen
  std::string path_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool named_on_disk_ = false;  // path_ names a file of ours that must go unless renamed
};

}  // namespace platform
