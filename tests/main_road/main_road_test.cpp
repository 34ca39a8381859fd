// The editing road of the main screen in the real window on real temporary files: adding by
// picker and by drop, the workbench's modes, the cell editor, apply in place and as copies, reset.
#include "tests/main_road/apply_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/path_text.h"
#include "platform/shell.h"
#include "tests/support/ntfs_volume.h"

namespace road_tests {
namespace {

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new road_environment);

// --- adding and clearing ------------------------------------------------------------------------

TEST_F(road, picker_adds_files_with_their_times_counts_duplicates_and_clear_starts_again) {
  const fs::path dated = work_ / "a" / "dated.jpg", plain = work_ / "a" / "plain.jpg", note = work_ / "b" / "Note.txt";
  write_photo(dated, "2019:01:02 03:04:05");
  write_photo(plain, "");
  write_bytes(note, "text");
  set_mtime(note, local_moment(2020, 2, 29, 23, 59, 58));
  const fs::path note_upper = work_ / "b" / "NOTE.txt";
  write_bytes(note_upper, "other");

  // A cancelled picker changes nothing and shows nothing.
  cancel_pick();
  click("#btn_add_file_nothing_1");
  EXPECT_EQ(run("files.length"), value(0));
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_nothing_1')).display"), value("flex"));

  set_input("date_edit_1", "2021-06-15");
  set_input("time_edit_1", "08:30:00");
  std::string message;
  answer_message("msg_info.htm", message);
  pick({dated.string(), note.string(), dated.string(), plain.string(), note_upper.string(), note.string()});
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 4"));
  EXPECT_EQ(message, "提示|已为您跳过2个重复添加的文件");
  EXPECT_EQ(text("files.map(e => e.key + ':' + e.file_name).join('|')"), "0:dated.jpg|1:Note.txt|2:plain.jpg|3:NOTE.txt");
  EXPECT_EQ(text("document.getElementById('lab_file_count').textContent"), "文件数:4");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_table_1')).display"), value("flex"));
  // The photo's date was read; a photo without a date has the empty value; a text file none.
  EXPECT_EQ(text(node_text("files[0].cur_exif")), "2019-1-2 3:4:5");
  EXPECT_EQ(text(node_text("files[2].cur_exif")), "empty");
  EXPECT_EQ(text(node_text("files[1].cur_exif")), "null");
  EXPECT_EQ(text(node_text("files[1].exif_time_node")), "null");
  // New entries show the workbench's moment at once, the loaded time stays in last_write.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text(node_text("files[" + std::to_string(i) + "].write_time_node")), "2021-6-15 8:30:0");
  EXPECT_EQ(text(node_text("files[0].exif_time_node")), "2021-6-15 8:30:0");
  EXPECT_EQ(text(node_text("files[2].exif_time_node")), "2021-6-15 8:30:0");
  EXPECT_EQ(text(node_text("files[1].last_write")), "2020-2-29 23:59:58");
  EXPECT_EQ(text(node_text("files[1].cur_write")), "2020-2-29 23:59:58");
  EXPECT_EQ(text("files[0].cur_state + files[0].File_code + files[0].Exif_code"), "待操作-1-1");
  EXPECT_EQ(text("Object.keys(files[0]).join(',')"),
            "key,file_path,file_name,create_time_node,access_time_node,write_time_node,exif_time_node,cur_create,"
            "cur_access,cur_write,cur_exif,last_create,last_write,last_exif,cur_state,Exif_code,File_code");

  // Adding from the list view's button continues the keys; clearing empties and starts again.
  run("fs_index = 2; true");
  click("#btn_clear_1");
  EXPECT_EQ(run("files.length + ',' + fs_index"), value("0,-1"));
  EXPECT_EQ(text("document.getElementById('lab_file_count').textContent"), "文件数:0");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_nothing_1')).display"), value("flex"));
  pick({note.string()});
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 1"));
  EXPECT_EQ(run("files[0].key"), value(0));
  // A removal from its row, then the same path again: it is no duplicate any more.
  run("test_rows = () => Array.from(document.getElementById('vselect_1').rows).filter(r => !r.classList.contains('vl-spacer')); true");
  click("#vselect_1 .op_delete");
  EXPECT_EQ(run("files.length"), value(0));
  pick({note.string()});
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  EXPECT_TRUE(wait("files.length === 1"));
}

// The page computes moments in the zone in which the program reads and writes them.
TEST_F(road, the_page_counts_in_the_programs_time_zone) {
  EXPECT_EQ(run("new Date(2021, 5, 15, 8, 30, 0).getTime() / 1000"), value(static_cast<int>(local_moment(2021, 6, 15, 8, 30, 0))));
}

TEST_F(road, dropped_addresses_become_host_paths) {
  EXPECT_EQ(text("url_2_path('file://" + work_.string() + "/a%20b/c%E5%9B%BE.jpg')"), work_.string() + "/a b/c图.jpg");
  EXPECT_EQ(text("url_2_path('file://server/share/a.jpg')"), "\\\\server\\share\\a.jpg");
}

TEST_F(road, drops_on_the_file_tab_add_every_file_beneath_and_count_duplicates) {
  const fs::path tree = work_ / "tree";
  write_bytes(tree / "one.txt", "1");
  write_bytes(tree / "sub" / "two.txt", "2");
  write_bytes(tree / "sub" / "deeper" / "three.txt", "3");
  fs::create_directories(work_ / "empty");
  fs::create_symlink(work_ / "gone.txt", work_ / "dangling.txt");

  // An empty folder on the empty tab adds nothing and the empty area stays.
  ASSERT_TRUE(drop_and_settle({(work_ / "empty").string()}, "#show_nothing_1"));
  EXPECT_EQ(run("files.length"), value(0));
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_nothing_1')).display"), value("flex"));

  drop({(tree / "one.txt").string()}, "#show_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 1"));
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_table_1')).display"), value("flex"));

  // The tree onto the list body: two new files, one duplicate, no folder entry.
  std::string message;
  answer_message("msg_info.htm", message);
  drop({tree.string()}, "#vselect_1 td");
  ASSERT_TRUE(wait("files.length === 3"));
  ASSERT_TRUE(idle());
  // The message window opens once the batch has ended.
  EXPECT_TRUE(driver::wait_for([&] { return !message.empty(); }));
  EXPECT_EQ(message, "提示|已为您跳过1个重复添加的文件");
  EXPECT_EQ(text("files.map(e => e.file_path.substring(" + std::to_string(tree.string().size()) + ")).sort().join('|')"),
            "/one.txt|/sub/deeper/three.txt|/sub/two.txt");

