// The main window on its real page, with real files in a temporary folder: pickers answered from
// a queue, message windows answered and recorded, a fixed time zone, and small photo fixtures.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/test_driver.h"
#include "main/frame.h"
#include "main/photo_dates.h"
#include "platform/dialogs.h"

#include "tests/support/minimal_jpeg.h"

namespace road_tests {

namespace fs = std::filesystem;
namespace driver = engine::test_driver;
using engine::value;
using namespace std::chrono_literals;

// UTC+8 without daylight time: the page and the checks below agree on every local moment. A zone
// by name, since the page's script engine ignores POSIX zone texts such as "CST-8" and counts in
// UTC then, while the program's own conversions honour them.
inline constexpr const char* fixed_zone = "Asia/Shanghai";
inline constexpr long zone_offset = 8 * 3600;

// The seconds since 1970 of a local moment of the fixed zone.
inline time_t local_moment(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t) - zone_offset;
}

inline time_t mtime_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

inline void set_mtime(const fs::path& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using test_support::minimal_jpeg;

// A photo with the capture date `date` ("YYYY:MM:DD hh:mm:ss"), or without metadata for "".
inline void write_photo(const fs::path& path, const std::string& date) {
  write_bytes(path, minimal_jpeg());
  if (!date.empty()) main_window::write_exif_date(path.string(), date);
}

inline std::string capture_date(const fs::path& path) {
  std::string text;
  return main_window::read_exif_date(path.string(), text) ? text : "<unreadable>";
}

// Settings, a desktop folder and the zone, once for the process: the desktop folder is read once.
class road_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/ltq-road-env-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "Desktop");
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << (root_ / "Desktop").string() << "\"\n";
    std::ofstream(root_ / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("LTQ_SETTINGS", (root_ / "settings.json").c_str(), 1);
    setenv("TZ", fixed_zone, 1);
    tzset();
  }
  void TearDown() override { fs::remove_all(root_); }
  static fs::path desktop() { return root_ / "Desktop"; }

 private:
  static inline fs::path root_;
};

