// The update's clean-up: every file beneath the installation folder (the current directory) is
// deleted unless the keep list names it or a folder above it. Folders stay; links are deleted as
// links and never followed; a folder that another volume is mounted on is not entered.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace update {

class update_queues;

// Whether the current directory is `updater_folder` (the same folder, by whatever path).
bool current_directory_is(const std::filesystem::path& updater_folder);

// Runs only when the current directory is `updater_folder`, the folder that holds the updater:
// otherwise it queues "更新失败,请前往官网下载完整安装包" and deletes nothing. True when the walk
// finished; after the first failed deletion or listing it queues "软件正在运行，更新时请关闭软件"
// once and answers false (what was deleted before stays deleted).
bool clean_install_folder(const std::vector<std::string>& keep_list,
                          const std::filesystem::path& updater_folder, update_queues& queues);

// Whether the folder `name` inside the open folder `folder`, whose own status is `parent`, has
// another file system (or another folder, bound there) mounted on it. The walk does not enter
// such a folder: it belongs to that volume, not to the installation.
bool is_mount_point(int folder, const std::string& name, const struct stat& parent);

// The walk of one folder below the current directory, open as `folder`, whose relative path is
// `relative` ("" for the current directory itself). Queues nothing.
bool clean_subfolder(const std::set<std::string>& keep_set, int folder, const std::string& relative);

}  // namespace update
