// Files that the updater writes into the installation folder. A name is opened in a given folder
// and never through a link: whatever a link at that name points to stays untouched.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/open_file.h"

namespace update {

// Creates the file `name` inside the open folder `folder` (AT_FDCWD for the current directory)
// afresh, with `mode`, for writing. Whatever file or link stood at that name is removed first and
// never opened: a symbolic link is not followed, and a hard link to a file elsewhere keeps that
// file's content. A folder at that name, or a name that cannot be removed, is refused (empty
// result).
platform::open_file replace_file(int folder, const std::string& name, mode_t mode);

// Opens the regular file `name` inside `folder` for reading, not through a link.
platform::open_file open_regular_file(int folder, const std::string& name);

// Opens the folder `name` inside `folder`, not through a link.
platform::open_file open_folder(int folder, const std::string& name);

// Opens the folder at the relative `path` ("a/b"; "" for the current directory) element by
// element from the current directory, never through a link.
platform::open_file open_folder_path(const std::string& path);

// The names directly inside an open folder (AT_FDCWD: the current directory), in the order the
// file system lists them, "." and ".." left out; nullopt when the listing fails.
std::optional<std::vector<std::string>> folder_names(int folder);

// The rest of an open file's content, when it holds no more than `limit` bytes.
std::optional<std::string> read_whole(int fd, std::size_t limit);

// Removes `name` inside `folder`: a file or link itself, a folder with everything in it, never
// following a link. True when nothing of that name is left.
bool remove_tree(int folder, const std::string& name);

}  // namespace update
