#include "platform/copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/reading_files.h"
#include "platform/temporary_file.h"

namespace platform {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int copy_by_reading(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int err = write_whole(to, buffer.data(), static_cast<std::size_t>(got))) return err;
  }
}

// Copies the whole content; answers 0 or the errno of the failed read or write.
int copy_content(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // File systems and kernels that cannot copy in the kernel: read and write instead, from where
    // the kernel copy stopped (both offsets have moved on together).
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) return copy_by_reading(from, to);
    return errno;
  }
}

// The answer for a source that could not be opened. Callers read 5 as the target's folder refusing
// the copy; a source that may not be read says so with 110 instead.
int source_open_failure(const file_for_reading& from, const std::string& source) {
  const int answer = windows_error_for_path(from.open_error(), source);
  return answer == error_access_denied ? error_open_failed : answer;
}

}  // namespace

int copy_file_to(const std::string& source, const std::string& target, existing_target existing) {
  // O_NONBLOCK keeps a named pipe from stalling the open; regular files ignore it.
  const file_for_reading from(source, O_NONBLOCK);
  if (!from.is_open()) return source_open_failure(from, source);
  struct stat source_stat {};
  if (::fstat(from.fd(), &source_stat) != 0) return windows_error_from_errno(errno);
  if (S_ISDIR(source_stat.st_mode)) return error_open_failed;
  if (!S_ISREG(source_stat.st_mode)) return error_invalid_parameter;

  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) == 0) {
    if (existing == existing_target::keep) return error_file_exists;
    // Writing the copy would replace the very file being copied.
    if (same_file(source_stat, target_stat)) return error_sharing_violation;
    if (S_ISDIR(target_stat.st_mode)) return error_access_denied;
  }

  temporary_file copy(target, "copy");
  if (!copy.is_open()) return windows_error_for_path(errno, target);
  if (const int err = copy_content(from.fd(), copy.fd())) return windows_error_from_errno(err);
  if (::fchmod(copy.fd(), source_stat.st_mode & 0777) != 0) return windows_error_from_errno(errno);
  const timespec times[2] = {timespec{0, UTIME_NOW}, source_stat.st_mtim};
  if (::futimens(copy.fd(), times) != 0) return windows_error_from_errno(errno);
  const int err = existing == existing_target::keep ? copy.close_and_name_as_new(target) : copy.close_and_rename_to(target);
  if (err == EEXIST) return error_file_exists;
  if (err != 0) return windows_error_for_path(err, target);
  return error_success;
}

}  // namespace platform
