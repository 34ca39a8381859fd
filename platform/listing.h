// Every file beneath a folder, for adding a whole folder of photos to the file list.
#pragma once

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

}  // namespace platform