  // A path whose times cannot be read is listed with its error and no times.
  drop({(work_ / "dangling.txt").string()}, "#show_table_1 .list_top");
  ASSERT_TRUE(wait("files.length === 4"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(text("files[3].File_code + ',' + files[3].cur_state"), "2,修改失败");
  EXPECT_EQ(text(node_text("files[3].write_time_node") + " + ',' + " + node_text("files[3].cur_create")), "null,null");
  EXPECT_EQ(text("document.getElementById('lab_file_count').textContent"), "文件数:4");
  ASSERT_TRUE(wait("document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)').length === 4"));
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)'))[3].cells[1].textContent + "
                 "Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)'))[3].cells[4].textContent"),
            "\\修改失败");
}

// A folder's listing reaches the page whole whichever form it travels in: pieces of plain texts
// (one, or many for a long listing), or the wire form when a name holds the pieces' separator.
TEST_F(road, a_folders_listing_arrives_with_every_name_as_it_is) {
  struct case_t { std::string folder; std::vector<std::string> names; };
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("photo " + std::to_string(i) + " from the long trip to the coast.jpg");
  const std::vector<case_t> cases{
      {"plain", {"照片 2024.jpg", "tab\tand\nnewline.txt", "quote\"back\\slash.txt", "emoji \xF0\x9F\x93\xB7.png", "x"}},
      {"separator", {"a\x01" "b.txt", "ordinary.txt"}},
      {"many", many},
  };
  std::size_t listed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> expected;
    for (const auto& name : c.names) {
      write_bytes(work_ / c.folder / name, "x");
      expected.push_back((work_ / c.folder / name).string());
    }
    listed += c.names.size();
    drop({(work_ / c.folder).string()}, listed == c.names.size() ? "#show_nothing_1" : "#vselect_1 td");
    ASSERT_TRUE(wait("files.length === " + std::to_string(listed)));
    ASSERT_TRUE(idle());
    const value paths = run("files.slice(" + std::to_string(listed - c.names.size()) + ").map(e => e.file_path)");
    std::vector<std::string> got;
    for (const auto& p : paths.get_array()) got.push_back(p.get_string());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(run("files.every(e => e.write_time_node !== null_time_node)"), value(true));
  }
}

TEST_F(road, drops_on_the_folder_tab_add_the_folders_themselves) {
  fs::create_directories(work_ / "A" / "inner");
  fs::create_directories(work_ / "B");
  write_bytes(work_ / "file.txt", "x");
  run("Tabs.bind(document.getElementById('tabs')).selectByName('second'); true");
  ASSERT_TRUE(wait("document.getElementById('show_nothing_2').getBoundingClientRect().width > 0"));

  drop({(work_ / "A").string(), (work_ / "file.txt").string(), (work_ / "B").string()}, "#show_nothing_2");
  ASSERT_TRUE(wait("folders.length === 2"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(text("folders.map(e => e.file_name).join('|')"), "A|B");
  EXPECT_EQ(text("document.getElementById('lab_folder_count').textContent"), "文件夹数:2");
  EXPECT_EQ(run("'exif_time_node' in folders[0] || 'Exif_code' in folders[0]"), value(false));

  std::string message;
  answer_message("msg_info.htm", message);
  drop({(work_ / "A").string(), (work_ / "A" / "inner").string()}, "#vselect_2 td");
  ASSERT_TRUE(wait("folders.length === 3"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(message, "提示|已为您跳过1个重复添加的文件夹");
  // The button row takes no drops on this tab.
  ASSERT_TRUE(drop_and_settle({(work_ / "B").string()}, "#show_table_2 .list_top"));
  EXPECT_EQ(run("folders.length"), value(3));
}

// --- workbench ----------------------------------------------------------------------------------

TEST_F(workbench, stepped_moments_follow_the_calendar_from_the_base) {
  add_files(3);
  select_mode(3);
  EXPECT_EQ(run("document.getElementById('month_inc_1').disabled || document.getElementById('date_edit_1').disabled"), value(true));
  EXPECT_EQ(run("document.getElementById('date_edit_1').disabled && !document.getElementById('month_inc_1').disabled"), value(true));
  struct case_t { const char* direction; const char* base; const char* month; const char* day; const char* expected; };
  const case_t cases[] = {
      {"递增", "2023-01-31", "1", "0", "2023-3-3 10:20:30|2023-4-3 10:20:30|2023-5-3 10:20:30"},
      {"递减", "2023-03-31", "1", "0", "2023-3-3 10:20:30|2023-2-3 10:20:30|2023-1-3 10:20:30"},
      {"递增", "2024-02-29", "0", "0", "2024-2-29 10:20:30|2024-2-29 10:20:30|2024-2-29 10:20:30"},
      // An emptied step field steps by nothing; the other steps still count.
      {"递增", "2024-02-27", "", "1", "2024-2-28 10:20:30|2024-2-29 10:20:30|2024-3-1 10:20:30"},
  };
  set_input("time_edit_sp_1", "10:20:30");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    run(std::string("document.getElementById('calc_select_1').value = '") + c.direction + "'; true");
    set_input("month_inc_1", c.month);
    set_input("day_inc_1", c.day);
    set_input("date_edit_sp_1", c.base);
    // Each input has its own 800 ms timer; nothing happens before it ends.
    const std::string expected = c.expected;
    ASSERT_TRUE(wait("(" + node_text("files[2].write_time_node") + ") === '" + expected.substr(expected.rfind('|') + 1) + "'", 3s));
    EXPECT_EQ(writes(), c.expected);
    EXPECT_EQ(creations(), c.expected);
    EXPECT_EQ(run("Number.isNaN(date_base.getTime())"), value(false));
  }
  // Entries added later continue the sequence after the last moment handed out.
  set_input("day_inc_1", "2");
  ASSERT_TRUE(wait("(" + node_text("files[2].write_time_node") + ") === '2024-3-4 10:20:30'", 3s));
  write_bytes(work_ / "late.txt", "x");
  pick({(work_ / "late.txt").string()});
  click("#btn_add_file_table_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 4"));
  EXPECT_EQ(text(node_text("files[3].write_time_node")), "2024-3-6 10:20:30");
}

TEST_F(workbench, random_moments_stay_in_the_range_and_a_reversed_range_is_swapped) {
  add_files(40);
  select_mode(2);
  set_input("date_edit_begin_1", "2024-05-10");
  set_input("time_edit_begin_1", "12:00:00");
  set_input("date_edit_end_1", "2024-05-10");
  set_input("time_edit_end_1", "08:00:00");
  ASSERT_TRUE(wait("files.every(e => e.create_time_node.day === 10 && e.create_time_node.month === 5)", 3s));
  const std::string moment = "(n => new Date(n.year, n.month - 1, n.day, n.hour, n.min, n.sec).getTime())";
  // Creation in [08:00, 12:00); with both boxes ticked the write time lies at or before it.
  EXPECT_EQ(run("files.every(e => { const c = " + moment + "(e.create_time_node), w = " + moment + "(e.write_time_node);"
                " return c >= new Date(2024, 4, 10, 8).getTime() && c < new Date(2024, 4, 10, 12).getTime() &&"
                " w <= c && w >= new Date(2024, 4, 10, 8).getTime(); })"), value(true));
  EXPECT_GT(run("new Set(files.map(e => " + moment + "(e.create_time_node))).size").get_int(), 20);

  // Start equal to end: that moment in both fields.
  set_input("time_edit_end_1", "12:00:00");
  ASSERT_TRUE(wait("files.every(e => e.create_time_node.hour === 12)", 3s));
  EXPECT_EQ(run("files.every(e => e.write_time_node.hour === 12 && e.write_time_node.min === 0 && e.create_time_node.sec === 0)"),
            value(true));
}

TEST_F(workbench, one_moment_is_shared_and_unticking_restores_the_loaded_time) {
  add_files(3);
  set_input("date_edit_1", "2030-12-31");
  set_input("time_edit_1", "23:59:59");
  ASSERT_TRUE(wait("files[0].write_time_node.year === 2030", 3s));
  EXPECT_EQ(run("files[0].write_time_node === files[2].write_time_node && files[0].create_time_node === files[1].write_time_node"),
            value(true));
  click("#set_write_time_1");
  EXPECT_EQ(writes(), "2010-1-1 0:0:0|2010-1-1 0:0:1|2010-1-1 0:0:2");
  EXPECT_EQ(creations(), "2030-12-31 23:59:59|2030-12-31 23:59:59|2030-12-31 23:59:59");
  // The list shows the restored time at once.
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)'))[1].cells[2].textContent"),
            "2010年1月1日 0:00:01");
  click("#set_write_time_1");
  EXPECT_EQ(writes(), "2030-12-31 23:59:59|2030-12-31 23:59:59|2030-12-31 23:59:59");
}

