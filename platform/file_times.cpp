#include "platform/file_times.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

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

// How a file system keeps the last-access and last-write times: how finely, in nanoseconds
// (each rounds a time down to its step), whether only the years of the FAT family, and whether
// the last access it shows is the one it keeps.
struct time_steps {
  std::int64_t access;
  std::int64_t write;
  bool fat_years = false;
  bool access_shown = true;
};

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

constexpr std::uint32_t smb2_magic = 0xFE534D42;

// FAT and exFAT keep a calendar time whose year counts from 1980 in 7 bits: 1980 to 2107.
constexpr int first_fat_year = 1980;
constexpr int last_fat_year = 2107;

bool is_fat_family_name(std::string_view type) {
  return type == "vfat" || type == "msdos" || type == "fat" || type == "exfat" || type == "fusefat" ||
         type == "exfat-fuse";
}

enum class volume_kind { fat, exfat, other, unknown };

volume_kind kind_from_name(std::string_view type) {
  if (type == "exfat" || type == "exfat-fuse") return volume_kind::exfat;
  return is_fat_family_name(type) ? volume_kind::fat : volume_kind::other;
}

// What the first sector of a volume says it is: exFAT and NTFS name themselves at byte 3, FAT12
// and FAT16 at byte 54, FAT32 at byte 82.
volume_kind kind_from_boot_sector(const std::string& source) {
  const open_file device(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!device.is_open()) return volume_kind::unknown;
  struct stat st {};
  if (::fstat(device.fd(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return volume_kind::unknown;
  char sector[512] = {};
  if (::pread(device.fd(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) return volume_kind::unknown;
  const std::string_view bytes(sector, sizeof sector);
  if (bytes.substr(3, 8) == "EXFAT   ") return volume_kind::exfat;
  if (bytes.substr(3, 8) == "NTFS    ") return volume_kind::other;
  if (bytes.substr(510, 2) == "\x55\xAA" && (bytes.substr(54, 3) == "FAT" || bytes.substr(82, 5) == "FAT32"))
    return volume_kind::fat;
  return volume_kind::other;
}

// What udev found the device to hold, for users who may not read the device itself.
volume_kind kind_from_udev(dev_t device) {
  std::ifstream record("/run/udev/data/b" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  for (std::string line; std::getline(record, line);)
    if (line.starts_with("E:ID_FS_TYPE="))
      return kind_from_name(line.substr(13));
  return volume_kind::unknown;
}

// How a FUSE volume keeps its times, from the file system it stands on. The mount table names
// the driver where it gives a subtype (fuse.fusefat); exfat-fuse and ntfs-3g mount a block device
// as plain "fuseblk", whose first sector or udev's record tells. A block-device volume that
// neither tells and that keeps no NTFS creation time is held to FAT's limits: a time refused
// there is not lost, while one cut silently would be.
time_steps steps_of_fuse_volume(const std::string& path) {
  constexpr std::int64_t second = nanoseconds_per_second;
  constexpr std::int64_t day = 24 * 60 * 60 * second;
  const time_steps fat{day, 2 * second, true}, exfat{2 * second, 2 * second, true}, other{2 * second, 2 * second};
  const auto steps_of = [&](volume_kind kind) {
    return kind == volume_kind::fat ? fat : kind == volume_kind::exfat ? exfat : other;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return other;
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != device) continue;
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) return other;
    std::istringstream after(line.substr(separator + 3));
    std::string type, source;
    after >> type >> source;
    // fusefat stores the access date, as FAT does, but shows the last write as the last access:
    // what it shows of the access cannot tell whether the asked one was kept.
    if (type == "fuse.fusefat") return {day, 2 * second, true, false};
    for (const std::string_view prefix : {"fuseblk.", "fuse."})
      if (type.starts_with(prefix)) return steps_of(kind_from_name(type.substr(prefix.size())));
    if (type != "fuseblk" && type != "fuse") return steps_of(kind_from_name(type));
    volume_kind kind = kind_from_boot_sector(source);
    if (kind == volume_kind::unknown && type == "fuseblk") kind = kind_from_udev(st.st_dev);
    if (kind != volume_kind::unknown) return steps_of(kind);
    std::uint64_t ticks = 0;
    const bool keeps_ntfs_creation =
        ::getxattr(path.c_str(), ntfs_creation_attribute, &ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks);
    return type == "fuseblk" && !keeps_ntfs_creation ? exfat : other;
  }
  return other;
}

time_steps steps_of_file_system(const std::string& path) {
  constexpr std::int64_t second = nanoseconds_per_second;
  constexpr std::int64_t day = 24 * 60 * 60 * second;
  struct statfs volume {};
  if (::statfs(path.c_str(), &volume) != 0) return {second, second};
  switch (static_cast<std::uint32_t>(volume.f_type)) {
    case MSDOS_SUPER_MAGIC:  // vfat: the last write to 2 s, the last access to the day
      return {day, 2 * second, true};
    case EXFAT_SUPER_MAGIC:
      return {2 * second, 2 * second, true};
    // FUSE volumes may stand on FAT or exFAT file systems (fusefat, exfat-fuse), SMB shares on
    // a USB stick's.
    case FUSE_SUPER_MAGIC:
      return steps_of_fuse_volume(path);
    case smb2_magic:
    case CIFS_SUPER_MAGIC:
      return {2 * second, 2 * second};
    default:  // whole seconds or finer; nodes carry no fraction of a second
      return {second, second};
  }
}

// Whether a moment falls in the years FAT keeps, read as UTC and as local time alike: drivers
// differ in which of the two they store.
bool within_fat_years(const timespec& moment) {
  std::tm utc{}, local{};
  if (!::gmtime_r(&moment.tv_sec, &utc) || !::localtime_r(&moment.tv_sec, &local)) return false;
  const auto fits = [](const std::tm& t) { return t.tm_year + 1900 >= first_fat_year && t.tm_year + 1900 <= last_fat_year; };
  return fits(utc) && fits(local);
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
bool stored_as_written(const std::string& path, const file_times_change& change, const time_steps& steps) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME | STATX_MTIME, &st) != 0) return false;
  const auto kept = [](const std::optional<timespec>& written, const statx_timestamp& stored, std::int64_t step) {
    return !written || kept_as_written(*written, stored, step);
  };
  return (!steps.access_shown || kept(change.last_access, st.stx_atime, steps.access)) &&
         kept(change.last_write, st.stx_mtime, steps.write);
}

// ntfs-3g offers all of an NTFS file's times as one attribute: creation, last write, last
// access and last change of the record, each in the units of ntfs_creation_attribute. Only
// writes through it hold on NTFS: once the creation time has been set in a mount, later
// utimensat calls on that file are answered and read back there, and lost at the unmount.
constexpr const char* ntfs_times_attribute = "system.ntfs_times";
using ntfs_times = std::array<std::uint64_t, 4>;
constexpr std::size_t ntfs_creation = 0, ntfs_last_write = 1, ntfs_last_access = 2;

bool read_ntfs_times(const std::string& path, ntfs_times& times) {
  return ::getxattr(path.c_str(), ntfs_times_attribute, times.data(), sizeof times) == static_cast<ssize_t>(sizeof times);
}

int write_ntfs_times(const std::string& path, const ntfs_times& times) {
  return ::setxattr(path.c_str(), ntfs_times_attribute, times.data(), sizeof times, 0) == 0 ? 0 : errno;
}

// The NTFS write: all three times in one attribute, read back and put back as they were unless
// each was kept.
int write_ntfs_file_times(const std::string& path, const file_times_change& change, bool creation_changes) {
  ntfs_times stored{};
  if (!read_ntfs_times(path, stored)) return windows_error_for_path(errno, path);
  ntfs_times wanted = stored;
  if (creation_changes) wanted[ntfs_creation] = to_ntfs_ticks(*change.creation);
  if (change.last_write) wanted[ntfs_last_write] = to_ntfs_ticks(*change.last_write);
  if (change.last_access) wanted[ntfs_last_access] = to_ntfs_ticks(*change.last_access);
  if (const int err = write_ntfs_times(path, wanted)) return windows_error_for_path(err, path);
  ntfs_times kept{};
  if (read_ntfs_times(path, kept) && kept[ntfs_creation] == wanted[ntfs_creation] &&
      kept[ntfs_last_write] == wanted[ntfs_last_write] && kept[ntfs_last_access] == wanted[ntfs_last_access])
    return error_success;
  (void)write_ntfs_times(path, stored);
  return error_invalid_parameter;
}

}  // namespace

int put_back_access_and_write_times(int fd, const timespec& last_access, const timespec& last_write) {
  ntfs_times stored{};
  if (::fgetxattr(fd, ntfs_times_attribute, stored.data(), sizeof stored) == static_cast<ssize_t>(sizeof stored)) {
    stored[ntfs_last_access] = to_ntfs_ticks(last_access);
    stored[ntfs_last_write] = to_ntfs_ticks(last_write);
    return ::fsetxattr(fd, ntfs_times_attribute, stored.data(), sizeof stored, 0) == 0 ? 0 : errno;
  }
  const timespec times[2] = {last_access, last_write};
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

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
  if (change.refuse_folder && S_ISDIR(st.stx_mode)) return windows_error_from_errno(EISDIR);

  std::uint64_t stored_ticks = 0;
  const bool takes_creation = ::getxattr(path.c_str(), ntfs_creation_attribute, &stored_ticks,
                                         sizeof stored_ticks) == static_cast<ssize_t>(sizeof stored_ticks);
  const timespec stored_creation = creation_time(st, [&](void* buffer, std::size_t size) {
    return ::getxattr(path.c_str(), ntfs_creation_attribute, buffer, size);
  });
  const bool creation_changes = change.creation && change.creation->tv_sec != stored_creation.tv_sec;
  if (creation_changes && !takes_creation) return error_not_supported;
  if (!creation_changes && !change.last_access && !change.last_write) return error_success;

  if (takes_creation) {
    ntfs_times probe{};
    if (read_ntfs_times(path, probe)) return write_ntfs_file_times(path, change, creation_changes);
    return error_not_supported;
  }

  const time_steps steps = steps_of_file_system(path);
  // What FAT cannot keep its drivers cut to its range without an error, and drivers under FUSE
  // answer with what they were given until the volume is mounted again.
  if (steps.fat_years && ((change.last_access && !within_fat_years(*change.last_access)) ||
                          (change.last_write && !within_fat_years(*change.last_write))))
    return error_invalid_parameter;
  // Both times are always given, the one not asked for as it is: exfat-fuse and fusefat drop a
  // change that leaves one of the two out.
  const timespec previous[2] = {from_statx(st.stx_atime), from_statx(st.stx_mtime)};
  const timespec written[2] = {change.last_access.value_or(previous[0]), change.last_write.value_or(previous[1])};
  if (::utimensat(AT_FDCWD, path.c_str(), written, 0) != 0) return windows_error_for_path(errno, path);
  if (!stored_as_written(path, change, steps)) {
    // Answering 0 would claim times the file does not carry: put back the ones it had.
    ::utimensat(AT_FDCWD, path.c_str(), previous, 0);
    return error_invalid_parameter;
  }
  return error_success;
}

}  // namespace platform
