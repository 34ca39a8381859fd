// The updater's one window, `frame`: it shows the progress page, answers the page's polls from the
// hand-over queues, and carries the worker's page calls out on the UI thread, in order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

  // worker_page: each call is posted to the UI thread and returns at once.
  void update_progress(int percent) override;
  void download_tips() override;
  void ziping_tips() override;
  void zipname_display(const std::string& name) override;
  void done_tips() override;
  void load_success_page() override;

 private:
  void post_page_call(std::string function, std::vector<engine::value> args);
  void start_caption_drag();

  std::filesystem::path own_folder_;
  std::unique_ptr<engine::window> window_;
  std::shared_ptr<engine::ui_poster> poster_;
};

}  // namespace update
