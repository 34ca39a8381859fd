#include "update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/temporary_file.h"
#include "update/files.h"
#include "update/queues.h"
#include "update/release_address.h"
#include "update/worker.h"

namespace update {

namespace {

constexpr const char* package_name = "package.zip";

struct curl_cleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using curl_handle = std::unique_ptr<CURL, curl_cleanup>;

curl_handle new_transfer() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_handle(curl_easy_init());
}

// The options every transfer of the updater carries: the address, https only (also after a
// redirect), a verified peer, and limits that keep a dead server from holding the update forever.
bool set_common_options(CURL* handle, const std::string& address, const download_settings& settings) {
  if (!is_release_address(address)) return false;
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.max_redirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!settings.ca_file.empty())
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.stall_seconds) == CURLE_OK;
  // Time-outs by signal do not mix with the updater's other thread.
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  return ok;
}

// The package file as the transfer writes it, with the reason of a failed write.
struct package_output {
  int fd;
  int error = 0;
};

size_t write_to_fd(char* data, size_t size, size_t count, void* user) {
  auto& output = *static_cast<package_output*>(user);
  const size_t bytes = size * count;
  output.error = platform::write_whole(output.fd, data, bytes);
  return output.error == 0 ? bytes : 0;
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// The text for a disk that filled during the download, with the need reckoned as the pre-check
// reckons it: three times the package, as announced or else as far as it came.
std::string disk_full_text(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    length = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &length);
  }
  return std::string(texts::disk_too_small) + megabytes_text(static_cast<double>(length) * 3.0) + "MB";
}

// What the download's transfer-info callback looks after.
struct transfer_watch {
  download_progress progress;
  lowest_speed_watch speed;
};

int on_transfer_info(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<transfer_watch*>(user);
  watch.progress.on_download_progress(total, done);
  // Non-zero aborts the transfer, which then fails like any other.
  return watch.speed.too_slow(done, lowest_speed_watch::clock::now()) ? 1 : 0;
}

}  // namespace

std::optional<std::uintmax_t> available_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

std::optional<std::uintmax_t> available_files(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0 || info.f_files == 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.f_favail);
}

namespace {

// "update_ca_file" of the settings file, or "" when there is none to be read.
std::string ca_file_from_settings(const std::filesystem::path& updater_folder) {
  if (updater_folder.empty()) return {};
  std::ifstream in(updater_folder / "settings.json", std::ios::binary);
  if (!in) return {};
  const auto settings = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!settings.is_object()) return {};
  const auto entry = settings.find("update_ca_file");
  if (entry == settings.end() || !entry->is_string()) return {};
  const std::filesystem::path ca_file = entry->get<std::string>();
  if (ca_file.empty()) return {};
  return (updater_folder / ca_file).string();  // an absolute name stays as it is
}

}  // namespace

download_settings load_download_settings(const std::filesystem::path& updater_folder) {
  download_settings settings;
  const char* from_environment = std::getenv("LTQ_UPDATE_CA_FILE");
  settings.ca_file = from_environment && *from_environment ? from_environment
                                                           : ca_file_from_settings(updater_folder);
  return settings;
}

std::string megabytes_text(double bytes) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", bytes / 1048576.0);
  std::string result = text;
  const auto point = result.find('.');
  if (point != std::string::npos && point + 2 < result.size()) result.resize(point + 2);
  return result;
}

bool lowest_speed_watch::too_slow(std::int64_t done, clock::time_point now) {
  if (bytes_per_second_ <= 0 || window_ <= clock::duration::zero()) return false;
  if (!started_) {
    started_ = true;
    window_start_ = now;
    done_at_start_ = done;
    return false;
  }
  const auto elapsed = now - window_start_;
  if (elapsed < window_) return false;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (static_cast<double>(done - done_at_start_) < static_cast<double>(bytes_per_second_) * seconds) return true;
  window_start_ = now;
  done_at_start_ = done;
  return false;
}

int download_progress::on_download_progress(std::int64_t total, std::int64_t done) {
  if (total == 0) {
    // No size known yet: the first real percentage, 0 included, must count as a change.
    last_percent = INT_MIN;
    return 0;
  }
  const double exact = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  const int percent = exact > 100.0 ? 101 : exact < 0.0 ? -1 : static_cast<int>(exact);
  if (percent != last_percent) {
    if (percent >= 0 && percent <= 100) queues_.push_percent(percent);
    last_percent = percent;
  }
  return 0;
}

bool check_download(const std::string& address, update_queues& queues,
                    const download_settings& settings) {
  curl_handle handle = new_transfer();
  if (!handle) {
    queues.push_message(texts::no_download_info);
    return false;
  }
  if (!set_common_options(handle.get(), address, settings) ||
      curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L) != CURLE_OK ||
      curl_easy_perform(handle.get()) != CURLE_OK) {
    queues.push_message(texts::network_failed);
    return false;
  }
  long code = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code == 404) {
    queues.push_message(texts::not_found);
    return false;
  }
  if (code != 200) return true;  // the download itself is tried

  curl_off_t length = -1;
  if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  const double needed = static_cast<double>(length) * 3.0;
  // When the free space cannot be read the download goes ahead, as it does without a length.
  const auto available = settings.free_space(std::filesystem::path("."));
  if (available && needed > static_cast<double>(*available)) {
    queues.push_message(std::string(texts::disk_too_small) + megabytes_text(needed) + "MB");
    return false;
  }
  return true;
}

bool download_package(const std::string& address, worker_page& page, update_queues& queues,
                      const download_settings& settings) {
  if (!check_download(address, queues, settings)) return false;
  curl_handle handle = new_transfer();
  if (!handle) {
    queues.push_message(texts::network_failed);
    return false;
  }
  platform::open_file file = replace_file(AT_FDCWD, package_name, 0644);
  if (!file) {
    queues.push_message(texts::update_failed);
    return false;
  }
  package_output output{file.fd()};
  transfer_watch watch{download_progress(queues),
                       lowest_speed_watch(settings.lowest_speed_bytes_per_second, settings.lowest_speed_seconds)};
  const bool ok =
      set_common_options(handle.get(), address, settings) &&
      curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, write_to_fd) == CURLE_OK &&
      curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &output) == CURLE_OK &&
      curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, on_transfer_info) == CURLE_OK &&
      curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &watch) == CURLE_OK &&
      curl_easy_perform(handle.get()) == CURLE_OK;
  if (!ok) {
    queues.push_message(is_disk_full(output.error) ? disk_full_text(handle.get()) : texts::network_failed);
    return false;  // a partial package stays where it is
  }
  // A close that fails (a delayed write error) means the package did not arrive whole.
  if (!file.close()) {
    queues.push_message(is_disk_full(errno) ? disk_full_text(handle.get()) : texts::update_failed);
    return false;
  }
  queues.set_download_finished();
  page.update_progress(100);
  page.download_tips();
  return true;
}

}  // namespace update
