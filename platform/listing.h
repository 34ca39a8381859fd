// Every file beneath a folder, for adding a whole folder of photos to the file list.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Lists the full path of every file beneath `folder`, at any depth, depth-first: a sub-folder's
// files stand where the sub-folder is met in its parent's enumeration, in the file system's own
// order (nothing is sorted). Links are followed, so a link to a folder is walked like a folder,
// but a link back into a folder that is already being walked is not entered again. Folders
// themselves are never listed. Each path is `folder` exactly as passed, then "/" unless it already
// ends with one, then the entry's name. A folder that cannot be opened or read, or an entry that
// cannot be examined, ends that folder's walk and keeps what was collected; the walk of the folder
// above goes on. Never fails: a missing path, a file or an empty path lists nothing. On local file
// systems (ext2/3/4, XFS, Btrfs, F2FS, tmpfs) an entry that the folder's listing calls a plain file
// is taken as one without being examined, once an entry of that folder could be examined.
std::vector<std::string> list_files_beneath(std::string_view folder);

// The same walk, in the same order, given out in pieces: for a page that adds the files of a large
// tree while it keeps painting. The listings of the folders on the way down stay open until the
// walk has left them or the object goes.
class folder_walk {
 public:
  explicit folder_walk(std::string_view folder);
  ~folder_walk();
  folder_walk(const folder_walk&) = delete;
  folder_walk& operator=(const folder_walk&) = delete;

  // Appends up to `most` further paths to `out`. False once the walk has ended: nothing more
  // will come (a piece may still have been appended).
  bool next(std::size_t most, std::vector<std::string>& out);

 private:
  // A folder's identity: the same folder reached through a link has the same pair. A link that
  // leads to a folder on the way down would make the walk go round for ever.
  struct folder_id {
    dev_t device;
    ino_t inode;
    bool operator==(const folder_id&) const = default;
  };
  struct open_folder;
  void enter(int fd, std::string path, folder_id id);
  void leave();

  std::vector<open_folder> open_;  // from the top down to the folder being listed
  std::vector<folder_id> chain_;   // their identities
};

}  // namespace platform