TEST_F(workbench, entries_that_may_not_change_keep_their_times_even_when_never_drawn) {
  add_files(120);
  // The last entry lies far below the drawn rows; its codes say it may not be changed.
  EXPECT_EQ(run("document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)').length < 60"), value(true));
  run("files[119].File_code = 5; files[119].Exif_code = -1; window.kept = files[119].write_time_node; true");
  set_input("date_edit_1", "2001-02-03");
  ASSERT_TRUE(wait("files[0].write_time_node.year === 2001", 3s));
  EXPECT_EQ(run("files[119].write_time_node === kept && files[119].File_code === 5"), value(true));
  EXPECT_EQ(run("files[118].write_time_node.year"), value(2001));
  // Unticking still restores it.
  click("#set_write_time_1");
  EXPECT_EQ(text(node_text("files[119].write_time_node")), "2010-1-1 0:0:59");
}

// A change handler whose timer ends after the user has chosen another mode leaves the list as
// that mode computed it.
TEST_F(workbench, a_late_change_of_another_modes_input_keeps_the_selected_modes_result) {
  add_files(3);
  select_mode(3);
  set_input("date_edit_sp_1", "2023-01-31");
  set_input("time_edit_sp_1", "10:20:30");
  set_input("month_inc_1", "1");
  const std::string stepped = "2023-3-3 10:20:30|2023-4-3 10:20:30|2023-5-3 10:20:30";
  ASSERT_TRUE(wait("(" + node_text("files[2].write_time_node") + ") === '2023-5-3 10:20:30'", 3s));
  select_mode(1);
  set_input("date_edit_1", "2011-11-11");
  select_mode(3);  // within the 800 ms of the date input's timer
  EXPECT_EQ(writes(), stepped);
  ASSERT_TRUE(wait("pending_changes.size === 0", 3s));  // the date input's timer has ended
  EXPECT_EQ(writes(), stepped);
}

// --- cell editor --------------------------------------------------------------------------------

TEST_F(workbench, the_cell_editor_changes_one_entrys_slot) {
  add_files(2);
  // One recomputation in mode 1 gives both entries one node object.
  set_input("date_edit_1", "2022-02-22");
  ASSERT_TRUE(wait("files[1].write_time_node.year === 2022", 3s));
  const std::string rows = "Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)'))";
  run("window.shared = files[1].write_time_node; true");
  ASSERT_EQ(run("files[0].write_time_node === shared"), value(true));
  run(rows + "[0].cells[2].click(); true");
  ASSERT_EQ(run("getComputedStyle(document.getElementById('DateTime')).display"), value("flex"));
  // Under the cell, centred.
  EXPECT_EQ(run("(() => { const c = " + rows + "[0].cells[2].getBoundingClientRect(), p = document.getElementById('DateTime').getBoundingClientRect();"
                " return Math.abs(p.top - c.bottom) < 1 && Math.abs(p.left + p.width / 2 - (c.left + c.width / 2)) < 1; })()"),
            value(true));
  driver::snapshot(window(), "main_road_cell_editor");
  set_input("g_date", "1999-09-09");
  set_input("g_time", "09:09:09");
  EXPECT_EQ(text(node_text("files[0].write_time_node")), "1999-9-9 9:9:9");
  EXPECT_EQ(run("files[1].write_time_node === shared && files[0].create_time_node === shared"), value(true));
  EXPECT_EQ(text(rows + "[0].cells[2].textContent"), "1999年9月9日 9:09:09");
  // A press outside closes it.
  run("document.getElementById('lab_file_count').dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); true");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('DateTime')).display"), value("none"));

  // An unticked box and a "\" cell open nothing.
  click("#set_create_time_1");
  run(rows + "[0].cells[1].click(); true");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('DateTime')).display"), value("none"));
  run(rows + "[0].cells[3].click(); true");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('DateTime')).display"), value("none"));
}

// --- apply and reset ----------------------------------------------------------------------------

TEST_F(apply, writes_times_and_capture_dates_in_place) {
  add_three();
  click("#set_create_time_1");  // creation time left as it is
  set_moment("2021-06-15", "08:30:00");
  EXPECT_TRUE(painted());
  driver::snapshot(window(), "main_road_before_apply");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mtime_of(work_ / "src" / name), local_moment(2021, 6, 15, 8, 30, 0));
  }
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2021:06:15 08:30:00");
  EXPECT_EQ(capture_date(work_ / "src" / "plain.jpg"), "2021:06:15 08:30:00");
  EXPECT_EQ(states(), "修改成功|修改成功|修改成功");
  EXPECT_EQ(drawn_states(), "修改成功|修改成功|修改成功");
  EXPECT_EQ(text(node_text("files[2].last_write") + " + ',' + " + node_text("files[0].last_exif")),
            "2021-6-15 8:30:0,2021-6-15 8:30:0");
  EXPECT_TRUE(painted());
  driver::snapshot(window(), "main_road_after_apply");

  // Nothing ticked: a message, nothing written.
  click("#set_write_time_1");
  click("#set_meta_time_1");
  std::string message;
  answer_message("msg_info.htm", message);
  click("#btn_ok_1");
  EXPECT_EQ(message, "提示|请先在工作台勾选需要修改的时间");
}