class road : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "needs a display";
    char pattern[] = "/tmp/ltq-road-XXXXXX";
    work_ = mkdtemp(pattern);
    previous_ = fs::current_path();
    fs::current_path(work_);  // no "ui" folder here: the packed start page is used
    platform::install_chooser_answerer([this](const platform::chooser_request&) -> platform::chooser_answer {
      if (picker_answers_.empty()) return std::nullopt;
      auto answer = picker_answers_.front();
      picker_answers_.pop_front();
      return answer;
    });
    frame_ = std::make_unique<main_window::frame>();
    ASSERT_TRUE(frame_->window().load(main_window::start_page_url()));
    frame_->window().show();
    ASSERT_TRUE(driver::wait_for_load(frame_->window()));
    ASSERT_TRUE(wait("typeof cpp === 'object' && document.getElementById('vselect_1') !== null &&"
                     " document.getElementById('time_edit_end_2').value !== ''"));
    // The creation-time boxes start as the home folder's file system allows; the tests of other
    // behaviour start from them ticked, as on a volume that takes creation times.
    if (tick_creation_boxes_) {
      ASSERT_EQ(run("[set_create_time_1, set_create_time_2].forEach(b => { b.checked = true; }); true"), value(true));
    }
  }
  void TearDown() override {
    driver::clear_window_handlers();
    platform::install_chooser_answerer({});
    frame_.reset();
    if (!work_.empty()) {
      fs::current_path(previous_);
      fs::remove_all(work_);
    }
  }

  engine::window& window() { return frame_->window(); }
  value run(const std::string& script) { return driver::run_script(window(), script); }
  std::string text(const std::string& script) {
    const value v = run(script);
    return v.is_string() ? v.get_string() : "<" + v.to_text() + ">";
  }
  bool wait(const std::string& condition, std::chrono::milliseconds deadline = 10s) {
    return driver::wait_until(window(), condition, deadline);
  }
  void click(const std::string& selector) {
    ASSERT_EQ(run("(() => { const e = document.querySelector(\"" + selector + "\");"
                  " if (!e) return false; e.click(); return true; })()"), value(true)) << selector;
  }
  // Sets an input's value as the user would and fires its change event.
  void set_input(const std::string& id, const std::string& v) {
    ASSERT_EQ(run("(() => { const e = document.getElementById('" + id + "'); e.value = '" + v + "';"
                  " e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"), value(true)) << id;
  }
  void pick(std::vector<std::string> paths) { picker_answers_.emplace_back(std::move(paths)); }
  void cancel_pick() { picker_answers_.emplace_back(std::nullopt); }

  // The next message window of `document` is read ("title|text", or the two counts of
  // msg_xy.htm) into `seen` and closed by `button`.
  void answer_message(const std::string& document, std::string& seen, const std::string& button = "btn_ok") {
    driver::on_window_opened(document, [&seen, document, button](engine::window& child) {
      seen = document == "msg_xy.htm"
          ? driver::run_script(child, "lab_x.textContent + '|' + lab_y.textContent").to_text()
          : driver::run_script(child, "(typeof label_title === 'object' ? label_title.textContent : '') + '|' +"
                                      " (typeof label_info === 'object' ? label_info.textContent : '')").to_text();
      driver::run_script(child, "document.getElementById('" + button + "').click(); true");
    });
  }

  // The middle of an element, in CSS pixels of the view.
  std::pair<int, int> centre_of(const std::string& selector) {
    const std::string xy = text("(() => { const r = document.querySelector(\"" + selector + "\").getBoundingClientRect();"
                                " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); })()");
    const auto comma = xy.find(',');
    return {std::stoi(xy.substr(0, comma)), std::stoi(xy.substr(comma + 1))};
  }
  void drop(const std::vector<std::string>& paths, const std::string& selector) {
    std::vector<std::string> addresses;
    for (const auto& p : paths) addresses.push_back("file://" + p);
    const auto [x, y] = centre_of(selector);
    driver::drop_files(window(), addresses, x, y);
  }

  // Drops as drop() does, then waits until the page has taken the drop and whatever it started
  // has ended: what the drop changed, or left alone, can be read at once.
  bool drop_and_settle(const std::vector<std::string>& paths, const std::string& selector) {
    run("if (!('test_drops_taken' in window)) { window.test_drops_taken = 0;"
        " window.addEventListener('filedrop', () => { ++test_drops_taken; }, true); } true");
    const int before = run("test_drops_taken").as_int(-1);
    drop(paths, selector);
    return wait("test_drops_taken > " + std::to_string(before)) && idle();
  }

  // Waits until the work the page had scheduled before the call has run and ended: a callback
  // posted now through the page's own after-paint queue runs after it.
  bool settled() {
    run("window.test_settled = false; post_after_paint(() => { test_settled = true; }); true");
    return wait("test_settled") && idle();
  }

  // Waits until the window has painted what the page changed before the call.
  bool painted() {
    run("window.test_painted = false;"
        " requestAnimationFrame(() => requestAnimationFrame(() => { test_painted = true; })); true");
    return wait("test_painted");
  }

  // Waits until no batch or apply is running on the page, its last message window included.
  bool idle() {
    return wait("!page_busy && ['cover_1','cover_2','cover_edit_1','cover_edit_2'].every(id => document.getElementById(id).classList.contains('hide'))"
                " && !document.getElementById('btn_add_file_nothing_1').classList.contains('loading')"
                " && !document.getElementById('btn_add_file_nothing_2').classList.contains('loading')");
  }

  bool tick_creation_boxes_ = true;
  fs::path work_, previous_;
  std::deque<platform::chooser_answer> picker_answers_;
  std::unique_ptr<main_window::frame> frame_;
};

}  // namespace road_tests
