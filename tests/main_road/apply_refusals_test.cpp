// What an apply must refuse or keep, in the real window on real files: copies never replace a file
// of the user's under a numbered name, a source that cannot be read fails only its own row, a
// year beyond four digits, typed or stepped to, and one before year 1 are refused before anything
// is written, and a press on a tab waits, like all other input, until long work has ended.
#include "tests/main_road/apply_fixture.h"

namespace road_tests {
namespace {

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new road_environment);

// A numbered copy takes a name that neither the export folder nor the run holds, and where a file
// appears under its name just before it is made, the next number: no file of the user's is
// replaced. The first copy of a name still replaces a file of that name.
TEST_F(apply, a_numbered_copy_never_replaces_a_file_of_the_export_folder) {
  const fs::path exported = work_ / "export";
  write_bytes(exported / "same.txt", "an older copy");
  write_bytes(exported / "same (2).txt", "the user's second");
  write_bytes(exported / "same (4).txt", "the user's fourth");
  const listed_copy cases[] = {
      {"a/same.txt", "from a", "same.txt"},
      {"b/same.txt", "from b", "same (3).txt"},
      {"c/same.txt", "from c", "same (6).txt"},  // "same (5).txt" appears while it is being made
  };
  add_listed(cases);
  write_bytes(work_ / "elsewhere" / "same (5).txt", "appeared meanwhile");
  click("#set_create_time_1");
  export_to(exported);
  set_moment("2023-03-03", "03:03:03");
  // Another program puts "same (5).txt" into the folder the moment before the copy to that name.
  run("const real = native(); let appeared = false;"
      " const racing = Object.assign({}, real, { copy_file: (entry) => {"
      "   if (entry.file_name === 'same (5).txt' && !appeared) {"
      "     appeared = true;"
      "     real.copy_file({ file_path: '" + (work_ / "elsewhere" / "same (5).txt").string() + "', file_name: 'same (5).txt' });"
      "   }"
      "   return real.copy_file(entry); } });"
      " native = () => racing; true");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  expect_copies(cases, exported, local_moment(2023, 3, 3, 3, 3, 3));
  EXPECT_EQ(read_bytes(exported / "same (2).txt"), "the user's second");
  EXPECT_EQ(read_bytes(exported / "same (4).txt"), "the user's fourth");
  EXPECT_EQ(read_bytes(exported / "same (5).txt"), "appeared meanwhile");
  EXPECT_EQ(std::distance(fs::directory_iterator(exported), fs::directory_iterator()), 6);
}

// A listed file that has become a folder cannot be copied: its row fails and the run goes on. A
// name of the export folder that refuses the copy still stops the run with the folder's message.
// In place, that folder keeps its times and its row fails.
TEST_F(apply, a_source_that_cannot_be_read_fails_its_own_row_and_the_run_goes_on) {
  add_three();
  click("#set_create_time_1");
  set_moment("2023-03-03", "03:03:03");
  const fs::path plain = work_ / "src" / "plain.jpg";
  fs::remove(plain);
  fs::create_directory(plain);
  set_mtime(plain, loaded_);
  // The export folder refuses the first copy: a folder holds its name there.
  const fs::path exported = work_ / "export";
  fs::create_directories(exported / "dated.jpg");
  export_to(exported);
  ASSERT_EQ(text("get_backup_dir()"), exported.string());
  EXPECT_EQ(apply_stopped_by_message(), "修改结果|权限不足！无法备份到导出目录");
  EXPECT_FALSE(fs::exists(exported / "note.txt"));
  fs::remove(exported / "dated.jpg");

  std::string folder_message;
  answer_message("msg_info.htm", folder_message);
  EXPECT_EQ(apply_files("msg_xy.htm"), "2个文件修改成功！|1个文件修改失败！");
  EXPECT_EQ(folder_message, "");
  EXPECT_EQ(drawn_states(), "修改成功|备份失败|修改成功");
  EXPECT_EQ(mtime_of(exported / "note.txt"), local_moment(2023, 3, 3, 3, 3, 3));
  EXPECT_FALSE(fs::exists(exported / "plain.jpg"));

  click("input[name=mode_1][value='1']");
  set_moment("2023-04-04", "04:04:04");
  EXPECT_EQ(apply_files("msg_xy.htm"), "2个文件修改成功！|1个文件修改失败！");
  EXPECT_EQ(drawn_states(), "修改成功|无权修改|修改成功");
  EXPECT_EQ(mtime_of(plain), loaded_);
  EXPECT_EQ(mtime_of(work_ / "src" / "note.txt"), local_moment(2023, 4, 4, 4, 4, 4));
}

// A date input takes years of five digits and more, which no file time or photo date written here
// can hold: the workbench refuses them as it refuses a half-typed input, before anything is
// written, and the cell editor gives the cell back what it held.
TEST_F(apply, a_year_beyond_four_digits_is_refused_before_anything_is_written) {
  add_three();
  set_moment("2021-06-15", "08:30:00");
  struct typed {
    int mode;
    const char* input;
    const char* date;
    const char* name;
  };
  const typed cases[] = {
      {1, "date_edit_1", "83000-12-01", "统一为以下时间"},
      {1, "date_edit_1", "10000-01-01", "统一为以下时间"},
      {2, "date_edit_begin_1", "10000-01-01", "起始时间"},
      {2, "date_edit_end_1", "99999-12-31", "截止时间"},
      {3, "date_edit_sp_1", "10000-01-01", "指定时间"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.date);
    select_mode(c.mode);
    const std::string before = writes();
    const std::string kept = text("document.getElementById('" + std::string(c.input) + "').value");
    set_input(c.input, c.date);
    ASSERT_EQ(text("document.getElementById('" + std::string(c.input) + "').value"), c.date) << "the input took another value";
    run("on_input_change(1, " + std::to_string(c.mode) + "); true");
    EXPECT_EQ(writes(), before);
    std::string message, result;
    answer_message("msg_info.htm", message);
    for (const char* document : {"msg_ok.htm", "msg_error.htm", "msg_xy.htm"}) answer_message(document, result);
    click("#btn_ok_1");
    EXPECT_TRUE(idle());
    EXPECT_EQ(message, std::string("提示|工作台的“") + c.name + "”不是有效的时间，请重新填写");
    EXPECT_EQ(result, "") << "the apply ran";
    for (const char* file : {"dated.jpg", "plain.jpg", "note.txt"}) EXPECT_EQ(mtime_of(work_ / "src" / file), loaded_) << file;
    EXPECT_EQ(states(), "待操作|待操作|待操作");
    driver::clear_window_handlers();
    set_input(c.input, kept);
  }

  // The cell editor: typing the year digit by digit takes in the shorter years on the way; the
  // fifth digit is refused and the cell holds again what it held before the editor opened.
  select_mode(1);
  run("on_input_change(1, 1); window.before_edit = files[2].write_time_node; true");
  const std::string rows = "Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)'))";
  run(rows + "[2].cells[2].click(); true");
  ASSERT_EQ(run("getComputedStyle(document.getElementById('DateTime')).display"), value("flex"));
  set_input("g_date", "8300-12-01");
  ASSERT_EQ(text(node_text("files[2].write_time_node")), "8300-12-1 8:30:0");
  std::string message;
  answer_message("msg_info.htm", message);
  set_input("g_date", "83000-12-01");
  EXPECT_EQ(message, "提示|列表中的“修改时间”不是有效的时间，请重新填写");
  driver::clear_window_handlers();
  EXPECT_EQ(run("files[2].write_time_node === before_edit"), value(true));
  EXPECT_EQ(text(rows + "[2].cells[2].textContent"), "2021年6月15日 8:30:00");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('DateTime')).display"), value("none"));
  EXPECT_EQ(mtime_of(work_ / "src" / "note.txt"), loaded_);
}