// Most Linux file systems keep a creation time that cannot be set: such rows say so, and their
// last-write times and capture dates are written all the same.
TEST_F(apply, a_creation_time_the_file_system_refuses_still_writes_the_other_times) {
  add_three();
  set_moment("2022-07-08", "09:10:11");
  const value first = run("Window.this.frame.change_file_time(Object.assign({}, files[2], {write_time_node: files[2].cur_write,"
                          " access_time_node: files[2].cur_access}))");
  if (first == value(0)) GTEST_SKIP() << "this file system takes creation times";
  EXPECT_EQ(apply_files("msg_error.htm"), "修改结果|");
  for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mtime_of(work_ / "src" / name), local_moment(2022, 7, 8, 9, 10, 11));
  }
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2022:07:08 09:10:11");
  EXPECT_EQ(text("files.map(e => e.File_code + '/' + e.Exif_code).join('|')"), "50/0|50/0|50/0");
  EXPECT_EQ(drawn_states(), "不支持修改创建时间|不支持修改创建时间|不支持修改创建时间");
  EXPECT_EQ(text("document.querySelector('#vselect_1 .state_prompt').title"),
            "文件修改时间修改成功\n文件拍摄时间修改成功\n当前文件系统不支持修改创建时间");
  // The creation time stays what was loaded; unticking its box shows that again.
  click("#set_create_time_1");
  EXPECT_EQ(run("files.every(e => e.create_time_node === e.cur_create)"), value(true));
  EXPECT_EQ(text(node_text("files[2].last_write")), "2022-7-8 9:10:11");
}

TEST_F(apply, copies_get_the_times_and_the_sources_stay_untouched) {
  add_three();
  const fs::path exported = work_ / "export" / "deeper";
  // A file already in the export folder cannot be its own copy: it is skipped.
  write_bytes(exported / "inside.txt", "inside");
  set_mtime(exported / "inside.txt", loaded_);
  pick({(exported / "inside.txt").string()});
  click("#btn_add_file_table_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 4"));
  click("#set_create_time_1");
  set_moment("2023-03-03", "03:03:03");

  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_out_put')).display"), value("none"));
  click("input[name=mode_1][value='2']");
  EXPECT_NE(run("getComputedStyle(document.getElementById('show_out_put')).display"), value("none"));
  EXPECT_EQ(text("document.getElementById('out_put_edit').value"), road_environment::desktop().string());
  cancel_pick();
  click("#btn_backup_selectfolder");
  EXPECT_EQ(text("get_backup_dir()"), road_environment::desktop().string());
  pick({exported.string()});
  click("#btn_backup_selectfolder");
  EXPECT_EQ(text("get_backup_dir()"), exported.string());

  const std::string before = read_bytes(work_ / "src" / "dated.jpg");
  EXPECT_EQ(apply_files("msg_xy.htm"), "3个文件修改成功！|1个文件修改失败！");
  for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mtime_of(exported / name), local_moment(2023, 3, 3, 3, 3, 3));
    EXPECT_EQ(mtime_of(work_ / "src" / name), loaded_);
  }
  EXPECT_EQ(capture_date(exported / "dated.jpg"), "2023:03:03 03:03:03");
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2019:01:02 03:04:05");
  EXPECT_EQ(read_bytes(work_ / "src" / "dated.jpg"), before);
  EXPECT_EQ(mtime_of(exported / "inside.txt"), loaded_);
  EXPECT_EQ(text("files.map(e => e.file_path.startsWith('" + (work_ / "src").string() + "') || e.file_name === 'inside.txt').join()"),
            "true,true,true,true");
  // The file that could not be copied is counted as failed, and its row says why.
  EXPECT_EQ(drawn_states(), "修改成功|修改成功|修改成功|备份失败");

  // A new export folder makes every row pending again.
  pick({(work_ / "other").string()});
  fs::create_directories(work_ / "other");
  click("#btn_backup_selectfolder");
  EXPECT_EQ(drawn_states(), "待操作|待操作|待操作|待操作");
}

// A backslash is a character of a name here: two files whose names end alike after one keep their
// own names, in the list and as copies.
TEST_F(apply, names_holding_a_backslash_are_kept_whole_and_their_copies_apart) {
  const fs::path first = work_ / "one" / "a\\b.txt", second = work_ / "two" / "c\\b.txt";
  write_bytes(first, "first");
  write_bytes(second, "second");
  pick({first.string(), second.string()});
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 2"));
  EXPECT_EQ(text("files.map(e => e.file_name).join('|')"), "a\\b.txt|c\\b.txt");
  click("#set_create_time_1");  // creation time left as it is
  click("input[name=mode_1][value='2']");
  const fs::path exported = work_ / "export";
  pick({exported.string()});
  fs::create_directories(exported);
  click("#btn_backup_selectfolder");
  set_moment("2023-03-03", "03:03:03");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  EXPECT_EQ(read_bytes(exported / "a\\b.txt"), "first");
  EXPECT_EQ(read_bytes(exported / "c\\b.txt"), "second");
  EXPECT_FALSE(fs::exists(exported / "b.txt"));
}

// A copy made in a run is never replaced later in that run: a listed file whose name is taken by
// an earlier copy of the same run (the letter case aside, as FAT and exFAT export folders see it)
// gets the first free name "NAME (n).EXT", and its row tells it. A file that was in the export
// folder before the run is replaced by the first copy of its name, as every copy does.
TEST_F(apply, same_named_files_each_keep_a_copy_of_their_own) {
  const listed_copy cases[] = {
      {"a/same.txt", "from a", "same.txt"},
      {"b/same.txt", "from b", "same (2).txt"},
      {"c/SAME.txt", "from c", "SAME (3).txt"},
      {"d/same (2).txt", "from d", "same (2) (2).txt"},
      {"e/README", "from e", "README"},
      {"f/README", "from f", "README (2)"},
      {"g/.hidden", "from g", ".hidden"},
      {"h/.hidden", "from h", ".hidden (2)"},
  };
  const fs::path exported = work_ / "export";
  write_bytes(exported / "same.txt", "there before");
  add_listed(cases);
  click("#set_create_time_1");
  export_to(exported);
  set_moment("2023-03-03", "03:03:03");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  expect_copies(cases, exported, local_moment(2023, 3, 3, 3, 3, 3));
  EXPECT_EQ(std::distance(fs::directory_iterator(exported), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(std::size(cases)));
  EXPECT_EQ(drawn_states(), "修改成功|修改成功|修改成功|修改成功|修改成功|修改成功|修改成功|修改成功");

  // A second run replaces the copies made under the files' own names. A numbered copy of the first
  // run cannot be told from a file of the user's: it stays, and the second run numbers on.
  set_moment("2024-04-04", "04:04:04");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  std::ptrdiff_t numbered = 0;
  for (const auto& c : cases) {
    const bool renamed = is_renamed(c);
    numbered += renamed ? 1 : 0;
    EXPECT_EQ(mtime_of(exported / c.copy), renamed ? local_moment(2023, 3, 3, 3, 3, 3) : local_moment(2024, 4, 4, 4, 4, 4)) << c.copy;
  }
  const value second_copies = run("files.map(e => e.copy_name)");
  ASSERT_TRUE(second_copies.is_array());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string copy = second_copies.get_array().at(i).to_text();
    EXPECT_EQ(read_bytes(exported / copy), cases[i].content) << copy;
    EXPECT_EQ(mtime_of(exported / copy), local_moment(2024, 4, 4, 4, 4, 4)) << copy;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(exported), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(std::size(cases)) + numbered);
}

