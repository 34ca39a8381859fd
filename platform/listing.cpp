#include "platform/listing.h"

#include <dirent.h>
#include <linux/magic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace platform {

namespace {

struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};
using dir_handle = std::unique_ptr<DIR, dir_closer>;

std::string join(std::string_view folder, const char* name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Local file systems whose listing gives each entry's own kind, and on which whether an entry can
// be examined depends only on the folder's search right. Elsewhere (network shares, FUSE) a link
// may be listed as a plain file, or one file fail to be examined: every entry is examined there.
bool listing_tells_kinds(int dir_fd) {
  struct statfs volume {};
  if (::fstatfs(dir_fd, &volume) != 0) return false;
  switch (volume.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

}  // namespace

// One folder being listed: its open listing, its full path and what is known of its entries.
struct folder_walk::open_folder {
  dir_handle dir;
  std::string path;
  bool kinds_told = false;
  bool examined_one = false;
};

folder_walk::folder_walk(std::string_view folder) {
  const std::string top(folder);
  const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  enter(fd, top, {st.st_dev, st.st_ino});
}

folder_walk::~folder_walk() = default;

// Takes ownership of `fd`, an open folder, and makes it the one being listed.
void folder_walk::enter(int fd, std::string path, folder_id id) {
  dir_handle dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return;
  }
  const bool kinds_told = listing_tells_kinds(dirfd(dir.get()));
  open_.push_back(open_folder{std::move(dir), std::move(path), kinds_told, false});
  chain_.push_back(id);
}

void folder_walk::leave() {
  open_.pop_back();
  chain_.pop_back();
}

bool folder_walk::next(std::size_t most, std::vector<std::string>& out) {
  const std::size_t limit = out.size() + most;
  while (!open_.empty() && out.size() < limit) {
    open_folder& folder = open_.back();
    const int dir_fd = dirfd(folder.dir.get());
    errno = 0;
    const dirent* entry = readdir(folder.dir.get());
    if (entry == nullptr) {  // the end, or a read error: either way this folder is done
      leave();
      continue;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;

    // The folder's own listing says which entries are plain files: at 100,000 photos, asking the
    // file system about each costs more than the whole rest of the walk. The first examined entry
    // shows that the folder can be searched.
    if (folder.kinds_told && folder.examined_one && entry->d_type == DT_REG) {
      out.push_back(join(folder.path, name));
      continue;
    }
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) {
      // A dangling link has no target to examine: it is not a folder, so it is listed like a
      // file, as a status query that follows links reports "not found" for it, not a failure.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) out.push_back(join(folder.path, name));
      else leave();  // an entry that cannot be examined ends this folder's walk
      continue;
    }
    folder.examined_one = true;
    if (!S_ISDIR(st.st_mode)) {
      out.push_back(join(folder.path, name));
      continue;
    }
    const folder_id id{st.st_dev, st.st_ino};
    if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) continue;
    const int sub_fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub_fd < 0) continue;  // an unreadable sub-folder contributes nothing
    enter(sub_fd, join(folder.path, name), id);
  }
  return !open_.empty();
}

std::vector<std::string> list_files_beneath(std::string_view folder) {
  std::vector<std::string> out;
  folder_walk walk(folder);
  while (walk.next(SIZE_MAX - out.size(), out)) {
  }
  return out;
}

}  // namespace platform
