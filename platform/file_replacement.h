// Whole-file rewrites that end either complete or with the file exactly as it was: the new
// content goes to a temporary file in the same folder, which takes the file's permission bits,
// its owner and group where the process may set them, its extended attributes and, on NTFS, its
// creation time and Windows attributes, is flushed to the disk, checked, and then renamed over
// the file. The file's inode changes: other hard links
// keep the old content.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/open_file.h"

namespace platform {

// Opens an existing file to change its bytes where they are (O_RDWR, never created or cut), with
// O_NOATIME where the process may use it, so that a write that ends up not being made leaves the
// access time too as it was. A named pipe does not stall the open. errno tells why it failed.
open_file open_existing_for_writing(const std::string& path);

// What a replacement answers for a content its check turned down.
inline constexpr int replacement_check_failed = -1;

// Reads the whole of the regular file `path` (symbolic links followed) into `content`, after
// making sure that it may be written, so that a file that cannot be replaced is refused before
// any work. Answers 0 or the errno of the failed step (EINVAL for anything but a regular file).
int read_file_to_replace(const std::string& path, std::vector<unsigned char>& content);

// Replaces the content of the regular file `path` (symbolic links followed, the link itself is
// kept) with `content`. `check` is given the path of the written and flushed temporary file and
// must answer true for it to take the file's place. Answers 0, replacement_check_failed, or the
// errno of the failed step; on every failure the file is as it was.
int replace_file_content(const std::string& path, std::span<const unsigned char> content,
                         const std::function<bool(const std::string& written)>& check);

}  // namespace platform