// A file that cannot be copied (gone since it was added) is counted as failed by the result window
// and shown failed in its row; a file changed in place that is gone is shown and counted alike.
TEST_F(apply, a_file_gone_before_the_apply_is_failed_in_its_row_and_in_the_counts) {
  add_three();
  click("#set_create_time_1");
  set_moment("2023-03-03", "03:03:03");
  fs::remove(work_ / "src" / "plain.jpg");
  // The picker answers only a folder that exists; any other answer leaves the desktop chosen.
  const fs::path exported = work_ / "export";
  fs::create_directories(exported);
  export_to(exported);
  ASSERT_EQ(text("get_backup_dir()"), exported.string());
  EXPECT_EQ(apply_files("msg_xy.htm"), "2个文件修改成功！|1个文件修改失败！");
  EXPECT_EQ(drawn_states(), "修改成功|备份失败|修改成功");
  EXPECT_FALSE(fs::exists(exported / "plain.jpg"));
  EXPECT_EQ(mtime_of(exported / "note.txt"), local_moment(2023, 3, 3, 3, 3, 3));

  click("input[name=mode_1][value='1']");
  set_moment("2023-04-04", "04:04:04");
  EXPECT_EQ(apply_files("msg_xy.htm"), "2个文件修改成功！|1个文件修改失败！");
  EXPECT_EQ(drawn_states(), "修改成功|修改失败|修改成功");
}

// Copies need an export folder: an empty one, or one that cannot be made, is said in a message
// window before any entry is touched.
TEST_F(apply, an_export_folder_that_is_empty_or_cannot_be_made_is_reported_before_anything_changes) {
  add_three();
  set_moment("2023-03-03", "03:03:03");
  click("input[name=mode_1][value='2']");
  write_bytes(work_ / "blocked", "a file where the folder should be");
  struct folder_case {
    std::string folder, message;
  };
  const folder_case cases[] = {
      {"", "修改结果|导出目录为空，请先选择导出目录！"},
      {(work_ / "blocked" / "export").string(), "修改结果|无法创建导出目录，请重新选择导出目录！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_EQ(run("document.getElementById('out_put_edit').value = '" + c.folder + "'; true"), value(true));
    EXPECT_EQ(apply_stopped_by_message(), c.message);
    EXPECT_EQ(text("files.map(e => e.File_code + '/' + e.Exif_code).join('|')"), "-1/-1|-1/-1|-1/-1");
    for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) EXPECT_EQ(mtime_of(work_ / "src" / name), loaded_) << name;
  }
}

TEST_F(apply, reset_writes_back_the_loaded_times_after_its_question) {
  add_three();
  click("#set_create_time_1");
  set_moment("2024-04-04", "04:04:04");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  ASSERT_EQ(mtime_of(work_ / "src" / "note.txt"), local_moment(2024, 4, 4, 4, 4, 4));

  // "取消" changes nothing.
  std::string question;
  answer_message("msg_buttom.htm", question, "btn_cancel");
  click("#btn_reset_1");
  EXPECT_EQ(question, "重置|确认要将列表中的时间修改为文件载入时的时间吗？");
  EXPECT_EQ(mtime_of(work_ / "src" / "note.txt"), local_moment(2024, 4, 4, 4, 4, 4));
  EXPECT_EQ(text(node_text("files[2].write_time_node")), "2024-4-4 4:4:4");

  // Confirmed with only the write box ticked: every loaded time comes back.
  click("#set_meta_time_1");
  EXPECT_EQ(reset_files("msg_ok.htm"), "修改结果|");
  for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) EXPECT_EQ(mtime_of(work_ / "src" / name), loaded_) << name;
  EXPECT_EQ(run("files.every(e => e.create_time_node === e.cur_create && e.write_time_node === e.cur_write &&"
                " e.exif_time_node === e.cur_exif)"), value(true));
  // The photo box was unticked: the capture date written by the apply stays.
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2024:04:04 04:04:04");
}

// With the photo box ticked, a reset gives each photo back the capture date it was added with: a
// photo added without one has none again, and one whose date EXIF calls unknown (zeros, or blanks
// in the date's shape) has it unknown again, in the zeros the page keeps for it.
TEST_F(apply, reset_takes_the_capture_dates_back_to_what_was_loaded) {
  struct photo_case {
    const char* name;
    const char* loaded;       // the capture date the photo is added with ("": none)
    const char* after_reset;  // what it holds after the apply and the reset
  };
  const photo_case photos[] = {
      {"dated.jpg", "2019:01:02 03:04:05", "2019:01:02 03:04:05"},
      {"plain.jpg", "", ""},
      {"zeros.jpg", "0000:00:00 00:00:00", "0000:00:00 00:00:00"},
      {"blanks.jpg", "    :  :     :  :  ", "0000:00:00 00:00:00"},
  };
  std::vector<std::string> paths;
  for (const auto& photo : photos) {
    write_photo(work_ / "src" / photo.name, photo.loaded);
    paths.push_back((work_ / "src" / photo.name).string());
  }
  pick(paths);
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === " + std::to_string(paths.size())));
  click("#set_create_time_1");
  set_moment("2024-04-04", "04:04:04");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  for (const auto& photo : photos) ASSERT_EQ(capture_date(work_ / "src" / photo.name), "2024:04:04 04:04:04") << photo.name;

  EXPECT_EQ(reset_files("msg_ok.htm"), "修改结果|");
  EXPECT_TRUE(wait("files.every(e => e.cur_state === '修改成功')")) << states();
  for (const auto& photo : photos) EXPECT_EQ(capture_date(work_ / "src" / photo.name), photo.after_reset) << photo.name;
}

