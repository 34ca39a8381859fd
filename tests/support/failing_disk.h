// A small ext4 volume whose disk can be made to fail its writes, for tests of what a flush that
// fails is reported as. The volume lies in a sparse image on a small tmpfs of its own, mounted
// through a loop device; once that tmpfs is filled, the disk can no longer take a block it never
// held (blocks of a page each), so the next commit of the volume's changes fails and so does its
// flush, while what was written stays readable from memory. The journal commits only when asked
// (a long commit interval) and no background work initialises the volume (its few inodes are
// made at once), so the failure shows at the flush a test makes, not at a moment of its own.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_quietly.h"

namespace test_support {

class failing_disk {
 public:
  // Makes both mounts below `root`; mounted() is false, and why_not() says why, where that cannot
  // be done here (it needs root, tmpfs and loop devices).
  explicit failing_disk(const std::filesystem::path& root) : backing_(root / "backing"), volume_(root / "volume") {
    if (::geteuid() != 0) {
      why_not_ = "needs root to mount";
      return;
    }
    std::filesystem::create_directories(backing_);
    std::filesystem::create_directories(volume_);
    if (::mount("tmpfs", backing_.c_str(), "tmpfs", 0, "size=8m") != 0) {
      why_not_ = "cannot mount a tmpfs";
      return;
    }
    backing_mounted_ = true;
    const std::string image = (backing_ / "disk.img").string();
    if (run_quietly({"truncate", "-s", "64M", image}) != 0 ||
        run_quietly({"mkfs.ext4", "-q", "-b", "4096", "-N", "256", "-E", "lazy_itable_init=0,lazy_journal_init=1", image}) != 0) {
      why_not_ = "cannot make an ext4 image (mkfs.ext4)";
      return;
    }
    if (run_quietly({"mount", "-o", "loop,commit=600", image, volume_.string()}) != 0) {
      why_not_ = "cannot mount the image through a loop device";
      return;
    }
    volume_mounted_ = true;
  }
  ~failing_disk() {
    // Detached should a web process still hold a file of it.
    if (volume_mounted_ && run_quietly({"umount", volume_.string()}) != 0) ::umount2(volume_.c_str(), MNT_DETACH);
    if (backing_mounted_) ::umount2(backing_.c_str(), MNT_DETACH);
  }
  failing_disk(const failing_disk&) = delete;
  failing_disk& operator=(const failing_disk&) = delete;

  bool mounted() const { return volume_mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& volume() const { return volume_; }

  // From now on the disk takes no block it has not held before: what is written stays in memory
  // and every flush of the volume fails. Call after the files a test needs are on the disk.
  void fail_writes() {
    // This volume alone: a sync of every volume from here would also commit another test's
    // failing volume at a moment of ours, and take the failure its own flush is meant to hear.
    const int held = ::open(volume_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0) {
      ::syncfs(held);
      ::close(held);
    }
    std::ofstream filler(backing_ / "filler", std::ios::binary);
    const std::vector<char> block(64 * 1024, 0);
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

 private:
  std::filesystem::path backing_, volume_;
  bool backing_mounted_ = false, volume_mounted_ = false;
  std::string why_not_;
};

}  // namespace test_support
