#include "update/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "update/files.h"
#include "update/queues.h"

namespace update {

namespace {

struct dir_closer {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The names directly inside an open folder, in the order the file system lists them; taken whole
// before anything is deleted, so that deletions cannot disturb the listing.
std::optional<std::vector<std::string>> list_names(int folder) {
  const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  std::unique_ptr<DIR, dir_closer> dir(fdopendir(copy));
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  rewinddir(dir.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir.get());
    if (!item) break;
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

// Whether the open folder `here` is the updater's folder. Compared through the descriptor that the
// walk then uses, so the folder checked is the folder cleaned.
bool is_updater_folder(int here, const std::filesystem::path& updater_folder) {
  if (updater_folder.empty()) return false;
  struct stat opened {};
  struct stat updater {};
  return fstat(here, &opened) == 0 && stat(updater_folder.c_str(), &updater) == 0 &&
         opened.st_dev == updater.st_dev && opened.st_ino == updater.st_ino;
}

}  // namespace

bool is_mount_point(int folder, const std::string& name, const struct stat& parent) {
  struct statx info {};
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) return true;
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return true;
  return makedev(info.stx_dev_major, info.stx_dev_minor) != parent.st_dev;
}

bool current_directory_is(const std::filesystem::path& updater_folder) {
  const unique_fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return here && is_updater_folder(here.get(), updater_folder);
}

bool clean_subfolder(const std::set<std::string>& keep_set, int folder, const std::string& relative) {
  struct stat here {};
  if (fstat(folder, &here) != 0) return false;
  const auto names = list_names(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (keep_set.count(path)) continue;  // a kept folder is not entered
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (is_mount_point(folder, name, here)) continue;  // folders stay; what is mounted there too
      const unique_fd inner = open_folder(folder, name);
      if (!inner || !clean_subfolder(keep_set, inner.get(), path)) return false;
    } else if (unlinkat(folder, name.c_str(), 0) != 0) {
      return false;
    }
  }
  return true;
}

bool clean_install_folder(const std::vector<std::string>& keep_list,
                          const std::filesystem::path& updater_folder, update_queues& queues) {
  // The walk deletes nearly everything below the current directory; started anywhere but beside
  // the updater it would wipe a folder that is no installation.
  const unique_fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here || !is_updater_folder(here.get(), updater_folder)) {
    queues.push_message(texts::update_failed);
    return false;
  }
  const std::set<std::string> keep_set(keep_list.begin(), keep_list.end());
  if (!clean_subfolder(keep_set, here.get(), "")) {
    queues.push_message(texts::program_running);
    return false;
  }
  return true;
}

}  // namespace update
