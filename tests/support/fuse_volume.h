// A small volume in an image file, mounted through its FUSE driver while the object lives, and
// mounted again on demand: NTFS through ntfs-3g, FAT through fusefat, exFAT through exfat-fuse
// (on a loop device, which it demands). The driver runs in the foreground as a child of the
// test, so that an unmount is complete, everything written out, once the child has ended: a
// test that mounts again reads what the volume stores, not what the driver remembers.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_quietly.h"

extern char** environ;

namespace test_support {

class fuse_volume {
 public:
  enum class kind { ntfs, fat, exfat };

  // Makes the image (16 MiB) and mounts it at `mount_point`, which is created. When that cannot
  // be done here, mounted() is false and why_not() says why, for the test's skip message.
  fuse_volume(kind type, const std::filesystem::path& image, const std::filesystem::path& mount_point)
      : type_(type), image_(image), mount_point_(mount_point) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "needs root and /dev/fuse";
      return;
    }
    std::filesystem::create_directories(mount_point);
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(image, 16 << 20);
    const std::vector<std::string> make =
        type == kind::ntfs  ? std::vector<std::string>{"mkntfs", "-F", "-q", "-Q", image.string()}
        : type == kind::fat ? std::vector<std::string>{"mkfs.vfat", image.string()}
                            : std::vector<std::string>{"mkfs.exfat", image.string()};
    if (run_quietly(make) != 0) {
      why_not_ = make[0] + " is not available";
      return;
    }
    if (type == kind::exfat) {
      device_ = output_of({"losetup", "--find", "--show", image.string()});
      if (device_.empty()) {
        why_not_ = "no loop device for exfat-fuse here";
        return;
      }
    }
    if (!mount()) why_not_ = "cannot mount through the FUSE driver here";
  }
  ~fuse_volume() {
    unmount();
    if (!device_.empty()) run_quietly({"losetup", "-d", device_});
  }
  fuse_volume(const fuse_volume&) = delete;
  fuse_volume& operator=(const fuse_volume&) = delete;

  bool mounted() const { return driver_ > 0; }
  const std::string& why_not() const { return why_not_; }

  // Unmounts, waits for the driver to finish writing, and mounts again; answers whether the
  // volume is mounted afterwards.
  bool remount() {
    unmount();
    return mount();
  }

 private:
  std::vector<std::string> driver_command() const {
    const std::string at = mount_point_.string();
    switch (type_) {
      case kind::ntfs: return {"ntfs-3g", "-o", "no_detach", image_.string(), at};
      case kind::fat: return {"fusefat", "-f", "-o", "rw+", image_.string(), at};
      case kind::exfat: return {"mount.exfat-fuse", "-d", device_, at};
    }
    return {};
  }

  bool mount() {
    const pid_t pid = test_support::spawn_quietly(driver_command());
    if (pid < 0) return false;
    // Mounted once the mount point is a FUSE volume; failed if the driver ends first.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      struct statfs volume {};
      if (::statfs(mount_point_.c_str(), &volume) == 0 && volume.f_type == FUSE_SUPER_MAGIC) {
        driver_ = pid;
        return true;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return false;
  }

  void unmount() {
    if (driver_ <= 0) return;
    if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    ::waitpid(driver_, nullptr, 0);
    driver_ = 0;
  }

  static std::string output_of(std::vector<std::string> argv) {
    std::string command;
    for (const auto& a : argv) command += "'" + a + "' ";
    std::string out;
    if (FILE* pipe = ::popen((command + "2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      if (::pclose(pipe) != 0) out.clear();
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  kind type_;
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string device_;
  pid_t driver_ = 0;
  std::string why_not_;
};

}  // namespace test_support
