#include "update/cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "update/files.h"
#include "update/queues.h"
#include "update/switch_record.h"

namespace update {

namespace {

// Whether the open folder `here` is the updater's folder. Compared through the descriptor that the
// walk then uses, so the folder checked is the folder cleaned.
bool is_updater_folder(int here, const std::filesystem::path& updater_folder) {
  if (updater_folder.empty()) return false;
  struct stat opened {};
  struct stat updater {};
  return fstat(here, &opened) == 0 && stat(updater_folder.c_str(), &updater) == 0 &&
         opened.st_dev == updater.st_dev && opened.st_ino == updater.st_ino;
}

bool has_attribute(const struct statx& info, std::uint64_t attribute) {
  return (info.stx_attributes_mask & attribute) && (info.stx_attributes & attribute);
}

bool forbids_change(const struct statx& info) {
  return has_attribute(info, STATX_ATTR_IMMUTABLE) || has_attribute(info, STATX_ATTR_APPEND);
}

// What decides whether names can be removed from one open folder.
struct folder_rights {
  bool writable = false;
  bool sticky = false;
  uid_t owner = 0;
};

folder_rights rights_in(int folder) {
  struct statx info {};
  folder_rights rights;
  if (statx(folder, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID, &info) != 0 || forbids_change(info))
    return rights;
  rights.writable = faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
  rights.sticky = (info.stx_mode & S_ISVTX) != 0;
  rights.owner = info.stx_uid;
  return rights;
}

// Whether unlink would remove the entry: the same rules the kernel applies, asked beforehand.
bool can_delete(const folder_rights& rights, const struct statx& entry) {
  if (!rights.writable || forbids_change(entry)) return false;
  const uid_t we = geteuid();
  return !rights.sticky || we == 0 || we == entry.stx_uid || we == rights.owner;
}

class cleanup_walk {
 public:
  cleanup_walk(const std::vector<std::string>& keep_list, const std::vector<std::string>& spared)
      : keep_set_(keep_list.begin(), keep_list.end()), spared_(spared.begin(), spared.end()) {
    spared_.insert(staging_record_name);
    spared_.insert(switch_record_name);
  }

  // The walk of one folder below the current directory, open as `folder`, whose relative path is
  // `relative` ("" for the current directory itself).
  bool list(int folder, const std::string& relative, cleanup_list& out) {
    struct stat here {};
    if (fstat(folder, &here) != 0) return false;
    const auto names = folder_names(folder);
    if (!names) return false;
    const folder_rights rights = rights_in(folder);
    std::size_t index = out.folders.size();
    bool listed = false;
    for (const auto& name : *names) {
      const std::string path = relative.empty() ? name : relative + "/" + name;
      // A kept folder is not entered; a staged name is the unpacking's, put in place after.
      if (keep_set_.count(path) || spared_.count(path)) continue;
      struct statx st {};
      if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_UID, &st) != 0)
        return false;
      if (S_ISDIR(st.stx_mode)) {
        if (is_mount_point(folder, name, here)) continue;  // folders stay; what is mounted there too
        const platform::open_file inner = open_folder(folder, name);
        if (!inner || !list(inner.fd(), path, out)) return false;
        continue;
      }
      if (!can_delete(rights, st)) return false;
      if (!listed) {
        index = out.folders.size();
        out.folders.push_back(relative);
        listed = true;
      }
      out.files.emplace_back(index, name);
    }
    return true;
  }

 private:
  std::set<std::string> keep_set_;
  std::unordered_set<std::string> spared_;
};

}  // namespace

bool is_mount_point(int folder, const std::string& name, const struct stat& parent) {
  struct statx info {};
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) return true;
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return true;
  return makedev(info.stx_dev_major, info.stx_dev_minor) != parent.st_dev;
}

bool can_replace(int folder, const std::string& name) {
  const folder_rights rights = rights_in(folder);
  struct statx st {};
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_UID, &st) != 0)
    return errno == ENOENT && rights.writable;
  return can_delete(rights, st);
}

bool current_directory_is(const std::filesystem::path& updater_folder) {
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return here && is_updater_folder(here.fd(), updater_folder);
}

std::optional<cleanup_list> list_cleanup(const std::vector<std::string>& keep_list,
                                         const std::vector<std::string>& spared) {
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  cleanup_list list;
  if (!here || !cleanup_walk(keep_list, spared).list(here.fd(), "", list)) return std::nullopt;
  return list;
}

bool delete_listed(const cleanup_list& list) {
  std::size_t open_index = list.folders.size();
  platform::open_file folder;
  for (const auto& [index, name] : list.files) {
    if (index != open_index) {
      folder = open_folder_path(list.folders[index]);
      open_index = index;
    }
    if (!folder || (unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT)) return false;
  }
  return true;
}

bool clean_install_folder(const std::vector<std::string>& keep_list,
                          const std::filesystem::path& updater_folder, update_queues& queues) {
  // The walk deletes nearly everything below the current directory; started anywhere but beside
  // the updater it would wipe a folder that is no installation.
  if (!current_directory_is(updater_folder)) {
    queues.push_message(texts::update_failed);
    return false;
  }
  const auto list = list_cleanup(keep_list);
  if (!list || !delete_listed(*list)) {
    queues.push_message(texts::program_running);
    return false;
  }
  return true;
}

}  // namespace update
