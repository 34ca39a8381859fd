// The three times of a file or folder: creation, last access and last write, read and written
// as one set. Failures answer Windows error numbers (platform/errors.h), never exceptions.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace platform {

// ntfs-3g offers an NTFS file's creation time as this attribute, which it does not list: a 64-bit
// count of 100 ns intervals since 1601-01-01 UTC, in the machine's byte order.
inline constexpr const char* ntfs_creation_attribute = "system.ntfs_crtime";

struct file_times {
  timespec creation{};
  timespec last_access{};
  timespec last_write{};
};

// Reads the times of a file or folder, following symbolic links. The path must be readable by
// the caller, as a reading open demands. Creation is the birth time where the file system keeps
// one (or ntfs-3g's creation attribute); where it keeps none, the earlier of the last-write and
// last-change times stands in. Answers 0 or a Windows error number.
int read_file_times(const std::string& path, file_times& times);

// The same, of a file or folder opened for reading by the caller (who reads it next: one open).
int read_file_times_of_open_file(int fd, file_times& times);

// The times to write; an empty slot leaves that time as it is.
struct file_times_change {
  std::optional<timespec> creation;
  std::optional<timespec> last_access;
  std::optional<timespec> last_write;
  // The path stands for a file: a folder found under its name is refused as Windows refuses to
  // open one as a file (5), and keeps its times.
  bool refuse_folder = false;
};

// Writes the times all at once or not at all. A creation time equal to the stored one to the
// second is no change. A changed creation time is written where the file system takes one
// (ntfs-3g); elsewhere the call answers 50 (not supported) and writes nothing. On NTFS the three
// are written together through ntfs-3g's attribute of all times, the one way they all outlast
// the mount. On the FAT family (vfat, exFAT, also through FUSE) a last-access or last-write time
// outside the years 1980-2107, as UTC or as local time, answers 87 (invalid parameter) before
// anything is written. The times are read back after writing: where the file system kept
// another moment than the one asked for, beyond rounding it down to its own step (vfat: 2 s for
// the last write, the day for the last access), as it does with a time beyond its range (ext4:
// 1901-12-13 20:45:52 to 2446-05-10 22:38:55 UTC), the old times are put back and the call
// answers 87. FAT keeps the same steps through FUSE; fusefat, which shows the last write in place
// of the last access, is read back for the last write alone. Answers 0 or a Windows error number.
int write_file_times(const std::string& path, const file_times_change& change);

// Gives an open file back the last-access and last-write times it had before a change that was
// undone, so that the undoing leaves no trace; on NTFS in the way that outlasts the mount.
// Answers 0 or the errno of the failed step.
int put_back_access_and_write_times(int fd, const timespec& last_access, const timespec& last_write);

// Whether write_file_times can change a creation time at `path`: the file system there keeps one
// that can be set (ntfs-3g). Asked of a folder, it speaks for the files made in it.
bool takes_creation_time(const std::string& path);

}  // namespace platform
