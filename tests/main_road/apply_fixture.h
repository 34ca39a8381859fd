// The main screen's workbench and apply on real files, for the road's tests: files added by the
// picker, the workbench's moment and mode set as the user sets them, the apply and the reset
// pressed with their message windows answered, and the rows read back.
#pragma once

#include "tests/main_road/road_fixture.h"

namespace road_tests {

// Entry fields as one text, e.g. node_text("files[0].write_time_node") = "2021-6-15 8:30:0".
inline std::string node_text(const std::string& slot) {
  return "(n => n === null_time_node ? 'null' : n === '' ? 'empty' :"
         " n.year + '-' + n.month + '-' + n.day + ' ' + n.hour + ':' + n.min + ':' + n.sec)(" + slot + ")";
}

// A file to list and copy: where it is made under the work folder, what it holds, and the name its
// copy is expected to take in the export folder.
struct listed_copy {
  const char* source;
  const char* content;
  const char* copy;
};

class workbench : public road {
 protected:
  // `count` small files, added by the picker.
  void add_files(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const fs::path p = work_ / "files" / ("f" + std::to_string(1000 + i) + ".txt");
      write_bytes(p, "x");
      set_mtime(p, local_moment(2010, 1, 1, 0, 0, i % 60));
      paths.push_back(p.string());
    }
    pick(paths);
    click("#btn_add_file_nothing_1");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(wait("files.length === " + std::to_string(count)));
  }
  void select_mode(int mode) { click("input[name=set_mode_1][value='" + std::to_string(mode) + "']"); }
  std::string writes() { return text("files.map(e => " + node_text("e.write_time_node") + ").join('|')"); }
  std::string creations() { return text("files.map(e => " + node_text("e.create_time_node") + ").join('|')"); }
};

