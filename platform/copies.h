// Copies of single files that keep content, permission bits and last-write time, and leave the
// source's last-access time as it was.
#pragma once

#include <string>

namespace platform {

// What a copy does with a file that already holds the target's name.
enum class existing_target {
  replace,  // the copy takes its place
  keep,     // the copy is not made (80); the name is taken by one atomic step, so a file that
            // appears under it while the copy is written is kept as well
};

// Copies `source` to `target`. The copy is written to a temporary file beside the target and only
// then given the target's name, so an existing target is never left half written. A target that
// is the source itself (the same file, by any name) is refused with 32 and left untouched.
// Answers 0 or a Windows error number. A source that cannot be opened or is no regular file
// answers 2 or 3 when it is missing, else 110 (it cannot be opened: no right to read it, or a
// folder stands under its name), so that callers can tell it from a target folder that refuses
// the copy: 5 for access denied there, 112 for a full disk.
int copy_file_to(const std::string& source, const std::string& target,
                 existing_target existing = existing_target::replace);

}  // namespace platform
