#include "platform/reading_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

file_for_reading::file_for_reading(const std::string& path, int extra_flags) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags;
  fd_ = ::open(path.c_str(), flags | O_NOATIME);
  // Only the file's owner or a process with CAP_FOWNER may ask for O_NOATIME.
  if (fd_ < 0 && errno == EPERM) fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) {
    open_error_ = errno;
    return;
  }
  knows_status_ = ::fstat(fd_, &status_) == 0;
  if (!knows_status_) status_ = {};
}

file_for_reading::~file_for_reading() {
  if (fd_ < 0) return;
  struct stat now {};
  if (knows_status_ && ::fstat(fd_, &now) == 0 && !same_time(now.st_atim, status_.st_atim)) {
    const timespec times[2] = {status_.st_atim, timespec{0, UTIME_OMIT}};
    ::futimens(fd_, times);  // refused for another user's file: nothing more can be done
  }
  ::close(fd_);
}

namespace {

// The buffer of this thread's last file_content, kept for the next one. A file_content made while
// another is alive (a photo read back while one is held) gets a buffer of its own.
thread_local std::unique_ptr<unsigned char[]> spare_buffer;

std::unique_ptr<unsigned char[]> take_buffer() {
  if (spare_buffer) return std::move(spare_buffer);
  return std::unique_ptr<unsigned char[]>(new unsigned char[file_content::head_capacity]);
}

// Reads up to `count` bytes at `offset`, continuing after short reads; the count read, or -1.
ssize_t read_at(int fd, unsigned char* into, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

void file_content::release_buffer::operator()(unsigned char* buffer) const {
  if (!spare_buffer) spare_buffer.reset(buffer);
  else delete[] buffer;
}

file_content::file_content(const std::string& path) : file_(path, O_NONBLOCK) {}

bool file_content::read_head() {
  if (has_head_) return true;
  if (!is_regular_file()) return false;
  if (!head_) head_.reset(take_buffer().release());
  const auto size = static_cast<std::size_t>(file_.status_at_open().st_size);
  const ssize_t got = read_at(file_.fd(), head_.get(), std::min(size, head_capacity), 0);
  if (got < 0) return false;
  head_size_ = static_cast<std::size_t>(got);
  has_head_ = true;
  larger_than_head_ = size > head_capacity;
  return true;
}

file_content::~file_content() {
  if (mapping_) ::munmap(mapping_, mapping_size_);
}

bool file_content::read_tail(unsigned char* into, std::size_t count) const {
  if (!has_head_ || count > head_capacity) return false;
  const auto size = static_cast<std::size_t>(file_.status_at_open().st_size);
  if (count > size) return false;
  return read_at(file_.fd(), into, count, static_cast<off_t>(size - count)) == static_cast<ssize_t>(count);
}

bool file_content::load_whole() {
  if (whole_) return true;
  if (!has_head_) return false;
  if (!larger_than_head_) {
    whole_ = head_.get();
    whole_size_ = head_size_;
    return true;
  }
  const auto size = static_cast<std::size_t>(file_.status_at_open().st_size);
  void* start = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file_.fd(), 0);
  if (start == MAP_FAILED) return false;
  mapping_ = start;
  mapping_size_ = size;
  whole_ = static_cast<const unsigned char*>(start);
  whole_size_ = size;
  return true;
}

}  // namespace platform
