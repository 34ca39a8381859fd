#include "platform/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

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
  return target.substr(0, name_start) + "." + target.substr(name_start, kept) + "." + std::string(purpose) + "-XXXXXX";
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

temporary_file::temporary_file(const std::string& target, std::string_view purpose)
    : path_(temporary_name_for(target, purpose)) {
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  created_ = fd_ >= 0;
}

temporary_file::~temporary_file() {
  if (fd_ >= 0) ::close(fd_);
  if (created_) ::unlink(path_.c_str());
}

int temporary_file::close_and_rename_to(const std::string& target) {
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return errno;
  if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
  created_ = false;
  return 0;
}

}  // namespace platform