// A workbench change still waiting out its pause is taken in by the apply or the reset pressed
// right after it: the apply writes what the workbench shows, and no recomputation is left to
// arrive afterwards and turn the rows back to pending.
TEST_F(apply, pending_workbench_changes_are_taken_in_by_an_apply_and_a_reset) {
  add_three();
  click("#set_create_time_1");
  // Changed and applied at once, without waiting for the rows to follow the inputs.
  set_input("date_edit_1", "2021-06-15");
  set_input("time_edit_1", "08:30:00");
  ASSERT_EQ(run("pending_changes.size > 0 && files.every(e => e.write_time_node.year !== 2021)"), value(true));
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"})
    EXPECT_EQ(mtime_of(work_ / "src" / name), local_moment(2021, 6, 15, 8, 30, 0)) << name;
  EXPECT_EQ(run("pending_changes.size"), value(0));
  EXPECT_EQ(states(), "修改成功|修改成功|修改成功");

  // A change pending when the reset is confirmed: the reset still writes the loaded times.
  set_input("date_edit_1", "2022-02-02");
  ASSERT_EQ(run("pending_changes.size > 0"), value(true));
  EXPECT_EQ(reset_files("msg_ok.htm"), "修改结果|");
  for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) EXPECT_EQ(mtime_of(work_ / "src" / name), loaded_) << name;
  EXPECT_EQ(run("pending_changes.size"), value(0));
  EXPECT_EQ(states(), "修改成功|修改成功|修改成功");
}

// While long work runs the page takes no input: a click is dropped, and files dropped meanwhile
// are added once the work has ended. The work is held at its last step (before its result
// window) until the test lets it go on.
TEST_F(apply, input_during_long_work_is_held_back_and_drops_are_added_afterwards) {
  std::string seen = "<no window>";
  start_apply_held_at_its_end(seen);
  if (HasFatalFailure()) return;

  const fs::path late = work_ / "late" / "dropped.txt";
  write_bytes(late, "late");
  drop({late.string()}, "#vselect_1 td");
  run("document.getElementById('btn_clear_1').click(); true");
  ASSERT_TRUE(wait("held_drops.length === 1"));
  EXPECT_EQ(run("files.length"), value(3));

  run("let_work_end(); true");
  ASSERT_TRUE(wait("files.length === 4"));
  ASSERT_TRUE(idle());
  driver::clear_window_handlers();
  EXPECT_EQ(seen, "修改结果|");
  EXPECT_EQ(text("files[3].file_name"), "dropped.txt");
  EXPECT_EQ(states(), "修改成功|修改成功|修改成功|待操作");
}

// The result window counts only what the rows call done: a file whose times were written but
// whose photo date failed reads "修改失败" and is counted among the failures.
TEST_F(apply, a_row_whose_photo_date_failed_is_counted_as_failed) {
  add_three();
  click("#set_create_time_1");
  set_moment("2021-06-15", "08:30:00");
  // The photo date of the dated photo cannot be written; every other call is the program's own.
  run("const real = native();"
      " const refusing = Object.assign({}, real, { set_exif_time: (entry) =>"
      "   entry.file_name === 'dated.jpg' ? -2 : real.set_exif_time(entry) });"
      " native = () => refusing; true");
  EXPECT_EQ(apply_files("msg_xy.htm"), "2个文件修改成功！|1个文件修改失败！");
  EXPECT_EQ(drawn_states(), "修改失败|修改成功|修改成功");
  EXPECT_EQ(mtime_of(work_ / "src" / "dated.jpg"), local_moment(2021, 6, 15, 8, 30, 0));
  EXPECT_EQ(capture_date(work_ / "src" / "dated.jpg"), "2019:01:02 03:04:05");
  EXPECT_EQ(text("document.querySelector('#vselect_1 .state_prompt').title"),
            "文件创建\\修改时间修改成功\n文件拍摄时间修改失败");
}

// A second press of "开始修改" before the first run has started starts no second run.
TEST_F(apply, a_double_press_runs_one_apply) {
  add_three();
  click("#set_create_time_1");
  set_moment("2021-06-15", "08:30:00");
  int windows = 0;
  for (const char* document : {"msg_ok.htm", "msg_ok.htm"})
    driver::on_window_opened(document, [&windows](engine::window& child) {
      ++windows;
      driver::run_script(child, "document.getElementById('btn_ok').click(); true");
    });
  run("document.getElementById('btn_ok_1').click(); document.getElementById('btn_ok_1').click(); true");
  EXPECT_TRUE(idle());
  EXPECT_TRUE(settled());  // a second run would have been queued before this
  driver::clear_window_handlers();
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(mtime_of(work_ / "src" / "note.txt"), local_moment(2021, 6, 15, 8, 30, 0));
}

TEST_F(apply, folders_get_their_times_on_the_folder_tab) {
  fs::create_directories(work_ / "F1");
  fs::create_directories(work_ / "F2");
  run("Tabs.bind(document.getElementById('tabs')).selectByName('second'); true");
  pick({(work_ / "F1").string(), (work_ / "F2").string()});
  click("#btn_add_file_nothing_2");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("folders.length === 2"));
  click("#set_create_time_2");
  set_input("date_edit_2", "2012-12-12");
  set_input("time_edit_2", "12:12:12");
  // Both fields' late recomputes taken in, or one could make the rows pending after the apply.
  ASSERT_TRUE(wait("folders.every(e => (" + node_text("e.write_time_node") + ") === '2012-12-12 12:12:12')", 3s));
  EXPECT_EQ(apply_files("msg_ok.htm", "#btn_ok_2"), "修改结果|");
  EXPECT_EQ(mtime_of(work_ / "F1"), local_moment(2012, 12, 12, 12, 12, 12));
  EXPECT_EQ(mtime_of(work_ / "F2"), local_moment(2012, 12, 12, 12, 12, 12));
  EXPECT_EQ(text("folders.map(e => e.cur_state).join('|')"), "修改成功|修改成功");
}

// A workbench input that holds no moment gives no entry a time: the list keeps what it shows, and
// the apply stops with a message naming the input before anything is written.
TEST_F(apply, a_workbench_input_without_a_moment_stops_the_apply) {
  add_three();
  set_moment("2021-06-15", "08:30:00");
  struct emptied {
    int mode;
    const char* input;
    const char* name;
  };
  const emptied cases[] = {
      {1, "date_edit_1", "统一为以下时间"},
      {1, "time_edit_1", "统一为以下时间"},
      {2, "date_edit_begin_1", "起始时间"},
      {2, "time_edit_end_1", "截止时间"},
      {3, "date_edit_sp_1", "指定时间"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    select_mode(c.mode);
    const std::string before = writes();
    const std::string kept = run("document.getElementById('" + std::string(c.input) + "').value").to_text();
    set_input(c.input, "");
    // What the input's debounced change handler does, at once.
    run("on_input_change(1, " + std::to_string(c.mode) + "); true");
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(run("document.getElementById('vselect_1').textContent.includes('0年0月0日')"), value(false));
    std::string message;
    answer_message("msg_info.htm", message);
    click("#btn_ok_1");
    EXPECT_EQ(message, std::string("提示|工作台的“") + c.name + "”不是有效的时间，请重新填写");
    for (const char* file : {"dated.jpg", "plain.jpg", "note.txt"}) EXPECT_EQ(mtime_of(work_ / "src" / file), loaded_) << file;
    EXPECT_EQ(states(), "待操作|待操作|待操作");
    set_input(c.input, kept);
  }
  // A file added meanwhile keeps the times it was loaded with.
  select_mode(1);
  set_input("date_edit_1", "");
  write_bytes(work_ / "src" / "late.txt", "late");
  set_mtime(work_ / "src" / "late.txt", loaded_);
  pick({(work_ / "src" / "late.txt").string()});
  click("#btn_add_file_table_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 4"));
  EXPECT_EQ(run("files[3].write_time_node === files[3].cur_write"), value(true));
}

