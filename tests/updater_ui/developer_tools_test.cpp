// Developer tools for the pages: the main program's window offers them in its developer mode
// (the engine's debug mode) only, the updater's window never.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#include "engine/options.h"
#include "engine/test_driver.h"
#include "main/frame.h"
#include "update/frame.h"
#include "update/queues.h"

namespace {

namespace driver = engine::test_driver;

bool offers_developer_tools(engine::window& w) {
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.web_view()));
}

class developer_tools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "no display";
  }
  void TearDown() override { engine::set_debug_mode(false); }
};

TEST_F(developer_tools, only_a_window_that_allows_them_offers_them_in_debug_mode) {
  const struct {
    bool debug_mode;
    unsigned flags;
    bool offered;
  } cases[] = {
      {false, engine::window::caption_bar, false},
      {true, engine::window::caption_bar, true},
      {true, engine::window::caption_bar | engine::window::no_script_debugging, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.debug_mode) + " " + std::to_string(c.flags));
    engine::set_debug_mode(c.debug_mode);
    engine::window w(engine::passport{"plain", {}}, update::ui_archive(), c.flags);
    EXPECT_EQ(offers_developer_tools(w), c.offered);
  }
}

TEST_F(developer_tools, the_updater_window_offers_none_even_in_debug_mode) {
  engine::set_debug_mode(true);
  update::update_queues queues;
  update::frame updater(update::ui_archive(), queues, std::filesystem::temp_directory_path());
  EXPECT_FALSE(offers_developer_tools(updater.window()));
}

// The main program turns debug mode on in its developer mode only (main/app_main.cpp).
TEST_F(developer_tools, the_main_window_offers_them_in_debug_mode_only) {
  for (const bool debug_mode : {false, true}) {
    engine::set_debug_mode(debug_mode);
    main_window::frame main_frame;
    EXPECT_EQ(offers_developer_tools(main_frame.window()), debug_mode) << debug_mode;
  }
}

}  // namespace
