// Fixtures for the updater's worker tests: temporary installation folders entered as the current
// directory, their exact tree, zip packages built with minizip, undeletable files, and a page that
// records what the worker asked of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "update/queues.h"
#include "update/worker.h"

namespace update_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes `folder` the current directory until the end of the scope.
class current_directory {
 public:
  explicit current_directory(const fs::path& folder);
  ~current_directory();
  current_directory(const current_directory&) = delete;
  current_directory& operator=(const current_directory&) = delete;

 private:
  fs::path previous_;
};

// A file that cannot be deleted or written, even by root, until the end of the scope.
class locked_file {
 public:
  explicit locked_file(fs::path file);
  ~locked_file();
  locked_file(const locked_file&) = delete;
  locked_file& operator=(const locked_file&) = delete;
  bool locked() const { return locked_; }

 private:
  fs::path file_;
  bool locked_ = false;
};

// A file system mounted on a folder (tmpfs here), or another folder bound there, until the end
// of the scope. Needs the right to mount; `mounted()` says whether it worked.
class mount_point {
 public:
  // `options` of the tmpfs, such as "size=1m,nr_inodes=64".
  mount_point(const fs::path& source, const fs::path& target, const std::string& options = {});
  ~mount_point();
  mount_point(const mount_point&) = delete;
  mount_point& operator=(const mount_point&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

// A FAT volume made afresh in an image file and mounted through fusefat on `target` until the end
// of the scope: a folder that finds "A" under "a", as a USB stick does. `mounted()` says whether
// the tools and the right to mount were there.
class fat_volume {
 public:
  fat_volume(const fs::path& image, const fs::path& target);
  ~fat_volume();
  fat_volume(const fat_volume&) = delete;
  fat_volume& operator=(const fat_volume&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

void write_file(const fs::path& file, const std::string& content);
std::string read_file(const fs::path& file);

// Every entry below `folder`, relative and sorted: "name" for a file, "name/" for a folder,
// "name -> target" for a link.
std::vector<std::string> tree_of(const fs::path& folder);

struct zip_entry {
  std::string name;       // the stored bytes
  std::string content;
  bool utf8_flag = false;
  bool stored = false;    // no compression, so that the content lies in the archive as it is
  unsigned unix_mode = 0; // recorded as made on Unix when not 0; a regular file unless it holds a type
  std::uint32_t zeros = 0; // when not 0: the content is this many zero bytes, deflated (not stored)
};

// Writes a zip archive of `entries`, in order.
void write_zip(const fs::path& file, const std::vector<zip_entry>& entries);

// Changes the uncompressed size that the archive records for the (small, not Zip64) entry `name`,
// in its local header and in the central directory, leaving its data as it is.
void misstate_size(const fs::path& file, const std::string& name, std::uint32_t size);

// A package of `first` (stored) and then one entry of `zeros` zero bytes, deflated, under the first
// of `names`, whose central directory holds a record for each of `names` (all of one length),
// every one pointing at that same local header and data.
void write_overlapping_zip(const fs::path& file, const zip_entry& first, const std::vector<std::string>& names,
                           std::uint32_t zeros);

// Every entry below `folder` as tree_of() gives it, each file followed by " = " and its content
// (or its size when it is larger than 1 MiB): what must not change when an update is refused.
std::vector<std::string> contents_of(const fs::path& folder);

// Flips a byte of `needle` (stored content) inside an archive, leaving its checksum wrong.
void damage_content(const fs::path& file, const std::string& needle);

// A helper program in a process of its own, stepped line by line: it writes a line where it waits
// and goes on at one byte on its standard input. Killed at the end of the scope if still running.
class stepped_child {
 public:
  explicit stepped_child(std::vector<std::string> argv);
  ~stepped_child();
  stepped_child(const stepped_child&) = delete;
  stepped_child& operator=(const stepped_child&) = delete;

  // The next line it wrote; "" at its end.
  std::string next_line();
  void go_on();
  void kill_now();
  // Lets it run to its end, going on after each line that starts with `waiting_prefix`; the lines
  // it wrote after this point.
  std::vector<std::string> run_to_end(const std::string& waiting_prefix);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::FILE* from_child_ = nullptr;
};

// An installation with old files to replace, delete and keep ("config/user.ini", "data"), and in
// it "package.zip", the package of its update, whose switch has more than ten changes.
void make_installation_with_package(const fs::path& folder);

// Runs a switch child (its `argv`) to its `stop_at`-th change of the switch and kills it there;
// false when it ended before.
bool kill_at_switch_change(std::vector<std::string> argv, int stop_at);

// Takes every queued message, oldest first.
std::vector<std::string> drain_messages(update::update_queues& queues);

// A page that ignores every call.
class silent_page final : public update::worker_page {
 public:
  void update_progress(int) override {}
  void download_tips() override {}
  void ziping_tips() override {}
  void zipname_display(const std::string&) override {}
  void done_tips() override {}
  void load_success_page() override {}
};

// A page that records the calls, in order: "update_progress 100", "download_tips",
// "zipname_display NAME", ...
class recording_page : public update::worker_page {
 public:
  std::vector<std::string> calls;
  void update_progress(int percent) override { calls.push_back("update_progress " + std::to_string(percent)); }
  void download_tips() override { calls.push_back("download_tips"); }
  void ziping_tips() override { calls.push_back("ziping_tips"); }
  void zipname_display(const std::string& name) override { calls.push_back("zipname_display " + name); }
  void done_tips() override { calls.push_back("done_tips"); }
  void load_success_page() override { calls.push_back("load_success_page"); }
};

}  // namespace update_test
