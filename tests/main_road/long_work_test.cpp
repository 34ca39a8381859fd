// Long work on the main screen paints while it runs: adding and applying hand the page's event
// loop a turn between slices, so frames keep coming with the rows done so far, and the result
// window opens over rows that already show their results. No timing is asserted: the slices are
// shortened to one entry each, so every machine pauses between entries.
#include <cairo.h>
#include <unistd.h>

#include "tests/main_road/road_fixture.h"

namespace road_tests {
namespace {

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new road_environment);

constexpr int file_count = 40;

// Counts, in frames drawn while long work runs: frames at all, frames with the list only partly
// added, and frames whose drawn rows show results and pending rows together.
constexpr const char* frame_recorder = R"(
globalThis.seen = { frames: 0, partly_added: 0, partly_applied: 0 };
(function tick() {
  if (page_busy) {
    ++seen.frames;
    if (files.length > 0 && files.length < 40) ++seen.partly_added;
    const states = Array.from(document.querySelectorAll('#vselect_1 tr:not(.vl-spacer)')).map(r => r.cells[4].textContent);
    if (states.includes('修改成功') && states.includes('待操作')) ++seen.partly_applied;
  }
  requestAnimationFrame(tick);
})();
true)";

struct image {
  cairo_surface_t* surface;
  explicit image(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~image() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  std::uint32_t at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
};

TEST_F(road, long_work_paints_rows_while_it_runs_and_before_the_result_window) {
  std::vector<std::string> paths;
  for (int i = 0; i < file_count; ++i) {
    const fs::path file = work_ / "many" / ("file_" + std::to_string(100 + i) + ".txt");
    write_bytes(file, "x");
    paths.push_back(file.string());
  }
  run("slice_ms = 0; true");
  run(frame_recorder);

  pick(paths);
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait("files.length === " + std::to_string(file_count)));
  EXPECT_GT(run("seen.partly_added").as_int(0), 0) << "no frame while the files were being added";

  // Applying: rows turn to their results under the cover, frame by frame.
  click("#set_create_time_1");
  set_input("date_edit_1", "2021-06-15");
  ASSERT_TRUE(wait("files.every(e => e.write_time_node.year === 2021)", 3s));
  std::string behind_result;
  driver::on_window_opened("msg_ok.htm", [&](engine::window& child) {
    behind_result = driver::screen_snapshot(window(), "long_work_result_window_over_rows");
    driver::run_script(child, "document.getElementById('btn_ok').click(); true");
  });
  click("#btn_ok_1");
  ASSERT_TRUE(idle());
  driver::clear_window_handlers();
  EXPECT_GT(run("seen.partly_applied").as_int(0), 0) << "no frame showed rows done and rows pending together";
  EXPECT_EQ(run("files.every(e => e.cur_state === '修改成功')"), value(true));

  // What stood behind the result window is what the final rows look like afterwards.
  ASSERT_FALSE(behind_result.empty()) << "no result window, or no snapshot of the main window";
  ASSERT_TRUE(painted());
  const std::string after = driver::screen_snapshot(window(), "long_work_rows_after_result_window");
  const image before_close(behind_result), after_close(after);
  ASSERT_TRUE(before_close.ok() && after_close.ok());
  // The status and operation cells of the first ten rows (the pointer left behind by the closed
  // window may light up a time cell elsewhere, and the scroll indicator at the right edge fades
  // on its own).
  const std::string box = text("(() => { const head = document.getElementById('state_head_1');"
                               " const cells = head.parentElement.cells; const top = head.getBoundingClientRect();"
                               " const last = cells[cells.length - 1].getBoundingClientRect();"
                               " return [top.left, top.bottom, last.right - 12, top.bottom + 10 * 38].map(Math.round).join(','); })()");
  int left = 0, top = 0, right = 0, bottom = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%d,%d,%d,%d", &left, &top, &right, &bottom), 4) << box;
  right = std::min(right, cairo_image_surface_get_width(after_close.surface));
  bottom = std::min(bottom, cairo_image_surface_get_height(after_close.surface));
  int differing = 0, first_x = right, first_y = bottom, last_x = left, last_y = top;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (before_close.at(x, y) != after_close.at(x, y)) {
        ++differing;
        first_x = std::min(first_x, x), first_y = std::min(first_y, y);
        last_x = std::max(last_x, x), last_y = std::max(last_y, y);
      }
  EXPECT_EQ(differing, 0) << "the list behind the result window was not yet the final one: pixels from " << first_x
                          << "," << first_y << " to " << last_x << "," << last_y << " differ";
}

// The web processes this test process started that are still running.
int web_processes() {
  std::ifstream children("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) + "/children");
  int count = 0;
  pid_t pid;
  while (children >> pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) == 0) ++count;
  }
  return count;
}

TEST_F(road, a_closed_message_window_leaves_no_web_process_behind) {
  ASSERT_TRUE(driver::wait_for([] { return web_processes() == 1; })) << web_processes() << " web processes before";
  const fs::path note = work_ / "note.txt";
  write_bytes(note, "x");
  std::string message;
  answer_message("msg_info.htm", message);
  pick({note.string(), note.string()});
  click("#btn_add_file_nothing_1");
  ASSERT_TRUE(idle());
  EXPECT_EQ(message, "提示|已为您跳过1个重复添加的文件");
  EXPECT_TRUE(driver::wait_for([] { return web_processes() == 1; })) << web_processes() << " web processes after";
}

}  // namespace
}  // namespace road_tests
