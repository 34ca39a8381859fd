#include "update/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

bool is_updater_folder(const std::filesystem::path& updater_folder) {
  if (updater_folder.empty()) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(".", updater_folder, error);
  return !error && same;
}

}  // namespace

bool clean_subfolder(const std::set<std::string>& keep_set, int folder, const std::string& relative) {
  const auto names = list_names(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (keep_set.count(path)) continue;  // a kept folder is not entered
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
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
  if (!is_updater_folder(updater_folder)) {
    queues.push_message(texts::update_failed);
    return false;
  }
  const std::set<std::string> keep_set(keep_list.begin(), keep_list.end());
  const unique_fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here || !clean_subfolder(keep_set, here.get(), "")) {
    queues.push_message(texts::program_running);
    return false;
  }
  return true;
}

}  // namespace update
