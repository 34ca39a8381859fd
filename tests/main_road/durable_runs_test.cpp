// An apply or a reset reports only what is on the disk: its writes are made durable once, at the
// end of the run, before the result window opens; where that flush fails, the run's rows and
// its result say that nothing was written.
#include "tests/main_road/road_fixture.h"
#include "tests/support/failing_disk.h"

namespace road_tests {
namespace {

class durable_run : public road {
 protected:
  // Adds `paths` to the list of `tab` (1 files, 2 folders) through its picker.
  void add(int tab, const std::vector<std::string>& paths) {
    if (tab == 2) run("Tabs.bind(document.getElementById('tabs')).selectByName('second'); true");
    pick(paths);
    click("#btn_add_file_nothing_" + std::to_string(tab));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(wait(list(tab) + ".length === " + std::to_string(paths.size())));
  }
  // One moment for every entry's last-write time (and photo date), creation times left alone.
  void set_moment(int tab) {
    const std::string n = std::to_string(tab);
    click("#set_create_time_" + n);
    set_input("date_edit_" + n, "2021-06-15");
    set_input("time_edit_" + n, "08:30:00");
    ASSERT_TRUE(wait(list(tab) + ".every(e => e.write_time_node.year === 2021 && e.write_time_node.sec === 0 &&"
                     " e.write_time_node.min === 30)", 3s));
  }
  // Presses `button` and answers the window that opens next with its confirm button; the first
  // of `documents` to open is answered (and the reset's question confirmed first).
  std::string press(const std::string& button, bool confirm = false) {
    std::string question, seen = "<no window>";
    if (confirm) answer_message("msg_buttom.htm", question);
    for (const char* document : {"msg_ok.htm", "msg_xy.htm", "msg_error.htm"}) {
      driver::on_window_opened(document, [&seen, document](engine::window& child) {
        seen = document;
        driver::run_script(child, "document.getElementById('btn_ok').click(); true");
      });
    }
    click(button);
    EXPECT_TRUE(driver::wait_for([&] { return seen != "<no window>"; }, 30s)) << "no result window";
    EXPECT_TRUE(idle());
    driver::clear_window_handlers();
    return seen;
  }
  // Records in test_events, from now and in order, each flush the page asks for with its answer,
  // and each window it opens.
  void record_flushes_and_windows() {
    run("window.test_events = [];"
        " if (!window.test_events_recorded) {"
        "   test_events_recorded = true;"
        "   const flush = Window.this.flushWrites.bind(Window.this);"
        "   Window.this.flushWrites = () => { test_events.push('flush'); const a = flush(); test_events.push('flushed ' + a); return a; };"
        "   const modal = Window.this.modal.bind(Window.this);"
        "   Window.this.modal = (what, ...rest) => { test_events.push(String(what && what.url || what)); return modal(what, ...rest); };"
        " } true");
  }
  static std::string list(int tab) { return tab == 1 ? "files" : "folders"; }
};

// Photos (a date written over, a date added) and a text file, written in place: the one flush
// of the run has returned before its result window opens, for the apply and for the reset.
TEST_F(durable_run, the_result_window_opens_only_after_the_runs_one_flush_has_returned) {
  write_photo(work_ / "src" / "dated.jpg", "2019:01:02 03:04:05");
  write_photo(work_ / "src" / "plain.jpg", "");
  write_bytes(work_ / "src" / "note.txt", "note");
  add(1, {(work_ / "src" / "dated.jpg").string(), (work_ / "src" / "plain.jpg").string(),
          (work_ / "src" / "note.txt").string()});
  set_moment(1);
  record_flushes_and_windows();
  EXPECT_EQ(press("#btn_ok_1"), "msg_ok.htm");
  EXPECT_EQ(text("test_events.join('|')"), "flush|flushed 0|msg_ok.htm");
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2021:06:15 08:30:00");

  record_flushes_and_windows();
  EXPECT_EQ(press("#btn_reset_1", true), "msg_ok.htm");
  EXPECT_EQ(text("test_events.join('|')"), "msg_buttom.htm|flush|flushed 0|msg_ok.htm");
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2019:01:02 03:04:05");
}

// Each write answered 0 and reads back from memory, but the disk fails the run's flush: no row
// reads written and the result window is the one for none written, on both tabs.
TEST_F(durable_run, a_flush_the_disk_fails_turns_every_written_row_and_the_result_to_failure) {
  struct case_ {
    const char* what;
    int tab;
    std::vector<std::string> names;  // made on the failing disk: files on tab 1, folders on tab 2
  };
  const std::vector<case_> cases{
      {"a photo and a text file", 1, {"dated.jpg", "note.txt"}},
      {"folders", 2, {"F1", "F2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::failing_disk disk(work_ / ("disk" + std::to_string(c.tab)));
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    std::vector<std::string> paths;
    for (const std::string& name : c.names) {
      const fs::path path = disk.volume() / name;
      if (c.tab == 2) fs::create_directories(path);
      else if (name.ends_with(".jpg")) write_photo(path, "2019:01:02 03:04:05");
      else write_bytes(path, "note");
      paths.push_back(path.string());
    }
    add(c.tab, paths);
    set_moment(c.tab);
    disk.fail_writes();
    record_flushes_and_windows();
    EXPECT_EQ(press("#btn_ok_" + std::to_string(c.tab)), "msg_error.htm");
    const std::string events = text("test_events.join('|')");
    EXPECT_TRUE(events.rfind("flush|flushed ", 0) == 0 && events.find("flushed 0") == std::string::npos) << events;
    EXPECT_EQ(run(list(c.tab) + ".some(e => e.File_code === 0 || e.cur_state === '修改成功')"), value(false));
    // Written, but only in memory.
    if (c.tab == 1) EXPECT_EQ(capture_date(disk.volume() / "dated.jpg"), "2021:06:15 08:30:00");
  }
}

}  // namespace
}  // namespace road_tests
