// The hand-over between the updater's worker thread and its page: download percentages, message
// texts for the user and the flag that the package has arrived. The worker pushes; the page's
// timers take through the window's `getdata` and `getinfo`. One lock guards all three.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace update {

// The texts the update shows the user when it stops (UTF-8).
namespace texts {
inline constexpr const char* update_failed = "更新失败,请前往官网下载完整安装包";
inline constexpr const char* no_download_info = "获取下载信息错误，请检查网络连接";
inline constexpr const char* network_failed = "网络连接失败，请稍后再试";
inline constexpr const char* not_found = "错误代码：404 ";
inline constexpr const char* disk_too_small = "磁盘空间不足，本次更新大约需要";
inline constexpr const char* disk_full = "磁盘剩余空间不足，请清理磁盘后重新尝试";
inline constexpr const char* program_running = "软件正在运行，更新时请关闭软件";
}  // namespace texts

class update_queues {
 public:
  // Worker side.
  void push_percent(int percent);
  void push_message(std::string text);
  void set_download_finished();

  // Page side. The oldest percentage as decimal text, or "" when none is queued or the package
  // has arrived (the page then shows 100 on its own).
  std::string getdata();
  // The oldest message text, or "" when none is queued.
  std::string getinfo();

  // A copy of the percentages still queued, oldest first, without taking them.
  std::vector<int> queued_percents() const;

 private:
  mutable std::mutex queue_lock;
  std::deque<int> progress_queue;
  std::deque<std::string> message_queue;
  bool download_finished = false;
};

// The one pair of queues of the updater process, shared by its window and its worker.
update_queues& process_queues();

}  // namespace update