// A socket cannot be opened, so its times are never read: an apply must not report them written.
TEST_F(apply, an_entry_whose_times_were_never_read_is_not_reported_written) {
  const fs::path socket_path = work_ / "service.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  pick({socket_path.string()});
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 1"));
  EXPECT_EQ(drawn_states(), "修改失败");
  EXPECT_EQ(apply_files("msg_error.htm"), "修改结果|");
  EXPECT_EQ(drawn_states(), "修改失败");
  // The same after a reset, which takes the codes back to pending first.
  EXPECT_EQ(reset_files("msg_error.htm"), "修改结果|");
  EXPECT_EQ(drawn_states(), "修改失败");
  ::close(listener);
}

// --- the creation-time default ------------------------------------------------------------------

// The program as it starts for a user whose home folder lies on a given file system.
class home_folder : public apply {
 protected:
  void SetUp() override {}  // each test opens the screen once it has its home folder
  void TearDown() override {
    apply::TearDown();
    if (previous_home_) setenv("HOME", previous_home_->c_str(), 1);
    else unsetenv("HOME");
  }
  void open_with_home(const fs::path& home) {
    if (const char* home_now = getenv("HOME")) previous_home_ = home_now;
    setenv("HOME", home.c_str(), 1);
    tick_creation_boxes_ = false;
    apply::SetUp();
  }
  std::string creation_boxes() {
    return text("[set_create_time_1, set_create_time_2].map(b => b.checked + ':' + b.closest('label').title).join('|')");
  }

  std::optional<std::string> previous_home_;
};

// Where creation times cannot be set, the boxes start unticked with the reason in their tip, so
// that the first apply writes what it can and says so truly.
TEST_F(home_folder, creation_time_boxes_start_unticked_where_the_file_system_cannot_set_creation_times) {
  char pattern[] = "/tmp/ltq-home-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  open_with_home(home);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(creation_boxes(), "false:当前文件系统不支持修改创建时间|false:当前文件系统不支持修改创建时间");
  add_three();
  EXPECT_EQ(run("files.every(e => e.create_time_node === e.cur_create)"), value(true));
  set_moment("2022-07-08", "09:10:11");
  EXPECT_EQ(apply_files("msg_ok.htm"), "修改结果|");
  EXPECT_EQ(drawn_states(), "修改成功|修改成功|修改成功");
  EXPECT_EQ(mtime_of(work_ / "src" / "note.txt"), local_moment(2022, 7, 8, 9, 10, 11));
  fs::remove_all(home);
}

TEST_F(home_folder, creation_time_boxes_start_ticked_where_the_file_system_takes_creation_times) {
  char pattern[] = "/tmp/ltq-ntfs-home-XXXXXX";
  const fs::path place = mkdtemp(pattern);
  {
    const test_support::ntfs_volume volume(place / "volume.img", place / "home");
    if (!volume.mounted()) {
      fs::remove_all(place);
      GTEST_SKIP() << volume.why_not();
    }
    open_with_home(place / "home");
    if (!IsSkipped() && !HasFatalFailure()) {
      EXPECT_EQ(creation_boxes(), "true:|true:");
    }
    frame_.reset();  // the window goes before the volume of its home folder
  }
  fs::remove_all(place);
}

// --- names that are not UTF-8 ---------------------------------------------------------------------

// File names as other systems wrote them, beside the UTF-8 name that looks the same as the first.
struct host_name {
  const char* what;
  std::string bytes;
};
const host_name foreign_names[] = {
    {"Latin-1", "caf\xE9.txt"},
    {"UTF-8 of the same look", "caf\xC3\xA9.txt"},
    {"GBK photo", "\xD5\xD5\xC6\xAC.jpg"},
    {"broken UTF-8", "a\xE5\x9B.txt"},
    {"bytes that look like an encoded surrogate half", "\xED\xB2\x80.txt"},
};

// The host paths behind the page texts of a script's array of paths.
std::vector<std::string> host_paths_of(const value& texts) {
  std::vector<std::string> paths;
  if (texts.is_array())
    for (const auto& t : texts.get_array()) paths.push_back(platform::path_from_page_text(t.to_text()));
  return paths;
}

std::string address_of(const fs::path& path) { return platform::file_uri(path.string()); }

class foreign_names_road : public apply {
 protected:
  void SetUp() override {
    apply::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = work_ / "src\xB0";
    gbk_photo_ = folder_ / foreign_names[2].bytes;
    for (const auto& n : foreign_names) {
      if (n.bytes.ends_with(".jpg")) write_photo(folder_ / n.bytes, "2019:01:02 03:04:05");
      else write_bytes(folder_ / n.bytes, n.what);
      set_mtime(folder_ / n.bytes, loaded_);
    }
  }
  // Presses `button` and closes whichever result window opens, answering "确定" to a question
  // first; answers the result window's name, so that a failed run fails here instead of waiting.
  std::string result_of(const std::string& button) {
    std::string seen = "<no window>";
    for (const char* document : {"msg_buttom.htm", "msg_ok.htm", "msg_error.htm", "msg_xy.htm"})
      driver::on_window_opened(document, [&seen, document](engine::window& child) {
        if (std::string(document) != "msg_buttom.htm") seen = document;
        driver::run_script(child, "document.getElementById('btn_ok').click(); true");
      });
    click(button);
    EXPECT_TRUE(idle());
    driver::clear_window_handlers();
    return seen;
  }
  std::vector<std::string> expected_paths() const {
    std::vector<std::string> paths;
    for (const auto& n : foreign_names) paths.push_back((folder_ / n.bytes).string());
    return paths;
  }
  void expect_write_times(const fs::path& folder, time_t when) {
    for (const auto& n : foreign_names) EXPECT_EQ(mtime_of(folder / n.bytes), when) << n.what;
  }
  // Made in SetUp, once the temporary folder exists: its own name is not UTF-8 either.
  fs::path folder_, gbk_photo_;
};

