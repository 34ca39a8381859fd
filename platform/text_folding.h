// Text as a file system that ignores letter case compares names.
#pragma once

#include <string>

namespace platform {

// `utf8` with Unicode case folding applied to its canonical decomposition. Folds at least as much
// as any file system that folds case (FAT, exFAT, ext4 with casefold, a Samba share), so two
// names it tells apart are apart on disk too. Text that is not valid UTF-8 is returned as it is.
std::string folded_text(const std::string& utf8);

}  // namespace platform
