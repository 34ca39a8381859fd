// The unpacking planned whole before the clean-up deletes anything: each entry's final path, file
// or folder, laid against the installation folder as the clean-up will leave it (the keep list
// applied), every entry read through to its end, and the sizes against the free space. A package
// that cannot be unpacked whole is refused while the installation is still intact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/download.h"

namespace update {

enum class plan_fault {
  none,
  unreadable,       // not an archive minizip can walk to its last entry
  bad_name,         // does not decode, fit or stay inside, names a folder, or is no plain file
  name_too_long,    // an element longer than the file system takes once in UTF-8
  held_name,        // the running updater's file, the package, or beneath either or the keep list
  clash,            // a file where a folder must go, or a folder where a file must go
  through_kept,     // a path through a file or link that the clean-up keeps, or onto a kept link
                    // or a mounted folder
  damaged,          // data shorter or longer than recorded, or a wrong checksum
  too_large,        // the entries together need more than the free space
};

struct unpack_plan {
  plan_fault fault = plan_fault::none;
  std::string entry;             // the name of the entry refused, as far as it decoded
  std::uint64_t bytes_needed = 0;  // the entries' sizes in whole 4 KiB blocks (counted up to the refusal)
  bool ok() const { return fault == plan_fault::none; }
};

// Plans the unpacking of `package_file` (a relative name in the current directory, the
// installation folder) once the clean-up has run with `keep_list`. `own_file` is the running
// updater's relative path. Changes nothing on disk.
unpack_plan plan_unpacking(const std::string& package_file, const std::vector<std::string>& keep_list,
                           const std::string& own_file, const free_space_query& free_space);

// The one text the user is shown for a refused plan.
std::string refusal_text(const unpack_plan& plan);

}  // namespace update
