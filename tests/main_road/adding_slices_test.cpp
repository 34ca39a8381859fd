// Adding in slices through the real page: the workbench is read once per slice, not once per
// entry, and every entry still gets what its mode gives it, across the slices of one batch and
// whether the files come from the picker or from a dropped folder.
#include "tests/main_road/road_fixture.h"

namespace road_tests {
namespace {

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new road_environment);

constexpr int file_count = 60;

// Counts the page's look-ups of the workbench's radios and boxes while a batch runs.
constexpr const char* count_workbench_reads = R"(
globalThis.workbench_reads = 0;
if (!globalThis.counting_reads) {
  globalThis.counting_reads = true;
  const by_name = Document.prototype.getElementsByName;
  Document.prototype.getElementsByName = function (name) {
    if (/^(set_mode|time_object)_/.test(name)) ++workbench_reads;
    return by_name.call(this, name);
  };
}
true)";

// Whether entry k of `files` got what its mode gives entry k, with the entry's creation and write
// nodes as whole moments of the page's zone.
constexpr const char* nodes_as_expected = R"(
(() => {
  const moment = (n) => new Date(n.year, n.month - 1, n.day, n.hour, n.min, n.sec).getTime();
  const mode = selected_mode(1);
  const base = new Date(2020, 0, 31, 10, 0, 0);
  const begin = new Date(2021, 2, 1, 0, 0, 0).getTime(), end = new Date(2021, 2, 8, 0, 0, 0).getTime();
  const bad = [];
  files.forEach((e, k) => {
    const c = moment(e.create_time_node), w = moment(e.write_time_node);
    let ok;
    if (mode === 1) ok = c === new Date(2021, 5, 15, 8, 30, 0).getTime() && w === c;
    else if (mode === 2) ok = c >= begin && c < end && w >= c && w < end;
    else {
      base.setDate(base.getDate() + 1);
      base.setHours(base.getHours() + 2);
      ok = c === base.getTime() && w === c;
    }
    if (!ok || e.cur_state !== '待操作') bad.push(k + ': ' + JSON.stringify([e.create_time_node, e.write_time_node]));
  });
  return bad.slice(0, 3).join('; ');
})())";

class adding_slices : public road {
 protected:
  // The workbench of the file page in `mode`, its inputs set, the mode chosen, and the stepping
  // of mode 3 started from its inputs (as a change of them does; choosing the mode of an empty
  // list does not).
  void choose_mode(int mode) {
    ASSERT_EQ(run("date_edit_1.value = '2021-06-15'; time_edit_1.value = '08:30:00';"
                  " date_edit_begin_1.value = '2021-03-01'; time_edit_begin_1.value = '00:00:00';"
                  " date_edit_end_1.value = '2021-03-08'; time_edit_end_1.value = '00:00:00';"
                  " date_edit_sp_1.value = '2020-01-31'; time_edit_sp_1.value = '10:00:00';"
                  " day_inc_1.value = '1'; hour_inc_1.value = '2'; true"),
              value(true));
    click("input[name='set_mode_1'][value='" + std::to_string(mode) + "']");
    ASSERT_EQ(run("selected_mode(1)"), value(mode));
    run("restart_stepping(1); true");
  }

  std::vector<std::string> make_files() {
    std::vector<std::string> paths;
    for (int i = 0; i < file_count; ++i) {
      const fs::path file = work_ / "tree" / ("part" + std::to_string(i % 3)) / ("file_" + std::to_string(100 + i) + ".txt");
      write_bytes(file, "x");
      paths.push_back(file.string());
    }
    return paths;
  }
};

// One slice for the whole batch, then one slice per entry: the reads follow the slices, and the
// nodes are those of the mode either way (mode 3 stepping on from slice to slice).
TEST_F(adding_slices, workbench_is_read_once_per_slice_and_every_entry_gets_its_mode) {
  const auto paths = make_files();
  struct row {
    int mode;
    const char* slice_ms;
    bool by_drop;
    int most_reads;
  };
  const row rows[] = {
      {1, "1e9", false, 4}, {2, "1e9", false, 4}, {3, "1e9", false, 4},
      {1, "1e9", true, 4},  {3, "1e9", true, 4},  {3, "0", true, 4 * (file_count + 2)},
      {2, "0", false, 4 * (file_count + 2)},
  };
  for (const auto& r : rows) {
    const std::string what = "mode " + std::to_string(r.mode) + ", slices of " + r.slice_ms + " ms" +
                             (r.by_drop ? ", dropped" : ", picked");
    click("#btn_clear_1");
    ASSERT_TRUE(wait("files.length === 0")) << what;
    choose_mode(r.mode);
    run(std::string("slice_ms = ") + r.slice_ms + "; true");
    run(count_workbench_reads);
    if (r.by_drop) {
      ASSERT_TRUE(drop_and_settle({(work_ / "tree").string()}, "#show_nothing_1")) << what;
    } else {
      pick(paths);
      click(run("files.length").as_int(0) > 0 ? "#btn_add_file_table_1" : "#btn_add_file_nothing_1");
      ASSERT_TRUE(idle()) << what;
    }
    ASSERT_TRUE(wait("files.length === " + std::to_string(file_count))) << what;
    EXPECT_LE(run("workbench_reads").as_int(-1), r.most_reads) << what;
    EXPECT_EQ(text(nodes_as_expected), "") << what;
  }
}

}  // namespace
}  // namespace road_tests
