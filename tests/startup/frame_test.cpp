// The main window class in a real window: its passport as the page sees it, and the profile.
#include "main/frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/test_driver.h"
#include "main/frame_methods.h"
#include "service/profile.h"

namespace fs = std::filesystem;
namespace driver = engine::test_driver;

namespace {

class frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when the test driver cannot start, as on a host without a display; folder_ then stays
    // empty, so TearDown returns at once.
    if (!driver::init()) GTEST_SKIP() << "needs a display";
    char pattern[] = "/tmp/ltq-frame-XXXXXX";
    folder_ = mkdtemp(pattern);
    previous_ = fs::current_path();
    // The temp folder becomes the current folder, so start_page_url finds ui/main_ui.htm here and
    // profile files written by a relative name land in it.
    fs::current_path(folder_);
    std::ofstream(folder_ / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
    // The final 1 makes setenv overwrite any LTQ_SETTINGS already in the environment, so the frame
    // reads this file.
    setenv("LTQ_SETTINGS", (folder_ / "settings.json").c_str(), 1);
    fs::create_directories(folder_ / "ui");
    std::ofstream(folder_ / "ui" / "main_ui.htm") << "<html><body>override</body></html>";
  }
  void TearDown() override {
    if (folder_.empty()) return;
    // The old current folder is restored before the tree is removed, so no later test runs inside
    // a deleted folder.
    fs::current_path(previous_);
    fs::remove_all(folder_);
    unsetenv("LTQ_SETTINGS");
  }

  // A new frame is built on each call, so a second call in the same test sees files written after
  // the first; the answer is the JSON text of the profile.
  engine::value profile_seen_by_page() {
    main_window::frame f;
    f.window().load(main_window::start_page_url());
    EXPECT_TRUE(driver::wait_for_load(f.window()));
    return driver::run_script(f.window(), "JSON.stringify(Window.this.frame.get_dist_profile())");
  }

  fs::path folder_, previous_;
};

}  // namespace

TEST_F(frame, start_page_comes_from_the_current_folder_when_there) {
  EXPECT_EQ(main_window::start_page_url(), "file://" + (folder_ / "ui" / "main_ui.htm").string());
  fs::remove(folder_ / "ui" / "main_ui.htm");
  EXPECT_EQ(main_window::start_page_url(), "this://app/main_ui.htm");
}

TEST_F(frame, page_sees_every_method_of_the_passport) {
  main_window::frame f;
  f.window().load(main_window::start_page_url());
  ASSERT_TRUE(driver::wait_for_load(f.window()));
  // The script answers the names, comma-joined, that are not functions on the frame object, so an
  // empty string means all 23 listed methods are there.
  const engine::value names = driver::run_script(
      f.window(),
      "['api_request','launch_exec','launch_exec2','get_wechat_path','app_version','get_dist_profile',"
      "'get_file_time','get_exif_time','change_file_time','get_files_from_folder','open_folder_by_filepath',"
      "'open_folder_by_folderpath','folder_dialog','file_dialog','on_drop_handle','func_w2utf','is_local_file',"
      "'deal_with_network_file','set_exif_time','copy_file','is_dir','open_folder_dialog','get_desktop_path']"
      ".filter(n => typeof Window.this.frame[n] !== 'function').join(',')");
  EXPECT_EQ(names, engine::value(""));
  EXPECT_EQ(driver::run_script(f.window(), "Window.this.frame.app_version()"), engine::value("1.0.2.1"));
}

// The window's one method table: the web process serves exactly the rows marked to run there,
// as the passport declares them; what opens windows or dialogs, starts threads or keeps the
// program's state never runs there.
TEST(frame_methods, the_web_process_serves_the_passports_web_process_rows_only) {
  // A page_caller whose calls all answer an empty value; it lets the method tables be built
  // without a loaded page.
  struct unused_page : engine::page_caller {
    engine::value call_page_function(const std::string&, std::vector<engine::value>) override { return {}; }
    engine::value call_function(const engine::function_ref&, std::vector<engine::value>) override { return {}; }
    void release_function(const engine::function_ref&) override {}
  } page;
  const auto passport = main_window::frame_methods({page, {}, nullptr});
  const auto served = main_window::web_process_methods(page);
  // Turns a row into its name, argument kinds and result kind as digits, so a row served with
  // another signature differs: a row f taking kinds 1 and 3 and giving kind 0 becomes f(13)0.
  const auto declared = [](const engine::method_entry& m) {
    std::string text = m.name + "(";
    for (const auto kind : m.args) text += std::to_string(static_cast<int>(kind));
    return text + ")" + std::to_string(static_cast<int>(m.result));
  };
  std::vector<std::string> marked, in_web_process;
  for (const auto& m : passport)
    if (m.where == engine::runs_in::web_process) marked.push_back(declared(m));
  for (const auto& m : served) {
    in_web_process.push_back(declared(m));
    EXPECT_EQ(m.where, engine::runs_in::web_process) << m.name;
  }
  // Equal vectors mean the same rows in the same order with the same signatures, not just the same
  // count.
  EXPECT_EQ(in_web_process, marked);
  // Without this, an empty table and an empty served list would pass the comparison above.
  EXPECT_FALSE(served.empty());
  for (const char* program_only : {"api_request", "launch_exec", "launch_exec2", "folder_dialog", "file_dialog",
                                   "open_folder_dialog", "open_folder_by_filepath", "open_folder_by_folderpath",
                                   "on_drop_handle", "get_dist_profile"})
    for (const auto& m : served) EXPECT_NE(m.name, program_only);
}

TEST_F(frame, profile_written_is_the_profile_the_page_reads) {
  EXPECT_EQ(profile_seen_by_page(), engine::value(R"({"dist":"default","title":"朗拓时戳工坊"})"));
  // The file is written relative to the current folder set in SetUp, where the next frame is
  // expected to read it.
  service::write_profile_file("channel7", "朗拓时戳工坊 专业版", "profile.cfg");
  EXPECT_EQ(profile_seen_by_page(), engine::value(R"({"dist":"channel7","title":"朗拓时戳工坊 专业版"})"));
}

TEST_F(frame, page_reads_its_settings_from_the_program_settings) {
  // The settings file is rewritten before the frame is built, so its page_settings object is what
  // the page fetches.
  std::ofstream(folder_ / "settings.json")
      << R"({"profile_scrambler_key": "abcdef", "page_settings": {"customer_service_id": "kf42"}})";
  main_window::frame f;
  f.window().load("this://app/" + std::string(main_window::page_settings_entry));
  ASSERT_TRUE(driver::wait_for_load(f.window()));
  EXPECT_EQ(driver::run_script(f.window(),
                               "fetch('this://app/user/settings.json').then(r => r.json()).then(s => s.customer_service_id)"),
            engine::value("kf42"));
}
