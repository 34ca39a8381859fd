#include "platform/file_times.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/errors.h"
#include "platform/open_file.h"

namespace platform {

namespace {

constexpr std::int64_t ntfs_ticks_per_second = 10'000'000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;

timespec from_ntfs_ticks(std::uint64_t ticks) {
  const auto signed_ticks = static_cast<std::int64_t>(ticks);
  return timespec{static_cast<time_t>(signed_ticks / ntfs_ticks_per_second - seconds_from_1601_to_1970),
                  static_cast<long>(signed_ticks % ntfs_ticks_per_second * 100)};
}

std::uint64_t to_ntfs_ticks(const timespec& t) {
  return static_cast<std::uint64_t>((static_cast<std::int64_t>(t.tv_sec) + seconds_from_1601_to_1970) *
                                        ntfs_ticks_per_second +
                                    t.tv_nsec / 100);
}

timespec from_statx(const statx_timestamp& t) { return timespec{t.tv_sec, static_cast<long>(t.tv_nsec)}; }

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The creation time from what statx found, or from ntfs-3g's attribute read by `read_attribute`
// (a getxattr-like call), or the stand-in for file systems that keep none.
template <typename AttributeReader>
timespec creation_time(const struct statx& st, AttributeReader read_attribute) {
  if (st.stx_mask & STATX_BTIME) return from_statx(st.stx_btime);
  std::uint64_t ticks = 0;
  if (read_attribute(&ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks)) return from_ntfs_ticks(ticks);
  const timespec write = from_statx(st.stx_mtime);
  const timespec change = from_statx(st.stx_ctime);
  return earlier(change, write) ? change : write;
}

constexpr unsigned statx_wanted = STATX_BASIC_STATS | STATX_BTIME;

// How finely a file system keeps the last-access and last-write times, in nanoseconds. Each
// rounds a time down to its step, and the kernel cuts a time beyond the file system's range to
// that range without an error.
struct time_steps {
  std::int64_t access;
  std::int64_t write;
};

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

constexpr std::uint32_t smb2_magic = 0xFE534D42;

time_steps steps_of_file_system(const std::string& path) {
  constexpr std::int64_t second = nanoseconds_per_second;
  constexpr std::int64_t day = 24 * 60 * 60 * second;
  struct statfs volume {};
  if (::statfs(path.c_str(), &volume) != 0) return {second, second};
  switch (static_cast<std::uint32_t>(volume.f_type)) {
    case MSDOS_SUPER_MAGIC:  // vfat: the last write to 2 s, the last access to the day
      return {day, 2 * second};
    case EXFAT_SUPER_MAGIC:
    // FUSE and SMB volumes may stand on FAT or exFAT file systems (exfat-fuse, a share of a
    // USB stick).
    case FUSE_SUPER_MAGIC:
    case smb2_magic:
    case CIFS_SUPER_MAGIC:
      return {2 * second, 2 * second};
    default:  // whole seconds or finer; nodes carry no fraction of a second
      return {second, second};
  }
}

// Whether the file system kept `written`: the stored time is the written one rounded down to
// the file system's step. A time cut to the file system's range lies further away.
bool kept_as_written(const timespec& written, const statx_timestamp& stored, std::int64_t step) {
  const std::int64_t seconds_behind = static_cast<std::int64_t>(written.tv_sec) - stored.tv_sec;
  if (seconds_behind < -1 || seconds_behind > step / nanoseconds_per_second + 1) return false;
  const std::int64_t behind = seconds_behind * nanoseconds_per_second +
                              (static_cast<std::int64_t>(written.tv_nsec) - static_cast<std::int64_t>(stored.tv_nsec));
  return behind >= 0 && behind < step;
}

// Reads the times back after a write: an answer of 0 must mean the file carries what was asked.
bool stored_as_written(const std::string& path, const file_times_change& change) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME | STATX_MTIME, &st) != 0) return false;
  const time_steps steps = steps_of_file_system(path);
  const auto kept = [](const std::optional<timespec>& written, const statx_timestamp& stored, std::int64_t step) {
    return !written || kept_as_written(*written, stored, step);
  };
  return kept(change.last_access, st.stx_atime, steps.access) && kept(change.last_write, st.stx_mtime, steps.write);
}

}  // namespace

int read_file_times(const std::string& path, file_times& times) {
  // O_NONBLOCK keeps a named pipe from stalling the open.
  const open_file file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.is_open()) return windows_error_for_path(errno, path);
  return read_file_times_of_open_file(file.fd(), times);
}

int read_file_times_of_open_file(int fd, file_times& times) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, statx_wanted, &st) != 0) return windows_error_from_errno(errno);
  times.creation = creation_time(st, [&](void* buffer, std::size_t size) {
    return ::fgetxattr(fd, ntfs_creation_attribute, buffer, size);
  });
  times.last_access = from_statx(st.stx_atime);
  times.last_write = from_statx(st.stx_mtime);
  return error_success;
}

bool takes_creation_time(const std::string& path) {
  std::uint64_t ticks = 0;
  return ::getxattr(path.c_str(), ntfs_creation_attribute, &ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks);
}

int write_file_times(const std::string& path, const file_times_change& change) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, statx_wanted, &st) != 0) return windows_error_for_path(errno, path);

  std::uint64_t stored_ticks = 0;
  const bool takes_creation = ::getxattr(path.c_str(), ntfs_creation_attribute, &stored_ticks,
                                         sizeof stored_ticks) == static_cast<ssize_t>(sizeof stored_ticks);
  const timespec stored_creation = creation_time(st, [&](void* buffer, std::size_t size) {
    return ::getxattr(path.c_str(), ntfs_creation_attribute, buffer, size);
  });
  const bool creation_changes = change.creation && change.creation->tv_sec != stored_creation.tv_sec;
  if (creation_changes && !takes_creation) return error_not_supported;

  if (creation_changes) {
    const std::uint64_t ticks = to_ntfs_ticks(*change.creation);
    if (::setxattr(path.c_str(), ntfs_creation_attribute, &ticks, sizeof ticks, 0) != 0)
      return windows_error_for_path(errno, path);
    std::uint64_t kept_ticks = 0;
    if (::getxattr(path.c_str(), ntfs_creation_attribute, &kept_ticks, sizeof kept_ticks) !=
            static_cast<ssize_t>(sizeof kept_ticks) ||
        kept_ticks != ticks) {
      ::setxattr(path.c_str(), ntfs_creation_attribute, &stored_ticks, sizeof stored_ticks, 0);
      return error_invalid_parameter;
    }
  }
  if (change.last_access || change.last_write) {
    const timespec omit{0, UTIME_OMIT};
    const timespec written[2] = {change.last_access.value_or(omit), change.last_write.value_or(omit)};
    int failure = error_success;
    if (::utimensat(AT_FDCWD, path.c_str(), written, 0) != 0) {
      failure = windows_error_for_path(errno, path);
    } else if (!stored_as_written(path, change)) {
      // Answering 0 would claim times the file does not carry: put back the ones it had.
      const timespec previous[2] = {from_statx(st.stx_atime), from_statx(st.stx_mtime)};
      ::utimensat(AT_FDCWD, path.c_str(), previous, 0);
      failure = error_invalid_parameter;
    }
    if (failure != error_success) {
      // All or nothing: put the creation time back as it was.
      if (creation_changes)
        ::setxattr(path.c_str(), ntfs_creation_attribute, &stored_ticks, sizeof stored_ticks, 0);
      return failure;
    }
  }
  return error_success;
}

}  // namespace platform
