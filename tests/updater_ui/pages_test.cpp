// The updater's pages in the real window: the progress page fed by the queues and by the worker's
// page calls, the message box that ends the program, and the success page that starts the main
// program from the updater's folder.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/test_driver.h"
#include "tests/support/page_time.h"
#include "update/frame.h"
#include "update/queues.h"

namespace {

namespace fs = std::filesystem;
namespace driver = engine::test_driver;
using namespace std::chrono_literals;

std::string text_of(engine::window& w, const std::string& id) {
  engine::value v = driver::run_script(w, "document.getElementById('" + id + "').textContent");
  return v.is_string() ? v.get_string() : "<" + v.to_text() + ">";
}

// True while a child of this process runs a program from `folder` (its command line names it).
bool child_runs_from(const fs::path& folder) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::ifstream command_line("/proc/" + std::to_string(pid) + "/cmdline");
      const std::string words((std::istreambuf_iterator<char>(command_line)), std::istreambuf_iterator<char>());
      if (words.find(folder.string()) != std::string::npos) return true;
    }
  }
  return false;
}

// True while the pointer is held for a window move: by GTK itself on a display without a window
// manager, else by the window manager, which then refuses the pointer to another client.
bool pointer_held_for_a_move(engine::window& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
  if (gdk_display_device_is_grabbed(display, gdk_seat_get_pointer(gdk_display_get_default_seat(display)))) return true;
  const std::string manager = gdk_x11_screen_get_window_manager_name(gdk_display_get_default_screen(display));
  if (manager.empty() || manager == "unknown") return false;
  static GdkDisplay* other = gdk_display_open(gdk_display_get_name(display));
  if (!other) return false;
  GdkSeat* seat = gdk_display_get_default_seat(other);
  const GdkGrabStatus status = gdk_seat_grab(seat, gdk_screen_get_root_window(gdk_display_get_default_screen(other)),
                                             GDK_SEAT_CAPABILITY_POINTER, FALSE, nullptr, nullptr, nullptr, nullptr);
  if (status == GDK_GRAB_SUCCESS) gdk_seat_ungrab(seat);
  gdk_display_flush(other);
  return status == GDK_GRAB_ALREADY_GRABBED;
}

double bar_width(engine::window& w) {
  engine::value v = driver::run_script(w, "document.getElementById('progressbar').getBoundingClientRect().width");
  if (v.is_float()) return v.get_float();
  return v.is_int() ? static_cast<double>(v.get_int()) : -1.0;
}

// An updater window over its own queues, with a folder of its own standing for the updater's.
class updater_pages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "no display";
    own_folder = fs::temp_directory_path() /
                 ("updater_pages_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(own_folder);
    fs::create_directories(own_folder);
    window = std::make_unique<update::frame>(update::ui_archive(), queues, own_folder);
    window->show_progress_page();
    ASSERT_TRUE(driver::wait_for_load(window->window()));
  }
  void TearDown() override {
    driver::clear_window_handlers();
    window.reset();
    if (!own_folder.empty()) fs::remove_all(own_folder);
  }

  engine::window& view() { return window->window(); }

  bool wait_for_close(std::chrono::milliseconds deadline = 10s) {
    return driver::wait_for([this] { return view().is_closed(); }, deadline);
  }

  void show_success_page() {
    window->load_success_page();
    ASSERT_TRUE(driver::wait_for([this] { return view().url().find("success.htm") != std::string::npos; }));
    ASSERT_TRUE(driver::wait_for_load(view()));
    ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('btn_ok') !== null"));
  }

  void write_stub_main_program() {
    const fs::path program = own_folder / update::main_program_name;
    std::ofstream(program) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  update::update_queues queues;
  fs::path own_folder;
  std::unique_ptr<update::frame> window;
};

