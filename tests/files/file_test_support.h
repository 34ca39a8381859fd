// Small fixtures for the file-method tests: a temporary folder, a fixed time zone, a stand-in for
// the page's script functions, photo fixtures built from bytes, and child processes that run with
// less privilege or tighter limits than the test itself.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/page_calls.h"
#include "engine/value.h"

#include "tests/support/minimal_jpeg.h"
#include "tests/support/run_quietly.h"

namespace file_tests {

namespace fs = std::filesystem;

// A zone with daylight time (rules in the string itself, so no zone database is needed).
inline constexpr const char* zone_with_daylight_time = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* zone_plus_8 = "CST-8";

inline void use_time_zone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// A fresh folder under the system's temporary folder, removed with everything in it. Others may
// pass through it (0755), so that tests running as another user reach what they are given.
class temp_folder {
 public:
  temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "ltq-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::permissions(path_, fs::perms(0755));
  }
  ~temp_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A small volume of its own, mounted for as long as the object lives: a tmpfs, or an ext4 file
// system in an image file. Mounting needs root; `why_not_mounted()` says what was missing.
class scratch_volume {
 public:
  enum class kind { tmpfs, ext4 };

  scratch_volume(kind type, const std::string& options) {
    fs::create_directory(mount_point_);
    if (::geteuid() != 0) {
      why_not_ = "mounting a volume of its own needs root";
      return;
    }
    if (type == kind::tmpfs) {
      if (::mount("scratch", mount_point_.c_str(), "tmpfs", 0, ("size=8m," + options).c_str()) == 0) mounted_ = true;
      else why_not_ = "cannot mount a tmpfs here";
      return;
    }
    // 256-byte inodes carry the extra time bits: times from 1901-12-13 to 2446-05-10 UTC.
    const std::string image = holder_ / "volume.img";
    if (test_support::run_quietly({"mkfs.ext4", "-q", "-F", "-I", "256", image, "8M"}) != 0) {
      why_not_ = "mkfs.ext4 (e2fsprogs) is not available";
      return;
    }
    if (test_support::run_quietly({"mount", "-o", "loop," + options, image, mount_point_}) == 0) mounted_ = true;
    else why_not_ = "cannot mount an ext4 image through a loop device here";
  }
  ~scratch_volume() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  scratch_volume(const scratch_volume&) = delete;
  scratch_volume& operator=(const scratch_volume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not_mounted() const { return why_not_; }
  std::string operator/(const std::string& name) const { return mount_point_ + "/" + name; }

 private:
  temp_folder holder_;
  std::string mount_point_ = holder_ / "volume";
  bool mounted_ = false;
  std::string why_not_;
};

// The names in `folder` that start with a dot: what a copy or a rewrite may have left behind.
inline std::vector<std::string> dot_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().starts_with(".")) names.push_back(item.path().filename().string());
  return names;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using test_support::minimal_jpeg;

// A complete 1x1 PNG.
inline std::string minimal_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0xb5, 0x1c, 0x0c, 0x02, 0x00,
      0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0x00, 0x00, 0x00, 0x06, 0x00,
      0x02, 0x30, 0x81, 0xd0, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A JPEG that starts well and breaks off inside an EXIF segment that claims more than there is.
inline std::string damaged_jpeg() {
  return std::string("\xFF\xD8\xFF\xE1\x7F\xF0" "Exif\0\0" "II*\0\x08\0\0\0\x40\x00", 22) + std::string(40, '\x55');
}

// Stands in for the page: answers its script functions from the table, or throws a script error
// for names in `failing`. make_exif_timestring, unless given in the table, formats a node the way
// the page does.
class fake_page : public engine::page_caller {
 public:
  std::map<std::string, engine::value> answers;
  std::map<std::string, std::string> failing;
  std::vector<std::pair<std::string, std::vector<engine::value>>> calls;

  engine::value call_page_function(const std::string& name, std::vector<engine::value> args) override {
    calls.emplace_back(name, args);
    if (auto f = failing.find(name); f != failing.end()) throw engine::script_error(f->second);
    if (auto a = answers.find(name); a != answers.end()) return a->second;
    if (name == "make_exif_timestring") return make_exif_timestring(args.empty() ? engine::value() : args[0]);
    throw engine::script_error(name + " is not defined");
  }
  engine::value call_function(const engine::function_ref&, std::vector<engine::value>) override { return {}; }
  void release_function(const engine::function_ref&) override {}

  static engine::value make_exif_timestring(const engine::value& node) {
    if (node.is_string() && node.get_string().empty()) return engine::value("");
    const auto field = [&](const char* key, int width) {
      std::string text = std::to_string(engine::read_int(node, key));
      return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
    };
    return engine::value(field("year", 4) + ":" + field("month", 2) + ":" + field("day", 2) + " " +
                         field("hour", 2) + ":" + field("min", 2) + ":" + field("sec", 2));
  }
};

inline engine::value node(int year, int month, int day, int hour, int minute, int second) {
  return engine::value(engine::map_entries{{"year", year}, {"month", month}, {"day", day},
                                           {"hour", hour}, {"min", minute}, {"sec", second}});
}

// Runs `work` in a child process and answers its exit status (0-255), or -1 when the child did
// not exit normally. `work` answers the status.
inline int run_in_child(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int status = 255;
    try {
      status = work();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The status a child answers when it cannot set up what the test needs.
inline constexpr int child_cannot_prepare = 254;

// Runs `work` as an unprivileged user: as root, the child becomes "nobody" (65534) first.
inline int run_unprivileged(const std::function<int()>& work) {
  return run_in_child([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return child_cannot_prepare;
    return work();
  });
}

}  // namespace file_tests