class apply : public workbench {
 protected:
  // Two photos (one dated, one without a date) and a text file, loaded at known times.
  void add_three() {
    write_photo(work_ / "src" / "dated.jpg", "2019:01:02 03:04:05");
    write_photo(work_ / "src" / "plain.jpg", "");
    write_bytes(work_ / "src" / "note.txt", "note");
    for (const char* name : {"dated.jpg", "plain.jpg", "note.txt"}) set_mtime(work_ / "src" / name, loaded_);
    pick({(work_ / "src" / "dated.jpg").string(), (work_ / "src" / "plain.jpg").string(), (work_ / "src" / "note.txt").string()});
    click("#btn_add_file_nothing_1");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(wait("files.length === 3"));
  }
  void set_moment(const std::string& date, const std::string& time) {
    set_input("date_edit_1", date);
    set_input("time_edit_1", time);
    // Each field's change is taken in after its own pause: wait for the whole moment, or the
    // time's late recompute could land after an apply and make its rows pending again.
    const auto number = [](const std::string& text, std::size_t at) { return std::to_string(std::stoi(text.substr(at, 2))); };
    const std::string moment = std::to_string(std::stoi(date.substr(0, 4))) + "-" + number(date, 5) + "-" +
                               number(date, 8) + " " + number(time, 0) + ":" + number(time, 3) + ":" + number(time, 6);
    ASSERT_TRUE(wait("files.every(e => (" + node_text("e.write_time_node") + ") === '" + moment + "')", 3s));
  }
  // Presses "开始修改" and answers the result window, which must be `document`.
  std::string apply_files(const std::string& document, const std::string& button = "#btn_ok_1") {
    std::string seen = "<no window>";
    answer_message(document, seen);
    click(button);
    EXPECT_TRUE(wait("document.getElementById('cover_edit_1').classList.contains('hide') &&"
                     " document.getElementById('cover_edit_2').classList.contains('hide')"));
    // The result window opens after the cover has gone, in the apply's own callback.
    EXPECT_TRUE(driver::wait_for([&] { return seen != "<no window>"; })) << "no " << document;
    driver::clear_window_handlers();
    return seen;
  }
  // Presses "开始修改" for a run that a message window stops; answers that window's "title|text".
  std::string apply_stopped_by_message() {
    std::string message = "<no window>";
    answer_message("msg_info.htm", message);
    click("#btn_ok_1");
    EXPECT_TRUE(driver::wait_for([&] { return message != "<no window>"; }));
    EXPECT_TRUE(idle());
    driver::clear_window_handlers();
    return message;
  }
  // Presses "重置", confirms its question and answers the result window, which must be `document`.
  std::string reset_files(const std::string& document) {
    std::string question, seen = "<no window>";
    answer_message("msg_buttom.htm", question, "btn_ok");
    answer_message(document, seen);
    click("#btn_reset_1");
    EXPECT_TRUE(wait("document.getElementById('cover_edit_1').classList.contains('hide')"));
    EXPECT_TRUE(driver::wait_for([&] { return seen != "<no window>"; })) << "no " << document;
    driver::clear_window_handlers();
    return seen;
  }
  // Adds files made under the work folder from a table whose rows name each one's `source` (a path
  // under the work folder) and `content`, all loaded at loaded_.
  template <typename Rows>
  void add_listed(const Rows& rows) {
    std::vector<std::string> paths;
    for (const auto& row : rows) {
      write_bytes(work_ / row.source, row.content);
      set_mtime(work_ / row.source, loaded_);
      paths.push_back((work_ / row.source).string());
    }
    pick(paths);
    click("#btn_add_file_nothing_1");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(wait("files.length === " + std::to_string(paths.size())));
  }
  static bool is_renamed(const listed_copy& listed) {
    return std::string(listed.copy) != fs::path(listed.source).filename().string();
  }
  // Each listed file's copy in `folder` holds its content and the last-write time `written`, the
  // file itself is as it was loaded, and a row whose copy took another name than its file says
  // which.
  template <typename Rows>
  void expect_copies(const Rows& rows, const fs::path& folder, time_t written) {
    std::size_t row = 0;
    for (const listed_copy& listed : rows) {
      SCOPED_TRACE(listed.source);
      EXPECT_EQ(read_bytes(folder / listed.copy), listed.content);
      EXPECT_EQ(mtime_of(folder / listed.copy), written);
      EXPECT_EQ(read_bytes(work_ / listed.source), listed.content);
      EXPECT_EQ(mtime_of(work_ / listed.source), loaded_);
      const std::string tip = text("(() => { const icon = document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)')[" +
                                   std::to_string(row++) + "].querySelector('.state_prompt'); return icon ? icon.title : ''; })()");
      EXPECT_EQ(tip, is_renamed(listed) ? std::string("副本已另存为“") + listed.copy + "”" : "");
    }
  }
  // Chooses copies, into `folder`, as the user does.
  void export_to(const fs::path& folder) {
    click("input[name=mode_1][value='2']");
    pick({folder.string()});
    click("#btn_backup_selectfolder");
  }
  // Starts an apply of the three files that is held at its last step, before its result window,
  // until the page runs let_work_end(); the result window's text arrives in `seen` afterwards.
  void start_apply_held_at_its_end(std::string& seen) {
    add_three();
    click("#set_create_time_1");
    set_moment("2021-06-15", "08:30:00");
    run("globalThis.held_at_end = new Promise((resume) => { globalThis.let_work_end = resume; });"
        " const painted = after_rows_painted;"
        " after_rows_painted = async (index) => { await held_at_end; return painted(index); }; true");
    answer_message("msg_ok.htm", seen);
    click("#btn_ok_1");
    ASSERT_TRUE(wait("page_busy && files.every(e => e.cur_state === '修改成功')"));
  }
  std::string states() { return text("files.map(e => e.cur_state).join('|')"); }
  std::string drawn_states() {
    return text("Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)')).map(r => r.cells[4].textContent).join('|')");
  }

  const time_t loaded_ = local_moment(2015, 5, 5, 5, 5, 5);
};

}  // namespace road_tests