TEST_F(updater_pages, progress_page_starts_empty) {
  EXPECT_EQ(text_of(view(), "progress_text"), "下载更新包中...");
  EXPECT_EQ(text_of(view(), "progress"), "0%");
  EXPECT_EQ(driver::run_script(view(), "document.title"), engine::value("朗拓时戳工坊更新"));
  EXPECT_LT(bar_width(view()), 0.5);
  EXPECT_EQ(driver::run_script(view(), "innerWidth + 'x' + innerHeight"), engine::value("720x450"));
  // The page's icon file must be one the desktop can read.
  EXPECT_NE(gtk_window_get_icon(view().gtk_window()), nullptr);
}

TEST_F(updater_pages, queued_percentages_move_the_bar) {
  queues.push_percent(3);
  queues.push_percent(42);
  ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('progress').textContent === '42%'"));
  EXPECT_NEAR(bar_width(view()), 42.0 / 100 * 538, 0.05);
  EXPECT_EQ(driver::run_script(view(), "document.getElementById('progressbar').style.width"),
            engine::value("225.96px"));
  driver::snapshot(view(), "updater_progress");

  queues.push_percent(100);
  ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('progress').textContent === '100%'"));
  EXPECT_NEAR(bar_width(view()), 538.0, 0.05);
}

// Records every call of the worker's page functions that reaches the page, as "name:first argument".
void record_page_calls(engine::window& w) {
  driver::run_script(w,
                     "window.calls = [];"
                     "for (const name of ['updateProgress', 'download_tips', 'ziping_tips',"
                     "                    'zipname_display', 'done_tips']) {"
                     "  const original = window[name];"
                     "  window[name] = (...a) => { calls.push(name + ':' + (a[0] ?? '')); original(...a); };"
                     "}");
}

TEST_F(updater_pages, worker_page_calls_run_in_the_order_issued) {
  record_page_calls(view());
  // The whole run is issued before the UI thread gets to any of it: the names then wait in their
  // slot, and the status line that follows them takes their place.
  std::thread worker([&] {
    window->update_progress(100);
    window->download_tips();
    window->ziping_tips();
    for (int i = 0; i < 50; ++i) window->zipname_display("dir/file_" + std::to_string(i) + ".txt");
    window->done_tips();
  });
  worker.join();
  const std::string expected = "updateProgress:100|download_tips:|ziping_tips:|done_tips:";
  ASSERT_TRUE(driver::wait_until(view(), "calls.length === 4"));
  EXPECT_EQ(driver::run_script(view(), "calls.join('|')"), engine::value(expected));
  EXPECT_EQ(text_of(view(), "progress_text"), "解压完成");
  EXPECT_EQ(text_of(view(), "progress"), "100%");
}

// Names come far faster than frames: none queues behind another. Issued while the UI thread is
// busy, a burst reaches the page as its latest name alone; names issued while the page keeps up
// each show, in order.
TEST_F(updater_pages, entry_names_show_the_latest_without_a_queue) {
  record_page_calls(view());
  window->ziping_tips();
  for (int i = 0; i < 10000; ++i) window->zipname_display("burst/file_" + std::to_string(i) + ".txt");
  ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('progress_text').textContent === "
                                         "'正在解压:burst/file_9999.txt'"));
  EXPECT_EQ(driver::run_script(view(), "calls.join('|')"),
            engine::value("ziping_tips:|zipname_display:burst/file_9999.txt"));

  driver::run_script(view(), "calls = []");
  for (int i = 0; i < 3; ++i) {
    const std::string name = "slow/file_" + std::to_string(i) + ".txt";
    window->zipname_display(name);
    ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('progress_text').textContent === '正在解压:" +
                                               name + "'"));
  }
  EXPECT_EQ(driver::run_script(view(), "calls.join('|')"),
            engine::value("zipname_display:slow/file_0.txt|zipname_display:slow/file_1.txt|"
                          "zipname_display:slow/file_2.txt"));
  window->done_tips();
  ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('progress_text').textContent === '解压完成'"));
}

