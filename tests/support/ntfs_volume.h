// A small NTFS volume in an image file, mounted through ntfs-3g while the object lives: the one
// kind of volume on these machines whose creation times can be set.
#pragma once

#include <filesystem>

#include "tests/support/fuse_volume.h"

namespace test_support {

class ntfs_volume : public fuse_volume {
 public:
  // Makes the image and mounts it at `mount_point`, which is created. When that cannot be done
  // here, mounted() is false and why_not() says why, for the test's skip message.
  ntfs_volume(const std::filesystem::path& image, const std::filesystem::path& mount_point)
      : fuse_volume(kind::ntfs, image, mount_point) {}
};

}  // namespace test_support
