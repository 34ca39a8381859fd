// Copies of single files that keep content, permission bits and last-write time, and leave the
// source's last-access time as it was.
#pragma once

#include <string>

namespace platform {

// Copies `source` to `target`, replacing a file of that name. The copy is written to a temporary
// file beside the target and renamed over it, so an existing target is never left half written.
// A target that is the source itself (the same file, by any name) is refused with 32 and left
// untouched. Answers 0 or a Windows error number: 2 or 3 for a missing source, 5 for access
// denied, 112 for a full disk.
int copy_file_to(const std::string& source, const std::string& target);

}  // namespace platform
