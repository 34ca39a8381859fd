#include "tests/update/support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <minizip/zip.h>

namespace update_test {

namespace {

// Sets or clears the immutable flag (root) or the write permissions (everyone else).
bool set_locked(const fs::path& file, bool locked) {
  if (geteuid() == 0) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
  std::error_code error;
  fs::permissions(file, fs::perms::owner_write, locked ? fs::perm_options::remove : fs::perm_options::add, error);
  fs::permissions(file.parent_path(), fs::perms::owner_write,
                  locked ? fs::perm_options::remove : fs::perm_options::add, error);
  return !error;
}

}  // namespace

temp_folder::temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "ltq_update_XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_folder::~temp_folder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

current_directory::current_directory(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

current_directory::~current_directory() {
  std::error_code error;
  fs::current_path(previous_, error);
}

locked_file::locked_file(fs::path file) : file_(std::move(file)), locked_(set_locked(file_, true)) {}

locked_file::~locked_file() {
  if (locked_) set_locked(file_, false);
}

void write_file(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (it->is_symlink()) tree.push_back(relative + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) tree.push_back(relative + "/");
    else tree.push_back(relative);
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

void write_zip(const fs::path& file, const std::vector<zip_entry>& entries) {
  zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const auto& entry : entries) {
    zip_fileinfo info{};
    if (entry.unix_mode != 0) info.external_fa = static_cast<uLong>(entry.unix_mode | 0100000) << 16;
    const uLong version_made_by = entry.unix_mode != 0 ? (3u << 8) | 20 : 20;
    const uLong flags = entry.utf8_flag ? (1u << 11) : 0;
    int result = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : Z_DEFAULT_COMPRESSION,
                                         0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         version_made_by, flags, 0);
    if (result == ZIP_OK && !entry.content.empty())
      result = zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size()));
    if (result == ZIP_OK) result = zipCloseFileInZip(zip);
    if (result != ZIP_OK) {
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot add " + entry.name);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed");
}

void damage_content(const fs::path& file, const std::string& needle) {
  std::string bytes = read_file(file);
  const auto at = bytes.find(needle);
  if (at == std::string::npos) throw std::runtime_error("content not found in the archive");
  bytes[at + needle.size() / 2] ^= 0x20;
  write_file(file, bytes);
}

std::vector<std::string> drain_messages(update::update_queues& queues) {
  std::vector<std::string> messages;
  for (std::string text = queues.getinfo(); !text.empty(); text = queues.getinfo()) messages.push_back(text);
  return messages;
}

}  // namespace update_test
