// A small NTFS volume in an image file, mounted through ntfs-3g while the object lives: the one
// kind of volume on these machines whose creation times can be set.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_quietly.h"

namespace test_support {

class ntfs_volume {
 public:
  // Makes the image (8 MiB) and mounts it at `mount_point`, which is created. When that cannot be
  // done here, mounted() is false and why_not() says why, for the test's skip message.
  ntfs_volume(const std::filesystem::path& image, const std::filesystem::path& mount_point) : mount_point_(mount_point) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "needs root and /dev/fuse";
      return;
    }
    std::filesystem::create_directories(mount_point);
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(image, 8 << 20);
    if (run_quietly({"mkntfs", "-F", "-q", "-Q", image.string()}) != 0) {
      why_not_ = "mkntfs (ntfs-3g) is not available";
      return;
    }
    if (run_quietly({"ntfs-3g", image.string(), mount_point.string()}) != 0) {
      why_not_ = "cannot mount through ntfs-3g here";
      return;
    }
    mounted_ = true;
  }
  ~ntfs_volume() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  ntfs_volume(const ntfs_volume&) = delete;
  ntfs_volume& operator=(const ntfs_volume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace test_support