TEST_F(foreign_names_road, keep_their_bytes_through_add_apply_reset_and_copies) {
  pick(expected_paths());
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === 5"));
  EXPECT_EQ(host_paths_of(run("files.map(e => e.file_path)")), expected_paths());
  // Every one was read: times loaded, the photo's date too.
  EXPECT_EQ(text("files.map(e => e.cur_state + (e.write_time_node === null_time_node ? ' unread' : '')).join('|')"),
            "待操作|待操作|待操作|待操作|待操作");
  EXPECT_EQ(text(node_text("files[2].cur_exif")), "2019-1-2 3:4:5");
  EXPECT_TRUE(painted());
  driver::snapshot(window(), "foreign_names_listed");

  click("#set_create_time_1");
  set_moment("2021-06-15", "08:30:00");
  EXPECT_EQ(result_of("#btn_ok_1"), "msg_ok.htm");
  EXPECT_EQ(states(), "修改成功|修改成功|修改成功|修改成功|修改成功");
  expect_write_times(folder_, local_moment(2021, 6, 15, 8, 30, 0));
  EXPECT_EQ(capture_date(gbk_photo_), "2021:06:15 08:30:00");

  EXPECT_EQ(result_of("#btn_reset_1"), "msg_ok.htm");
  expect_write_times(folder_, loaded_);
  EXPECT_EQ(capture_date(gbk_photo_), "2019:01:02 03:04:05");

  // Copies into an export folder whose own name is not UTF-8 either.
  const fs::path exported = work_ / "\xB5\xBC\xB3\xF6";  // GBK "导出"
  fs::create_directories(exported);
  click("input[name=mode_1][value='2']");
  pick({exported.string()});
  click("#btn_backup_selectfolder");
  EXPECT_EQ(host_paths_of(run("[get_backup_dir()]")), std::vector<std::string>{exported.string()});
  set_moment("2023-03-03", "03:03:03");
  EXPECT_EQ(result_of("#btn_ok_1"), "msg_ok.htm");
  expect_write_times(exported, local_moment(2023, 3, 3, 3, 3, 3));
  expect_write_times(folder_, loaded_);
  for (const auto& n : foreign_names) {
    if (n.bytes.ends_with(".jpg")) continue;
    EXPECT_EQ(read_bytes(exported / n.bytes), n.what) << n.what;
  }
  EXPECT_EQ(capture_date(exported / foreign_names[2].bytes), "2023:03:03 03:03:03");
  EXPECT_EQ(capture_date(gbk_photo_), "2019:01:02 03:04:05");
  // Nothing was made under a name the page made up.
  EXPECT_EQ(std::distance(fs::directory_iterator(exported), fs::directory_iterator()), 5);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 5);
}

// Names that are not UTF-8 are shown readably: as GB18030 when their bytes are valid there (names
// written on Chinese Windows machines), else with U+FFFD for each byte that decodes in no way.
// The entries keep their bytes.
TEST_F(road, names_that_are_not_utf8_are_shown_readably_and_keep_their_bytes) {
  struct shown_name {
    std::string bytes;
    std::string shown;
  };
  const shown_name cases[] = {
      {"\xB2\xE2\xCA\xD4.jpg", "测试.jpg"},                      // GBK
      {"\xC4rger.txt", "膔ger.txt"},                              // Latin-1, valid GBK all the same
      {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},                     // Latin-1, no GBK pair
      {"\xFF\xFE.txt", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"},           // bytes of no encoding
      {"\xE7\x85\xA7\xFF.txt", "照\xEF\xBF\xBD.txt"},             // UTF-8 and a stray byte
      {"\x80.txt", "\xEF\xBF\xBD.txt"},                           // 0x80 alone, which GB18030 rejects
      {"\xB2\xE2\x80.txt", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt"},  // a GBK pair, then 0x80 alone
      {"\x81\x80.txt", "亐.txt"},                                // 0x80 closing a pair is GB18030
      {"照片.jpg", "照片.jpg"},                                   // UTF-8 stays as it is
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    write_bytes(work_ / "names" / c.bytes, "x");
    paths.push_back((work_ / "names" / c.bytes).string());
  }
  pick(paths);
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === " + std::to_string(std::size(cases))));
  ASSERT_TRUE(wait("document.querySelectorAll('#vselect_1 td.name_cell').length === " + std::to_string(std::size(cases))));
  const value shown = run("Array.from(document.querySelectorAll('#vselect_1 td.name_cell')).map(td => td.textContent)");
  const value tips = run("Array.from(document.querySelectorAll('#vselect_1 td.name_cell')).map(td => td.title)");
  const value kept = run("files.map(e => e.file_path)");
  ASSERT_TRUE(shown.is_array() && tips.is_array() && kept.is_array());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown.get_array().at(i).to_text(), cases[i].shown);
    EXPECT_EQ(tips.get_array().at(i).to_text(), cases[i].shown + "\n如需调整列表文件顺序，可单击选中文件插入对应文件位置");
    EXPECT_EQ(platform::path_from_page_text(kept.get_array().at(i).to_text()), paths[i]);
  }
}

// A file dropped on its own arrives as one escaped address; a folder with such a name is walked
// on the file tab and added itself on the folder tab.
TEST_F(foreign_names_road, are_added_by_drop_under_their_own_bytes) {
  const fs::path single = folder_ / foreign_names[0].bytes;
  const auto [x, y] = centre_of("#show_nothing_1");
  driver::drop_files(window(), {address_of(single)}, x, y);
  ASSERT_TRUE(wait("files.length > 0"));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(settled());
  EXPECT_EQ(host_paths_of(run("files.map(e => e.file_path)")), std::vector<std::string>{single.string()});
  EXPECT_EQ(text("files[0].cur_state"), "待操作");

  // The whole folder onto the list body: the four others are added, the first counts as a duplicate.
  std::string message;
  answer_message("msg_info.htm", message);
  const auto [bx, by] = centre_of("#vselect_1 td");
  driver::drop_files(window(), {address_of(folder_)}, bx, by);
  ASSERT_TRUE(wait("files.length === 5"));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(driver::wait_for([&] { return !message.empty(); }));
  EXPECT_EQ(message, "提示|已为您跳过1个重复添加的文件");
  auto listed = host_paths_of(run("files.map(e => e.file_path)"));
  auto expected = expected_paths();
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(run("files.every(e => e.write_time_node !== null_time_node)"), value(true));

  run("Tabs.bind(document.getElementById('tabs')).selectByName('second'); true");
  ASSERT_TRUE(wait("document.getElementById('show_nothing_2').getBoundingClientRect().width > 0"));
  const auto [fx, fy] = centre_of("#show_nothing_2");
  driver::drop_files(window(), {address_of(folder_), address_of(single)}, fx, fy);
  ASSERT_TRUE(wait("folders.length > 0"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(host_paths_of(run("folders.map(e => e.file_path)")), std::vector<std::string>{folder_.string()});
  EXPECT_EQ(text("folders[0].cur_state"), "待操作");
}

}  // namespace
}  // namespace road_tests
