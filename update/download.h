// The update's first phase: ask the server about the release package, refuse when it is missing
// or the disk of the installation folder is too small, then download it into "package.zip" in the
// current directory while whole percentages go to the progress queue.
//
// Only https addresses are taken, the server's certificate is verified (against the system's CA
// store, or the CA file of the settings), redirects are followed to https addresses only and
// within a limit, and a transfer that stalls, or crawls below a lowest speed, is given up.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace update {

class update_queues;
class worker_page;

// Bytes available to the updater on the disk that holds `folder`; nullopt when it cannot be read.
using free_space_query = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
std::optional<std::uintmax_t> available_space(const std::filesystem::path& folder);
// Files (inodes) that can still be made there; nullopt when the file system does not count them.
std::optional<std::uintmax_t> available_files(const std::filesystem::path& folder);

struct download_settings {
  std::string ca_file;                 // PEM CA certificates; empty: the system's store
  long connect_timeout_seconds = 30;
  long stall_seconds = 60;             // under 1 byte per second for this long fails the transfer
  // A download that averages less than this over a whole window fails too: a server that sends
  // a few bytes a second never stalls, and would hold the update for days.
  long lowest_speed_bytes_per_second = 1024;
  long lowest_speed_seconds = 300;
  long max_redirects = 5;
  free_space_query free_space = available_space;
  free_space_query free_files = available_files;
};

// The defaults, with the CA file named by "update_ca_file" in the "settings.json" of
// `updater_folder` (a relative name counts from that folder), or by LTQ_UPDATE_CA_FILE, which wins
// when it is set. A missing or unreadable settings file leaves the system's store in use.
download_settings load_download_settings(const std::filesystem::path& updater_folder);

// The pre-check: true when the download may start; otherwise one text has been queued.
bool check_download(const std::string& address, update_queues& queues,
                    const download_settings& settings);

// Pre-check and download. True when "package.zip" has been received whole; then the progress
// page has been told 100 % and "下载完成". Every false has queued exactly one text.
bool download_package(const std::string& address, worker_page& page, update_queues& queues,
                      const download_settings& settings);

// The space need as the user reads it: megabytes with one decimal, cut (not rounded), "30.0".
std::string megabytes_text(double bytes);

// Turns the transfer's progress into whole percentages, each queued once as it changes.
class download_progress {
 public:
  explicit download_progress(update_queues& queues) : queues_(queues) {}
  // Always answers 0: progress never aborts the transfer.
  int on_download_progress(std::int64_t total, std::int64_t done);

 private:
  update_queues& queues_;
  int last_percent = -1;
};

// Watches a transfer's average speed over consecutive windows of `window_seconds`: too slow once a
// whole window brought fewer than `bytes_per_second` times its length in bytes. A limit or window
// of 0 watches nothing.
class lowest_speed_watch {
 public:
  using clock = std::chrono::steady_clock;
  lowest_speed_watch(long bytes_per_second, long window_seconds)
      : bytes_per_second_(bytes_per_second), window_(std::chrono::seconds(window_seconds)) {}
  // `done` bytes in all have arrived by `now`.
  bool too_slow(std::int64_t done, clock::time_point now);

 private:
  long bytes_per_second_;
  clock::duration window_;
  bool started_ = false;
  clock::time_point window_start_{};
  std::int64_t done_at_start_ = 0;
};

}  // namespace update
