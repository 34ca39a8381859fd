// `frame`: the main program's one window, with the native methods its page calls by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/window.h"

namespace main_window {

// The main screen's documents, packed at build time.
const engine::archive& main_archive();

class frame : public engine::page_caller {
 public:
  // Creates the window (caption bar, resizable, controls, main window), not shown yet.
  explicit frame(const engine::archive& docs = main_archive());
  ~frame() override;
  frame(const frame&) = delete;
  frame& operator=(const frame&) = delete;

  engine::window& window() { return *window_; }

  // page_caller, forwarded to the window: methods that call back into the page hold the frame,
  // which exists before its window does.
  engine::value call_page_function(const std::string& name, std::vector<engine::value> args) override;
  engine::value call_function(const engine::function_ref& fn, std::vector<engine::value> args) override;
  void release_function(const engine::function_ref& fn) override;
  platform::unflushed_volumes* written_volumes() override;

 private:
  engine::passport make_passport();

  // The screen's documents plus "user/settings.json": the settings the page itself needs (web
  // addresses, the customer-service account, the product serial), read at start from the program's
  // settings rather than packed into the documents.
  std::string page_settings_;
  engine::archive docs_;

  std::shared_ptr<engine::ui_poster> poster_;  // handed to request workers before the window exists
  std::unique_ptr<engine::window> window_;
};

// The settings file entry the page reads ("user/settings.json").
inline constexpr const char* page_settings_entry = "user/settings.json";
// Its member that tells the page whether the home folder's file system takes creation times.
inline constexpr const char* creation_time_settable_key = "creation_time_settable";

// The documents with "user/settings.json" holding `settings_json`, which must outlive the answer.
engine::archive with_page_settings(const engine::archive& docs, const std::string& settings_json);

// The start URL: "file://" + the current folder + "/ui/main_ui.htm" when that file exists,
// otherwise the packed start page.
std::string start_page_url();

}  // namespace main_window
