// What an apply must refuse or keep, in the real window on real files: copies never replace a file
// of the user's under a numbered name, and a source that cannot be read fails only its own row.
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

}  // namespace
}  // namespace road_tests