TEST_F(updater_pages, status_line_shows_entry_names_as_text) {
  const std::string name = "<b>目录</b>/&amp;.txt";
  window->zipname_display(name);
  ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('progress_text').textContent.startsWith('正在解压:')"));
  EXPECT_EQ(text_of(view(), "progress_text"), "正在解压:" + name);
  EXPECT_EQ(driver::run_script(view(), "document.getElementById('progress_text').children.length"),
            engine::value(0));
}

TEST_F(updater_pages, a_queued_message_is_shown_and_then_the_window_closes) {
  const std::string message = "软件正在运行，更新时请关闭软件";
  std::string shown;
  std::string title;
  std::string size;
  driver::on_window_opened("messagebox.htm", [&](engine::window& box) {
    shown = text_of(box, "info");
    title = driver::run_script(box, "document.title").to_text();
    // The X server answers size requests in its own time.
    driver::wait_until(box, "innerWidth === 355 && innerHeight === 111", 3s);
    size = driver::run_script(box, "innerWidth + 'x' + innerHeight").to_text();
    driver::snapshot(box, "updater_messagebox");
    driver::run_script(box, "setTimeout(() => document.getElementById('ok').click(), 0)");
  });
  queues.push_message(message);
  ASSERT_TRUE(wait_for_close());
  EXPECT_EQ(shown, message);
  EXPECT_EQ(title, "消息框");
  EXPECT_EQ(size, "355x111");
}

TEST_F(updater_pages, success_page_confirm_starts_the_main_program_from_the_updater_folder) {
  write_stub_main_program();
  show_success_page();
  EXPECT_EQ(text_of(view(), "heading"), "更新完成");
  EXPECT_EQ(text_of(view(), "btn_ok"), "确定");
  driver::snapshot(view(), "updater_success");

  // The success page polls nothing: a message queued now is never read, however many turns the
  // progress page's message poll (every 50 ms) would have had.
  queues.push_message("更新失败,请前往官网下载完整安装包");
  ASSERT_TRUE(test_support::page_timers_ran(view(), 8, 50));
  EXPECT_FALSE(view().is_closed());
  EXPECT_EQ(queues.getinfo(), "更新失败,请前往官网下载完整安装包");

  driver::run_script(view(), "setTimeout(() => document.getElementById('btn_ok').click(), 0)");
  ASSERT_TRUE(wait_for_close());
  EXPECT_TRUE(driver::wait_for([this] { return fs::exists(own_folder / "started"); }));
}

TEST_F(updater_pages, success_page_close_box_ends_without_starting_the_program) {
  write_stub_main_program();
  show_success_page();
  driver::run_script(view(), "setTimeout(() => document.getElementById('close_btn').click(), 0)");
  ASSERT_TRUE(wait_for_close());
  // A start returns once the program runs: had the close box started it, it would be running now
  // or have left its mark.
  EXPECT_TRUE(driver::wait_for([this] { return !child_runs_from(own_folder); }));
  EXPECT_FALSE(fs::exists(own_folder / "started"));
}

TEST_F(updater_pages, caption_drag_request_hands_the_pointer_to_a_window_move_and_leaves_the_page_working) {
  ASSERT_TRUE(driver::wait_for_shown(view()));
  ASSERT_FALSE(pointer_held_for_a_move(view()));
  EXPECT_EQ(driver::run_script(view(), "typeof Window.this.frame.Fake_message()"), engine::value("undefined"));
  EXPECT_TRUE(driver::wait_for([this] { return pointer_held_for_a_move(view()); }));
  // Let go of the pointer, for whatever runs next on this display.
  gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view().gtk_window()))));
  queues.push_percent(55);
  EXPECT_TRUE(driver::wait_until(view(), "document.getElementById('progress').textContent === '55%'"));
  EXPECT_FALSE(view().is_closed());
}

TEST_F(updater_pages, progress_page_close_box_closes_the_window) {
  driver::run_script(view(), "setTimeout(() => document.getElementById('close_btn').click(), 0)");
  EXPECT_TRUE(wait_for_close());
}

}  // namespace
