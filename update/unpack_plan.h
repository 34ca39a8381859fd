// The unpacking planned whole before anything is written: each entry's final path, file or
// folder, laid against the installation folder as the clean-up will leave it (the keep list
// applied) and against the entries before it, compared as the folder compares names (some fold
// letter case), the entries' places in the archive, and the blocks and files they need against
// what the disk has free. Reads no entry's data.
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
  overlapping,      // two entries share bytes of the archive
  damaged,          // data shorter or longer than recorded, or a wrong checksum (found unpacking)
  too_large,        // the entries together need more than the free space
  too_many_files,   // the entries' files and new folders need more than the free inodes
};

struct unpack_plan {
  plan_fault fault = plan_fault::none;
  std::string entry;               // the name of the entry refused, as far as it decoded
  std::uint64_t bytes_needed = 0;  // the entries' sizes in whole 4 KiB blocks, new folders included
  std::uint64_t files_needed = 0;  // inodes: one per file written and per new folder
  bool folds_case = false;         // the installation folder finds "A" under "a"
  // Each entry's path, "/" between its elements, spelt as the first entry that named each of its
  // folders spelt it (on a folder that folds case, "Docs/a" and "docs/b" share one new folder).
  std::vector<std::string> targets;
  bool ok() const { return fault == plan_fault::none; }
};

// Plans the unpacking of `package_file` (a relative name in the current directory, the
// installation folder) once the clean-up has run with `keep_list`. `own_file` is the running
// updater's relative path. Changes nothing on disk but for a probe file, created and removed at
// once, that tells whether the folder folds case.
unpack_plan plan_unpacking(const std::string& package_file, const std::vector<std::string>& keep_list,
                           const std::string& own_file, const free_space_query& free_space,
                           const free_space_query& free_files = available_files);

// The one text the user is shown for a refused plan.
std::string refusal_text(const unpack_plan& plan);

// Whether the open folder looks names up regardless of letter case (FAT, exFAT, a Samba share,
// ext4 with casefold): a probe file made under a name in small letters is looked for in capitals.
bool folder_folds_case(int folder);

// `text` as a folder that folds case compares it (platform::folded_text).
std::string folded_name(const std::string& text);

}  // namespace update
