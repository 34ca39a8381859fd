#include "platform/listing.h"

#include <dirent.h>
#include <linux/magic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace platform {

namespace {

struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};
using dir_handle = std::unique_ptr<DIR, dir_closer>;

// A folder's identity: the same folder reached through a link has the same pair.
struct folder_id {
  dev_t device;
  ino_t inode;
  bool operator==(const folder_id&) const = default;
};

// The folders from the top of the walk down to the one being listed; a link that leads to one of
// them would make the walk go round for ever.
using folder_chain = std::vector<folder_id>;

bool in_chain(const folder_chain& chain, const folder_id& id) {
  for (const auto& f : chain)
    if (f == id) return true;
  return false;
}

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

// Takes ownership of `fd`, an open folder, and lists it into `out`.
void walk(int fd, const std::string& folder, folder_chain& chain, std::vector<std::string>& out) {
  dir_handle dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return;
  }
  const int dir_fd = dirfd(dir.get());
  const bool kinds_told = listing_tells_kinds(dir_fd);
  bool examined_one = false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) return;  // the end, or a read error: either way this folder is done
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;

    // The folder's own listing says which entries are plain files: at 100,000 photos, asking the
    // file system about each costs more than the whole rest of the walk. The first examined entry
    // shows that the folder can be searched.
    if (kinds_told && examined_one && entry->d_type == DT_REG) {
      out.push_back(join(folder, name));
      continue;
    }
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) {
      // A dangling link has no target to examine: it is not a folder, so it is listed like a
      // file, as a status query that follows links reports "not found" for it, not a failure.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
        out.push_back(join(folder, name));
        continue;
      }
      return;
    }
    examined_one = true;
    if (!S_ISDIR(st.st_mode)) {
      out.push_back(join(folder, name));
      continue;
    }
    const folder_id id{st.st_dev, st.st_ino};
    if (in_chain(chain, id)) continue;
    const int sub_fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub_fd < 0) continue;  // an unreadable sub-folder contributes nothing
    chain.push_back(id);
    walk(sub_fd, join(folder, name), chain, out);
    chain.pop_back();
  }
}

}  // namespace

std::vector<std::string> list_files_beneath(std::string_view folder) {
  std::vector<std::string> out;
  const std::string top(folder);
  const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return out;
  }
  folder_chain chain{{st.st_dev, st.st_ino}};
  walk(fd, top, chain, out);
  return out;
}

}  // namespace platform
