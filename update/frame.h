// The updater's one window, `frame`: it shows the progress page, answers the page's polls from the
// hand-over queues, and carries the worker's page calls out on the UI thread, in order.
#pragma once

#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive.h"
#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"
#include "engine/window.h"
#include "update/worker.h"

namespace update {

class update_queues;

// The updater's pages and pictures, packed at build time from update/ui.
const engine::archive& ui_archive();

// The main program's file, started from the updater's own folder once the update succeeded.
inline constexpr const char* main_program_name = "朗拓时戳工坊";

// What the window's script methods do besides reading the queues.
struct frame_actions {
  std::function<void()> close;
  std::function<void()> start_caption_drag;
  std::function<void()> open_prog;
};

// The passport of `frame`: getdata, close, Fake_message, open_prog, getinfo, in that order.
engine::passport frame_passport(update_queues& queues, frame_actions actions);

// Starts `main_program_name` from `folder` by its absolute path, without a shell and without
// searching anywhere else, as the user who asked for the update (never as root for them); the
// child is reaped so none is left behind as a zombie. False when it could not be started
// (missing file, not executable, a user that cannot be told).
bool start_main_program(const std::filesystem::path& folder);

class frame final : public worker_page {
 public:
  // `docs` must outlive the frame. `own_folder` is the folder of the updater's own file, where
  // `open_prog` finds the main program.
  frame(const engine::archive& docs, update_queues& queues, std::filesystem::path own_folder);
  ~frame() override;
  frame(const frame&) = delete;
  frame& operator=(const frame&) = delete;

  // Loads the progress page and shows the window in its normal state. `when_ready` runs once, on
  // the UI thread, when the page can take the worker's page calls: a call into a page that has not
  // loaded yet goes nowhere, so the worker is started from there.
  void show_progress_page(std::function<void()> when_ready = {});

  engine::window& window() { return *window_; }

  // worker_page: each call is posted to the UI thread and returns at once. Entry names are not
  // posted one by one: the latest waits in one slot that the page shows at most once a frame,
  // and a later status line (done_tips, ...) takes the place of a name not yet shown.
  void update_progress(int percent) override;
  void download_tips() override;
  void ziping_tips() override;
  void zipname_display(const std::string& name) override;
  void done_tips() override;
  void load_success_page() override;

 private:
  // The pause between two names shown: one frame of a 60 Hz screen.
  static constexpr std::chrono::milliseconds name_interval{16};

  void post_page_call(std::string function, std::vector<engine::value> args);
  void start_caption_drag();
  // Runs on a thread of its own: hands the latest name to the UI thread, at most once an interval.
  void pace_names();
  // UI thread: shows the name in the slot, if one waits.
  void show_latest_name(engine::page_caller& page);
  void drop_waiting_name();

  std::filesystem::path own_folder_;
  std::unique_ptr<engine::window> window_;
  std::shared_ptr<engine::ui_poster> poster_;

  std::mutex name_lock_;
  std::condition_variable name_changed_;
  std::string latest_name_;
  bool name_waiting_ = false;   // latest_name_ is not shown yet
  bool name_posted_ = false;    // a refresh is on its way to the UI thread
  bool stopping_ = false;
  std::thread name_pacer_;      // last: started once everything it reads exists
};

}  // namespace update
