// Windows on a desktop with a real window manager (openbox on a screen of its own): where and how
// they first appear, as frames of the screen show it, and where the keyboard goes.
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/test_driver.h"
#include "engine/window.h"
#include "tests/support/managed_display.h"

const engine::archive& engine_test_pages();

namespace {

namespace driver = engine::test_driver;
using engine::value;
using namespace std::chrono_literals;
using test_support::screen_frame;

constexpr std::uint32_t main_colour = 0x3366cc;     // wm/main.htm
constexpr std::uint32_t message_colour = 0xcc6633;  // wm/message.htm
constexpr std::uint32_t late_colour = 0x33cc66;     // wm/late.htm
constexpr std::uint32_t late_message_colour = 0x9933cc;  // wm/late_message.htm
constexpr std::uint32_t black = 0x000000;           // the screen where no window is

test_support::managed_display& display() {
  static test_support::managed_display d;
  return d;
}

// Started before any test opens a window, so that the toolkit opens its display there.
class managed_display_environment : public ::testing::Environment {
 public:
  void SetUp() override { problem = display().start(driver::scaled(10s)); }
  static inline std::string problem;
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new managed_display_environment);

struct box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
  bool empty() const { return right < left; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool contains(const box& inner) const {
    return inner.empty() || (inner.left >= left && inner.top >= top && inner.right <= right && inner.bottom <= bottom);
  }
};

std::ostream& operator<<(std::ostream& out, const box& b) {
  return out << b.width() << "x" << b.height() << "+" << b.left << "+" << b.top;
}

// Where a colour is on the screen: the smallest box around all its pixels.
box bounds_of(const screen_frame& frame, std::uint32_t colour) {
  box b{frame.width, frame.height, -1, -1};
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (frame.at_point(x, y) == colour) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  return b.right < 0 ? box{} : b;
}

// Pixels inside a box that are neither of the allowed colours.
long stray_pixels(const screen_frame& frame, const box& inside, std::initializer_list<std::uint32_t> allowed) {
  long count = 0;
  for (int y = std::max(inside.top, 0); y <= std::min(inside.bottom, frame.height - 1); ++y)
    for (int x = std::max(inside.left, 0); x <= std::min(inside.right, frame.width - 1); ++x)
      if (std::find(allowed.begin(), allowed.end(), frame.at_point(x, y)) == allowed.end()) ++count;
  return count;
}

// Where the windows are on the screen, blank or painted: the box around every pixel that is
// neither the empty screen nor one of `besides`.
box bounds_of_window(const screen_frame& frame, std::initializer_list<std::uint32_t> besides) {
  box b{frame.width, frame.height, -1, -1};
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (const std::uint32_t c = frame.at_point(x, y);
          c != black && std::find(besides.begin(), besides.end(), c) == besides.end()) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  return b.right < 0 ? box{} : b;
}

bool operator==(const box& a, const box& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

long milliseconds_between(const screen_frame& from, const screen_frame& to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to.at - from.at).count());
}

