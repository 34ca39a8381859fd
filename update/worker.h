// The updater's worker: downloads the release package, reads its keep list, clears the
// installation folder (the current directory) and unpacks the package into it, telling the page
// what happens on the way. It stops at the first phase that fails; the reason reaches the user as
// a text in the message queue.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "update/download.h"

namespace update {

class update_queues;

// What the worker asks of the shown page. The window carries each call out on the UI thread, in
// the order made, and returns at once: the worker never waits for the page.
class worker_page {
 public:
  virtual ~worker_page() = default;
  virtual void update_progress(int percent) = 0;                // `updateProgress`
  virtual void download_tips() = 0;                             // "下载完成"
  virtual void ziping_tips() = 0;                               // "正在解压......"
  virtual void zipname_display(const std::string& name) = 0;    // "正在解压:" + name
  virtual void done_tips() = 0;                                 // "解压完成"
  virtual void load_success_page() = 0;                         // "this://app/success.htm"
};

// The running program's file (/proc/self/exe), whatever name it was started by, or empty when it
// cannot be read.
std::filesystem::path own_program_file();

// The folder of own_program_file(), or empty.
std::filesystem::path own_program_folder();

struct worker_settings {
  // The folder that holds the updater's own file: the installation folder is cleared only when
  // the current directory is this folder. Its settings file names the CA of the downloads.
  std::filesystem::path updater_folder = own_program_folder();
  download_settings download = load_download_settings(updater_folder);
  // The download address of the update, kept in the switch record so that the main program can
  // start the updater again to finish a switch that a kill interrupted.
  std::string address;
  // Runs before each change of the switch (tests stop there).
  std::function<void()> before_switch_change;
};

// The body of the worker thread. `keep_list` is the worker's own copy (see initial_keep_list).
// Before anything else, a switch that an earlier run began is finished (then the success page is
// shown and nothing downloaded), or what an earlier run left staged (killed before its switch) is
// removed.
void update_worker(worker_page& page, update_queues& queues, std::string address,
                   std::vector<std::string> keep_list, const worker_settings& settings);

// Everything after the download, with "package.zip" in the current directory: the keep list, the
// plan, the unpacking into staged files, and only then the clean-up and the switch that puts the
// staged files in place (committed by its record first, renames before deletions). A failure before the switch leaves the installation as it was (the
// package and the keep list's file removed), with one text queued. True when the update is in
// place.
bool install_package(worker_page& page, update_queues& queues, std::vector<std::string> keep_list,
                     const worker_settings& settings);

// Removes a file or a link (never followed) of that name if one exists; a folder stays. Answers
// false when something stayed.
bool delete_if_exists(const std::filesystem::path& name);

}  // namespace update
