#include "platform/file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/file_times.h"
#include "platform/open_file.h"
#include "platform/temporary_file.h"

namespace platform {

namespace {

// The file a path names in the end, so that a rename replaces the file and not a link to it.
std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : path;
}

int read_all(int fd, std::vector<unsigned char>& content) {
  content.clear();
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    content.insert(content.end(), buffer.begin(), buffer.begin() + got);
  }
}

std::vector<char> attribute_value(int fd, const char* name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return {};
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return {};  // grown in between: ask again
  }
}

// Copies every extended attribute the old file lists: each must arrive with its value, or the
// new file would silently lose what the old one carried. An attribute the process may not set
// (the security namespace, for one) still counts as kept where the new file already holds the
// same value, as a security label given to every new file in the folder may be.
int copy_attributes(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : errno;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) return errno;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    errno = 0;
    const std::vector<char> value = attribute_value(from, name.c_str());
    if (errno != 0) return errno;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    const int refused = errno;
    errno = 0;
    const std::vector<char> held = attribute_value(to, name.c_str());
    if (errno != 0 || held != value) return refused;
  }
  return 0;
}

// On NTFS the new file takes over the old one's creation time and the Windows attributes a user
// sets (read-only, hidden, system, archive), which ntfs-3g offers as attributes it leaves out of
// the list copied above. The others (compressed, sparse, ...) describe how the new file is stored.
int copy_ntfs_times_and_flags(int from, int to) {
  std::uint64_t ticks = 0;
  if (::fgetxattr(from, ntfs_creation_attribute, &ticks, sizeof ticks) != static_cast<ssize_t>(sizeof ticks)) return 0;
  if (::fsetxattr(to, ntfs_creation_attribute, &ticks, sizeof ticks, 0) != 0) return errno;
  constexpr const char* flags_attribute = "system.ntfs_attrib";
  constexpr std::uint32_t users_flags = 0x1 | 0x2 | 0x4 | 0x20;
  std::uint32_t old_flags = 0, new_flags = 0;
  if (::fgetxattr(from, flags_attribute, &old_flags, sizeof old_flags) != static_cast<ssize_t>(sizeof old_flags) ||
      ::fgetxattr(to, flags_attribute, &new_flags, sizeof new_flags) != static_cast<ssize_t>(sizeof new_flags))
    return errno;
  new_flags = (new_flags & ~users_flags) | (old_flags & users_flags);
  return ::fsetxattr(to, flags_attribute, &new_flags, sizeof new_flags, 0) == 0 ? 0 : errno;
}

// Gives the new file the old one's owner and group, then its permission bits, which a change of
// owner would otherwise strip of set-id bits. Only root may hand a file to another owner, and a
// user only to a group of theirs; the kernel drops a set-group-id bit it does not allow. Where
// the new file does not end up with all three, the rewrite cannot keep the photo as it was.
// Volumes that fix owner and mode for every file (FAT through fusefat) cannot change them, and
// need not.
int copy_owner_and_mode(const struct stat& old, int to) {
  struct stat made {};
  if (::fstat(to, &made) != 0) return errno;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0)
    return errno;
  if ((made.st_mode & 07777) != (old.st_mode & 07777) || made.st_uid != old.st_uid || made.st_gid != old.st_gid)
    if (::fchmod(to, old.st_mode & 07777) != 0) return errno;
  if (::fstat(to, &made) != 0) return errno;
  if (made.st_uid != old.st_uid || made.st_gid != old.st_gid || (made.st_mode & 07777) != (old.st_mode & 07777))
    return EPERM;
  return 0;
}

int flush_folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const open_file dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return errno;
  return ::fsync(dir.fd()) == 0 ? 0 : errno;
}

}  // namespace

open_file open_existing_for_writing(const std::string& path) {
  constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags | O_NOATIME);
  // O_NOATIME is refused (EPERM) on a file of another user.
  return open_file(fd >= 0 || errno != EPERM ? fd : ::open(path.c_str(), flags));
}

int read_file_to_replace(const std::string& path, std::vector<unsigned char>& content) {
  // Opening for writing refuses read-only and immutable files before any work.
  const open_file file = open_existing_for_writing(path);
  if (!file.is_open()) return errno;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return read_all(file.fd(), content);
}

int replace_file_content(const std::string& path, std::span<const unsigned char> content,
                         const std::function<bool(const std::string& written)>& check) {
  const std::string target = resolved(path);
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return errno;
  if (!S_ISREG(old.st_mode)) return EINVAL;
  const open_file original(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!original.is_open()) return errno;

  temporary_file replacement(target, "rewrite");
  if (!replacement.is_open()) return errno;
  if (const int err = write_whole(replacement.fd(), content.data(), content.size())) return err;
  if (const int err = copy_owner_and_mode(old, replacement.fd())) return err;
  if (const int err = copy_attributes(original.fd(), replacement.fd())) return err;
  if (const int err = copy_ntfs_times_and_flags(original.fd(), replacement.fd())) return err;
  if (::fsync(replacement.fd()) != 0) return errno;
  if (!check(replacement.path())) return replacement_check_failed;
  if (const int err = replacement.close_and_rename_to(target)) return err;
  // The rename itself reaches the disk with the folder; the content already has.
  return flush_folder_of(target);
}

}  // namespace platform
