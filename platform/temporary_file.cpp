#include "platform/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <memory>

#include "platform/open_file.h"

namespace platform {

namespace {

constexpr std::string_view random_part = "XXXXXX";

// ".NAME.<purpose>-XXXXXX", with NAME cut short enough that the whole stays a valid file name even
// when the target's own name is as long as a name may be. The cut falls between characters: file
// systems such as vfat and ntfs refuse a name that is not whole UTF-8.
std::string temporary_name_for(const std::string& target, std::string_view purpose) {
  constexpr std::size_t longest_name_kept = 200;
  const auto slash = target.rfind('/');
  const auto name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t kept = std::min(target.size() - name_start, longest_name_kept);
  while (kept > 0 && name_start + kept < target.size() &&
         (static_cast<unsigned char>(target[name_start + kept]) & 0xC0) == 0x80)
    --kept;
  return target.substr(0, name_start) + "." + target.substr(name_start, kept) + "." + std::string(purpose) + "-" +
         std::string(random_part);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether a name has the form of a temporary file of `purpose`: ".NAME.<purpose>-XXXXXX".
bool has_temporary_form(std::string_view name, std::string_view purpose) {
  const std::string middle = "." + std::string(purpose) + "-";
  if (name.size() < 1 + 1 + middle.size() + random_part.size() || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - random_part.size());
  if (!std::all_of(tail.begin(), tail.end(), is_letter_or_digit)) return false;
  return name.substr(name.size() - random_part.size() - middle.size(), middle.size()) == middle;
}

// Six letters and digits, as mkstemp would choose them.
void choose_random_part(std::string& name) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[random_part.size()] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (auto& byte : bytes) byte = static_cast<unsigned char>(::random());
  const std::size_t at = name.size() - random_part.size();
  for (std::size_t i = 0; i < random_part.size(); ++i) name[at + i] = alphabet[bytes[i] % alphabet.size()];
}

// A temporary file's writer holds a lock on all of it for as long as it lives (an open file
// description lock, which dies with the process), so a file of ours that nobody holds a lock on
// is the remains of a writer that is gone.
enum class writer_state { alive, gone, cannot_tell };

struct flock whole_file_lock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

writer_state writer_of(int fd) {
  struct flock probe = whole_file_lock(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return writer_state::cannot_tell;
  return probe.l_type == F_UNLCK ? writer_state::gone : writer_state::alive;
}

void hold_while_writing(int fd) {
  struct flock lock = whole_file_lock(F_WRLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

// Closes `fd` and forgets it; answers 0 or the errno of the close (a late write error can surface
// there).
int close_and_forget(int& fd) {
  const int closed = ::close(fd);
  fd = -1;
  return closed == 0 ? 0 : errno;
}

// Renames `from` to `to` where no file holds the name `to`; answers 0, EEXIST or the errno of the
// failed step.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // Drivers that can only rename over a name (FUSE drivers without the second rename): the name
  // is taken by an exclusive create, and the file renamed over that empty placeholder of ours.
  struct stat placeholder {};
  {
    const open_file taken(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!taken.is_open()) return errno;
    if (::fstat(taken.fd(), &placeholder) != 0) placeholder = {};
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  struct stat now {};
  if (::lstat(to.c_str(), &now) == 0 && now.st_dev == placeholder.st_dev && now.st_ino == placeholder.st_ino &&
      now.st_size == 0)
    ::unlink(to.c_str());
  return err;
}

}  // namespace

int write_whole(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

void remove_stale_temporaries(const std::string& folder, std::string_view purpose, time_t left_alone_since) {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  const auto close_listing = [](DIR* listing) { ::closedir(listing); };
  const std::unique_ptr<DIR, decltype(close_listing)> listing(::fdopendir(folder_fd), close_listing);
  if (!listing) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!has_temporary_form(entry->d_name, purpose)) continue;
    struct stat st {};
    if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) continue;
    const open_file file(::openat(folder_fd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!file.is_open()) continue;
    const bool left_alone = st.st_mtim.tv_sec < left_alone_since && st.st_ctim.tv_sec < left_alone_since;
    const writer_state writer = writer_of(file.fd());
    if (writer == writer_state::gone || (writer == writer_state::cannot_tell && left_alone))
      ::unlinkat(folder_fd, entry->d_name, 0);
  }
}

temporary_file::temporary_file(const std::string& target, std::string_view purpose)
    : name_(temporary_name_for(target, purpose)) {
  const std::string folder = folder_of(target);
  remove_stale_temporaries(folder, purpose, ::time(nullptr) - stale_temporary_age_seconds);
  if (open_unnamed(folder) || open_named()) hold_while_writing(fd_);
}

bool temporary_file::open_unnamed(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The file is read back and later linked through its entry under /proc; without /proc it could
  // not be, and a named file serves instead.
  std::string through_proc = "/proc/self/fd/" + std::to_string(fd);
  struct stat by_fd {}, by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::stat(through_proc.c_str(), &by_path) != 0 || by_fd.st_ino != by_path.st_ino ||
      by_fd.st_dev != by_path.st_dev) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = std::move(through_proc);
  unnamed_ = true;
  return true;
}

bool temporary_file::open_named() {
  path_ = name_;
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  named_on_disk_ = fd_ >= 0;
  return named_on_disk_;
}

temporary_file::~temporary_file() {
  if (fd_ >= 0) ::close(fd_);
  if (named_on_disk_) ::unlink(path_.c_str());
}

// Links the unnamed file under a free temporary name, the last step before the rename: only a
// crash between the two can leave that name behind.
int temporary_file::give_name() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string named = name_;
    choose_random_part(named);
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      path_ = std::move(named);
      named_on_disk_ = true;
      unnamed_ = false;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int temporary_file::close_and_rename_to(const std::string& target) {
  if (unnamed_) {
    // The name and the rename follow each other at once, leaving a crash the least room. The
    // local file systems that make unnamed files report no write error at the close.
    if (const int err = give_name()) return err;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    named_on_disk_ = false;
    close_and_forget(fd_);
    return 0;
  }
  if (const int err = close_and_forget(fd_)) return err;
  if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
  named_on_disk_ = false;
  return 0;
}

int temporary_file::close_and_name_as_new(const std::string& target) {
  if (unnamed_) {
    // A link fails on a name that exists.
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    unnamed_ = false;
    close_and_forget(fd_);
    return 0;
  }
  if (const int err = close_and_forget(fd_)) return err;
  if (const int err = rename_without_replacing(path_, target)) return err;
  named_on_disk_ = false;
  return 0;
}

}  // namespace platform