class managed_window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!managed_display_environment::problem.empty()) GTEST_SKIP() << managed_display_environment::problem;
    ASSERT_TRUE(driver::init()) << "the toolkit cannot open " << display().name();
    driver::clear_window_handlers();
  }

  void TearDown() override { driver::clear_window_handlers(); }

  // The main-screen analogue: no system frame, centred on the screen, slow to start.
  engine::window& open_main(const std::string& page = "wm/main.htm") {
    w = std::make_unique<engine::window>(engine::passport{"managed", {}}, engine_test_pages(),
                                         engine::window::caption_bar | engine::window::resizable | engine::window::controls);
    w->load("this://app/" + page);
    w->show();
    return *w;
  }

  // Waits until the recorder's newest frame shows `colour` filling a box of the given size.
  ::testing::AssertionResult wait_for_painted(test_support::screen_recorder& recorder, std::uint32_t colour, int width,
                                              int height) {
    box seen;
    const bool painted = driver::wait_for([&] {
      const auto frame = recorder.newest();
      if (!frame) return false;
      seen = bounds_of(*frame, colour);
      return seen.width() == width && seen.height() == height && stray_pixels(*frame, seen, {colour}) == 0;
    }, 20s);
    if (painted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the colour stands at " << seen;
  }

  // Opens the main window, then the message window `page` (355 x 111 of `colour`) over it, and
  // records the screen from the message window's opening until it has painted.
  void record_message_window(const std::string& page, std::uint32_t colour, std::vector<screen_frame>& frames) {
    test_support::screen_recorder recorder(display().name());
    recorder.start();
    open_main();
    ASSERT_TRUE(driver::wait_for_load(*w));
    ASSERT_TRUE(wait_for_painted(recorder, main_colour, 480, 300));
    recorder.stop();
    recorder.start();
    ::testing::AssertionResult painted = ::testing::AssertionFailure() << "never opened";
    driver::on_window_opened("wm/" + page, [&](engine::window& message) {
      painted = wait_for_painted(recorder, colour, 355, 111);
      message.close();
    });
    run("Window.this.modal('" + page + "')");
    frames = recorder.stop();
    ASSERT_TRUE(painted);
    ASSERT_FALSE(frames.empty());
  }

  // Waits until no window of an earlier test is left on the screen.
  ::testing::AssertionResult wait_for_empty_screen(test_support::screen_recorder& recorder) {
    if (driver::wait_for([&] {
          const auto frame = recorder.newest();
          return frame && bounds_of_window(*frame, {}).empty();
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a window stays on the screen";
  }

  value run(const std::string& script) { return driver::run_script(*w, script); }

  std::unique_ptr<engine::window> w;
};

// The first frame the user sees of the window is its painted document at the place where it
// stays: never a blank window, never one in the corner that jumps to the middle afterwards.
TEST_F(managed_window, main_window_first_appears_painted_where_it_stays) {
  test_support::screen_recorder recorder(display().name());
  recorder.start();
  open_main();
  ASSERT_TRUE(driver::wait_for_load(*w));
  ASSERT_TRUE(wait_for_painted(recorder, main_colour, 480, 300));
  const auto frames = recorder.stop();
  ASSERT_FALSE(frames.empty());
  const box final_place = bounds_of(frames.back(), main_colour);
  EXPECT_NEAR(final_place.left, (test_support::managed_display::width - 480) / 2, 2) << final_place;
  EXPECT_NEAR(final_place.top, (test_support::managed_display::height - 300) / 2, 2) << final_place;
  const box whole_screen{0, 0, frames.back().width - 1, frames.back().height - 1};
  for (const auto& frame : frames) {
    SCOPED_TRACE("frame at " + std::to_string(milliseconds_between(frames.front(), frame)) + " ms");
    // Only the empty screen and the painted document: no blank window, no half-drawn page.
    EXPECT_EQ(stray_pixels(frame, whole_screen, {black, main_colour}), 0);
    EXPECT_TRUE(final_place.contains(bounds_of(frame, main_colour))) << bounds_of(frame, main_colour);
  }
}

// A message window likewise appears over its parent's middle, painted, and stays there.
TEST_F(managed_window, message_window_first_appears_painted_where_it_stays) {
  std::vector<screen_frame> frames;
  ASSERT_NO_FATAL_FAILURE(record_message_window("message.htm", message_colour, frames));
  // The last frame with the message window on the screen.
  const auto shown = std::find_if(frames.rbegin(), frames.rend(),
                                  [](const screen_frame& f) { return bounds_of(f, message_colour).width() == 355; });
  ASSERT_NE(shown, frames.rend());
  const box parent = bounds_of(frames.front(), main_colour), final_place = bounds_of(*shown, message_colour);
  // Over the parent's middle (the system frame's caption may push it down a little).
  EXPECT_NEAR(final_place.left + final_place.width() / 2, parent.left + parent.width() / 2, 4) << final_place;
  EXPECT_NEAR(final_place.top + final_place.height() / 2, parent.top + parent.height() / 2, 30) << final_place;
  for (auto frame = frames.begin(); frame != shown.base(); ++frame) {
    SCOPED_TRACE("frame at " + std::to_string(milliseconds_between(frames.front(), *frame)) + " ms");
    const box seen = bounds_of(*frame, message_colour);
    EXPECT_TRUE(final_place.contains(seen)) << seen;
    // Inside the place where the message window stands, its document or nothing yet: the blank
    // window of the toolkit is never there.
    if (!seen.empty()) {
      EXPECT_EQ(stray_pixels(*frame, final_place, {black, main_colour, message_colour}), 0);
    }
  }
}

// A document so late that the window stops waiting for it: the window the user sees in the
// meantime is already the one the document asks for (its size, no system frame, its place) and
// the page comes into it as it draws. Frames show the blank window first, then the page, both
// exactly where the page ends up.
TEST_F(managed_window, main_window_shown_before_its_late_document_stands_as_the_document_asks) {
  test_support::screen_recorder recorder(display().name());
  recorder.start();
  ASSERT_TRUE(wait_for_empty_screen(recorder));
  open_main("wm/late.htm");
  ASSERT_TRUE(wait_for_painted(recorder, late_colour, 480, 300));
  const auto frames = recorder.stop();
  ASSERT_FALSE(frames.empty());
  const box final_place = bounds_of(frames.back(), late_colour);
  EXPECT_NEAR(final_place.left, (test_support::managed_display::width - 480) / 2, 2) << final_place;
  EXPECT_NEAR(final_place.top, (test_support::managed_display::height - 300) / 2, 2) << final_place;
  int blank_frames = 0;
  for (const auto& frame : frames) {
    SCOPED_TRACE("frame at " + std::to_string(milliseconds_between(frames.front(), frame)) + " ms");
    const box window_place = bounds_of_window(frame, {});
    if (window_place.empty()) continue;
    EXPECT_EQ(window_place, final_place) << window_place;
    if (bounds_of(frame, late_colour).empty()) ++blank_frames;
  }
  EXPECT_GT(blank_frames, 0) << "the window waited for its document";
}

// A late message window likewise stands at its own size over its parent's middle from the
// first frame the user sees of it.
TEST_F(managed_window, message_window_shown_before_its_late_document_stands_over_its_parent) {
  std::vector<screen_frame> frames;
  ASSERT_NO_FATAL_FAILURE(record_message_window("late_message.htm", late_message_colour, frames));
  const auto shown = std::find_if(frames.rbegin(), frames.rend(),
                                  [](const screen_frame& f) { return bounds_of(f, late_message_colour).width() == 355; });
  ASSERT_NE(shown, frames.rend());
  const box parent = bounds_of(frames.front(), main_colour);
  const box document = bounds_of(*shown, late_message_colour), message = bounds_of_window(*shown, {main_colour});
  EXPECT_NEAR(document.left + document.width() / 2, parent.left + parent.width() / 2, 4) << document;
  EXPECT_NEAR(document.top + document.height() / 2, parent.top + parent.height() / 2, 30) << document;
  int blank_frames = 0;
  for (auto frame = frames.begin(); frame != shown.base(); ++frame) {
    SCOPED_TRACE("frame at " + std::to_string(milliseconds_between(frames.front(), *frame)) + " ms");
    const box seen = bounds_of_window(*frame, {main_colour});
    if (seen.empty()) continue;
    EXPECT_EQ(seen, message) << seen;
    if (bounds_of(*frame, late_message_colour).empty()) ++blank_frames;
  }
  EXPECT_GT(blank_frames, 0) << "the window waited for its document";
}

// The page has the keyboard from the start: Ctrl+Tab and Ctrl+Shift+Tab, typed on the keyboard,
// switch tabs before anything is clicked, and also while a caption button has the focus.
TEST_F(managed_window, keys_reach_the_page_from_the_start) {
  test_support::keyboard keys(display().name());
  ASSERT_TRUE(keys.usable()) << "no XTEST on " << display().name();
  open_main();
  ASSERT_TRUE(driver::wait_for_load(*w));
  ASSERT_TRUE(driver::wait_for_shown(*w));
  ASSERT_TRUE(driver::wait_until(*w, "document.hasFocus()"));
  struct key_case {
    const char* focus;  // script run first, "" for none
    KeySym key;
    std::vector<KeySym> held;
    const char* expected;
  };
  const key_case cases[] = {
      {"", XK_Tab, {XK_Control_L}, "second"},
      {"", XK_Tab, {XK_Control_L, XK_Shift_L}, "first"},
      {"document.getElementById('btn_caption').focus()", XK_Tab, {XK_Control_L, XK_Shift_L}, "third"},
      {"document.getElementById('btn_caption').focus()", XK_Tab, {XK_Control_L}, "first"},
      {"document.getElementById('field').focus()", XK_Tab, {XK_Control_L}, "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " -> " + c.expected);
    if (*c.focus) run(c.focus);
    keys.press(c.key, c.held);
    EXPECT_TRUE(driver::wait_until(*w, std::string("current() === '") + c.expected + "'")) << run("current()").to_text();
  }
}

}  // namespace
