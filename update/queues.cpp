/*
 * Each member holds queue_lock for its whole use of the shared state, so the worker's pushes and
 * the page's takes can run on different threads.
 */
#include "update/queues.h"

#include <utility>

namespace update {

void update_queues::push_percent(int percent) {
  std::lock_guard lock(queue_lock);
  progress_queue.push_back(percent);
}

void update_queues::push_message(std::string text) {
  std::lock_guard lock(queue_lock);
  message_queue.push_back(std::move(text));
}

void update_queues::set_download_finished() {
  std::lock_guard lock(queue_lock);
  download_finished = true;
}

// The number is turned into text after the lock is released. Once the download is finished, queued
// percentages stay queued and are never taken here.
std::string update_queues::getdata() {
  int percent = 0;
  {
    std::lock_guard lock(queue_lock);
    if (download_finished || progress_queue.empty()) return {};
    percent = progress_queue.front();
    progress_queue.pop_front();
  }
  return std::to_string(percent);
}

std::string update_queues::getinfo() {
  std::lock_guard lock(queue_lock);
  if (message_queue.empty()) return {};
  std::string text = std::move(message_queue.front());
  message_queue.pop_front();
  return text;
}

std::vector<int> update_queues::queued_percents() const {
  std::lock_guard lock(queue_lock);
  return {progress_queue.begin(), progress_queue.end()};
}

// A function-local static, made on the first call with thread-safe initialisation, and the same
// object for every caller.
update_queues& process_queues() {
  static update_queues queues;
  return queues;
}

}  // namespace update
