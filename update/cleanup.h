// The update's clean-up: every file beneath the installation folder (the current directory) is
// deleted unless the keep list names it or a folder above it. Folders stay; links are deleted as
// links and never followed; a folder that another volume is mounted on is not entered; the staged
// names of this run's unpacking and the update's records are left for the switch. What is to be deleted is listed whole, and each
// deletion checked, before the first one is made.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace update {

class update_queues;

// Whether the current directory is `updater_folder` (the same folder, by whatever path).
bool current_directory_is(const std::filesystem::path& updater_folder);

// Whether the folder `name` inside the open folder `folder`, whose own status is `parent`, has
// another file system (or another folder, bound there) mounted on it. The walk does not enter
// such a folder: it belongs to that volume, not to the installation.
bool is_mount_point(int folder, const std::string& name, const struct stat& parent);

// Whether a name can be taken away from, or given to, `name` inside the open folder `folder`:
// the folder may be written and nothing forbids removing what stands there now (an immutable or
// append-only flag, a sticky folder of another user). Changes nothing.
bool can_replace(int folder, const std::string& name);

// Everything the clean-up deletes: names inside folders given by their relative paths.
struct cleanup_list {
  std::vector<std::string> folders;                         // "" for the current directory
  std::vector<std::pair<std::size_t, std::string>> files;   // index into folders, name
};

// Walks the current directory and lists what the clean-up deletes, spared: what `keep_list`
// names (exactly, "/" between folder parts) and everything beneath it, the relative paths in
// `spared` (the unpacking's staged names) and the staging and switch records. nullopt when a folder cannot be listed or an entry could not be deleted (a flag that
// forbids it, a folder the process may not write, a read-only volume). Deletes nothing.
std::optional<cleanup_list> list_cleanup(const std::vector<std::string>& keep_list,
                                         const std::vector<std::string>& spared = {});

// Deletes what `list` names, never through a link. False at the first deletion that fails.
bool delete_listed(const cleanup_list& list);

// The whole clean-up in one step, only when the current directory is `updater_folder`, the
// folder that holds the updater: otherwise it queues "更新失败,请前往官网下载完整安装包" and deletes
// nothing. True when the walk finished; when it cannot list or delete everything it queues
// "软件正在运行，更新时请关闭软件" once and answers false.
bool clean_install_folder(const std::vector<std::string>& keep_list,
                          const std::filesystem::path& updater_folder, update_queues& queues);

}  // namespace update
