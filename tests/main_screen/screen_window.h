// The main program's window on the main screen, for UI tests that drive it as the user does: the
// real frame and its documents, started in a folder of its own with settings of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/test_driver.h"
#include "main/frame.h"

namespace test_support {

class screen_window : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before any folder is made; folder_ stays empty, so TearDown returns before it restores
    // the working folder or removes anything.
    if (!engine::test_driver::init()) GTEST_SKIP() << "no display";
    char pattern[] = "/tmp/ltq-screen-XXXXXX";
    folder_ = mkdtemp(pattern);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    // The settings are written and named by LTQ_SETTINGS before the frame is built, so anything
    // the frame reads at start can find them.
    std::ofstream(folder_ / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
    setenv("LTQ_SETTINGS", (folder_ / "settings.json").c_str(), 1);
    frame_ = std::make_unique<main_window::frame>();
    frame_->window().load(main_window::start_page_url());
    frame_->window().show();
    ASSERT_TRUE(engine::test_driver::wait_for_load(window()));
    // Waits until the page's script has defined the cpp object and built its controls, including a
    // current tab label.
    ASSERT_TRUE(wait("typeof cpp === 'object' && document.getElementById('vselect_1') !== null &&"
                     " document.querySelector('#tabs label.current') !== null"));
    ASSERT_TRUE(engine::test_driver::wait_for_shown(window()));
  }
  void TearDown() override {
    // Handlers are cleared before the frame that owns the window is destroyed.
    engine::test_driver::clear_window_handlers();
    frame_.reset();
    if (folder_.empty()) return;
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
    unsetenv("LTQ_SETTINGS");
  }


 public:
  engine::window& window() { return frame_->window(); }
  engine::value run(const std::string& script) { return engine::test_driver::run_script(window(), script); }
  std::string text(const std::string& script) {
    const engine::value v = run(script);
    // Text results come back as they are; any other value comes back as its text form in angle
    // brackets, so a test comparing with a string sees a result that is not a string plainly.
    return v.is_string() ? v.get_string() : "<" + v.to_text() + ">";
  }
  bool wait(const std::string& condition) { return engine::test_driver::wait_until(window(), condition); }

 protected:
  std::filesystem::path folder_, previous_;
  std::unique_ptr<main_window::frame> frame_;
};

}  // namespace test_support
