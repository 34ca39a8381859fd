// The volumes a run of writes has touched since they were last flushed, made durable together: one
// syncfs per volume at the end of the run instead of a flush per file. For writes that change
// bytes in place or set times, where the file is already whole and a crash in the middle of the
// run leaves each file either old or new; a write that replaces a file still flushes the new file
// itself before its rename. A volume served through FUSE (NTFS, exFAT, FAT drivers) is not taken:
// the kernel does not pass a syncfs on to such a driver, only a flush of a file, so each write
// there flushes its own file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/open_file.h"

namespace platform {

// Whether the file's volume is served by a FUSE driver (or cannot be told): such drivers hear
// only flushes of a file, and some have been seen to lose a write confirmed through its own
// descriptor.
bool is_served_through_fuse(int fd);

class unflushed_volumes {
 public:
  // Notes the volume of a file open for a write that is about to be made through it. The
  // descriptor is kept (a duplicate), so that a failure to write back what goes through it is
  // still told to the flush (the kernel tells a volume's write-back failures to the descriptors
  // opened before them). Answers false when it was not noted: the caller must flush itself.
  bool note(int fd);
  // The same for a file or folder whose times are about to be set by path: the volume is held by
  // the file itself, else its folder; where neither can be opened (a file its owner may not
  // read, in such a folder), the flush flushes every volume, without an answer of its own.
  // Answers false for a volume that is not taken: the caller must flush the file itself.
  bool note(const std::string& path);

  // Flushes each noted volume once, all of them even when one fails, and forgets them. Answers 0,
  // or the errno of the first flush that failed: what was written there may not be on the disk.
  int flush();

  bool empty() const { return volumes_.empty() && !every_volume_; }
  std::size_t size() const { return volumes_.size(); }

 private:
  bool holds(dev_t volume) const;

  struct volume {
    dev_t id;
    open_file held;
  };
  std::vector<volume> volumes_;
  bool every_volume_ = false;
};

}  // namespace platform