// Stepping from a valid base can leave the years a date input takes (1 to 9999) upwards or
// downwards, for some entries or all: the apply is refused as a typed year beyond them is, before
// any file is touched, also the first photo whose stepped date could still be written. Moments that
// stay within those years are not refused, however close to the edge.
TEST_F(apply, a_step_beyond_year_9999_or_before_year_1_is_refused_before_anything_is_written) {
  add_three();
  select_mode(3);
  struct stepped {
    const char* direction;
    const char* base;
    const char* step_input;
    const char* step;
    const char* last_entry;  // the third entry's moment, as the list computed it
    bool refused;
  };
  const stepped cases[] = {
      {"递增", "9999-12-31", "year_inc_1", "1", "10002-12-31 8:30:0", true},
      {"递增", "9999-12-30", "day_inc_1", "1", "10000-1-2 8:30:0", true},  // the first entry still in 9999
      {"递增", "9500-01-01", "day_inc_1", "100000", "10321-5-17 8:30:0", true},
      {"递减", "0001-01-02", "day_inc_1", "1", "0-12-30 8:30:0", true},  // the first entry still in year 1
      {"递减", "0500-06-15", "year_inc_1", "1000", "-2500-6-15 8:30:0", true},
      {"递增", "9999-12-28", "day_inc_1", "1", "9999-12-31 8:30:0", false},
      {"递减", "0001-01-04", "day_inc_1", "1", "1-1-1 8:30:0", false},
  };
  set_input("time_edit_sp_1", "08:30:00");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.base + " " + c.step_input + " " + c.step);
    run(std::string("document.getElementById('calc_select_1').value = '") + c.direction + "';"
        " ['year', 'month', 'day', 'hour', 'min', 'sec'].forEach(f => { document.getElementById(f + '_inc_1').value = '0'; });"
        " document.getElementById('" + c.step_input + "').value = '" + c.step + "';"
        " document.getElementById('date_edit_sp_1').value = '" + c.base + "'; on_input_change(1, 3); true");
    ASSERT_EQ(text(node_text("files[2].write_time_node")), c.last_entry);
    const std::string photo_date = capture_date(work_ / "src" / "dated.jpg");
    std::string message, result;
    answer_message("msg_info.htm", message);
    for (const char* document : {"msg_ok.htm", "msg_error.htm", "msg_xy.htm"}) answer_message(document, result);
    click("#btn_ok_1");
    ASSERT_TRUE(idle());
    if (c.refused) {
      EXPECT_EQ(message, "提示|工作台的“时间增量”推算出的时间超出了有效范围，请重新填写");
      EXPECT_EQ(result, "") << "the apply ran";
      EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), photo_date);
      for (const char* file : {"dated.jpg", "plain.jpg", "note.txt"}) EXPECT_EQ(mtime_of(work_ / "src" / file), loaded_) << file;
      EXPECT_EQ(states(), "待操作|待操作|待操作");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(driver::wait_for([&] { return !result.empty(); })) << "no result window";
    }
    driver::clear_window_handlers();
  }

  // The folder tab steps the same way and is refused the same way.
  for (const char* name : {"F1", "F2"}) {
    fs::create_directories(work_ / name);
    set_mtime(work_ / name, loaded_);
  }
  run("Tabs.bind(document.getElementById('tabs')).selectByName('second'); true");
  pick({(work_ / "F1").string(), (work_ / "F2").string()});
  click("#btn_add_file_nothing_2");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("folders.length === 2"));
  click("input[name=set_mode_2][value='3']");
  run("document.getElementById('day_inc_2').value = '1'; document.getElementById('time_edit_sp_2').value = '08:30:00';"
      " document.getElementById('date_edit_sp_2').value = '9999-12-30'; on_input_change(2, 3); true");
  ASSERT_EQ(text(node_text("folders[1].write_time_node")), "10000-1-1 8:30:0");
  std::string message, result;
  answer_message("msg_info.htm", message);
  for (const char* document : {"msg_ok.htm", "msg_error.htm", "msg_xy.htm"}) answer_message(document, result);
  click("#btn_ok_2");
  ASSERT_TRUE(idle());
  EXPECT_EQ(message, "提示|工作台的“时间增量”推算出的时间超出了有效范围，请重新填写");
  EXPECT_EQ(result, "") << "the apply ran";
  for (const char* name : {"F1", "F2"}) EXPECT_EQ(mtime_of(work_ / name), loaded_) << name;
  EXPECT_EQ(text("folders.map(e => e.cur_state).join('|')"), "待操作|待操作");
}

// A press on the other tab while an apply runs is held back like a click: the tab stays, and the
// press after the work has ended switches it.
TEST_F(apply, a_press_on_the_other_tab_during_long_work_is_held) {
  std::string seen = "<no window>";
  start_apply_held_at_its_end(seen);
  if (HasFatalFailure()) return;

  const std::string current = "document.querySelector('#tabs label.current').getAttribute('for')";
  const std::string press = "document.querySelector('#tabs label[for=second]')"
                            ".dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0})); true";
  run(press);
  EXPECT_EQ(text(current), "first");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_table_1')).display"), value("flex"));

  run("let_work_end(); true");
  ASSERT_TRUE(idle());
  driver::clear_window_handlers();
  EXPECT_EQ(seen, "修改结果|");
  run(press);
  EXPECT_EQ(text(current), "second");
}

}  // namespace
}  // namespace road_tests
