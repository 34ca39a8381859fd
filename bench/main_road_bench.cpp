// Adds a folder of files to the file list by a drop, recomputes the list in the stepped mode,
// scrolls it and applies it in place, all through the real page; prints seconds per 1,000
// entries for each step. One in ten files is a small photo with a capture date.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/test_driver.h"
#include "main/frame.h"
#include "main/photo_dates.h"

#include "tests/support/minimal_jpeg.h"

namespace fs = std::filesystem;
namespace driver = engine::test_driver;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

using test_support::minimal_jpeg;

void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const fs::path photo = folder / "model.jpg";
  std::ofstream(photo, std::ios::binary) << minimal_jpeg();
  main_window::write_exif_date(photo.string(), "2019:01:02 03:04:05");
  for (int i = 0; i < count; ++i) {
    const fs::path sub = folder / ("part" + std::to_string(i / 1000));
    fs::create_directories(sub);
    if (i % 10 == 0) fs::copy_file(photo, sub / ("IMG_" + std::to_string(i) + ".jpg"));
    else std::ofstream(sub / ("file_" + std::to_string(i) + ".txt")) << i;
  }
  fs::remove(photo);
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void report(const char* step, double seconds, int count) {
  std::printf("%-34s %8.3f s total  %8.4f s per 1,000 entries\n", step, seconds, seconds * 1000.0 / count);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  setenv("TZ", "CST-8", 1);
  char pattern[] = "/tmp/ltq-road-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  std::ofstream(root / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
  setenv("LTQ_SETTINGS", (root / "settings.json").c_str(), 1);
  const fs::path folder = root / "files";
  make_files(folder, count);
  fs::current_path(root);
  if (!driver::init()) {
    std::fprintf(stderr, "needs a display (xvfb-run -a)\n");
    return 1;
  }
  int status = 0;
  {
    main_window::frame frame;
    engine::window& w = frame.window();
    w.load(main_window::start_page_url());
    w.show();
    if (!driver::wait_for_load(w) || !driver::wait_until(w, "typeof cpp === 'object' && document.getElementById('vselect_1') !== null")) {
      std::fprintf(stderr, "the page did not load\n");
      return 1;
    }
    driver::pump(300ms);
    const std::string total = std::to_string(count);
    const std::string idle = "document.getElementById('cover_1').classList.contains('hide') &&"
                             " !document.getElementById('btn_add_file_nothing_1').classList.contains('loading')";

    // Adding: one drop of the folder onto the empty area.
    const engine::value xy = driver::run_script(
        w, "(() => { const r = document.getElementById('show_nothing_1').getBoundingClientRect();"
           " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    auto start = clock_type::now();
    driver::drop_files(w, {"file://" + folder.string()}, static_cast<int>(xy.get_array().at(0).get_int()), static_cast<int>(xy.get_array().at(1).get_int()));
    if (!driver::wait_until(w, "files.length === " + total + " && " + idle, 600s)) {
      std::fprintf(stderr, "adding did not finish\n");
      status = 1;
    }
    report("adding (drop of a folder)", seconds_since(start), count);

    // Recomputing: the stepped mode with a step of one day and one second per entry.
    driver::run_script(w, "document.getElementById('day_inc_1').value = '1';"
                          " document.getElementById('sec_inc_1').value = '1'; true");
    start = clock_type::now();
    driver::run_script(w, "document.querySelector('input[name=set_mode_1][value=\"3\"]').click(); true", 600s);
    report("recomputing (stepped mode)", seconds_since(start), count);
    const engine::value last = driver::run_script(w, "JSON.stringify(files[files.length - 1].write_time_node)");
    std::printf("  last entry's new write time: %s\n", last.to_text().c_str());

    // Scrolling: rows drawn for views spread over the whole list.
    const engine::value scroll = driver::run_script(
        w, "(() => { const list = document.getElementById('vselect_1').virtualList; const s = list.scroller;"
           " const t = performance.now(); const steps = 100;"
           " for (let i = 1; i <= steps; ++i) { s.scrollTop = s.scrollHeight * i / steps; list.draw(); }"
           " return (performance.now() - t) / steps; })()");
    std::printf("%-34s %8.3f ms per jump to a new place in the list\n", "scrolling (draw of the rows in view)",
                scroll.is_float() ? scroll.get_float() : scroll.is_int() ? static_cast<double>(scroll.get_int()) : -1.0);

    // Applying in place: last-write times and capture dates (the creation box unticked).
    driver::run_script(w, "document.getElementById('set_create_time_1').click(); true");
    bool result_shown = false;
    clock_type::time_point shown_at;
    std::string result_window;
    for (const char* document : {"msg_ok.htm", "msg_xy.htm", "msg_error.htm"}) {
      driver::on_window_opened(document, [&, document](engine::window& child) {
        shown_at = clock_type::now();
        result_shown = true;
        result_window = document;
        driver::run_script(child, "document.getElementById('btn_ok').click(); true");
      });
    }
    start = clock_type::now();
    driver::run_script(w, "document.getElementById('btn_ok_1').click(); true");
    const auto deadline = clock_type::now() + 900s;
    while (!result_shown && clock_type::now() < deadline) driver::pump(5ms);
    if (!result_shown) {
      std::fprintf(stderr, "the apply did not finish\n");
      status = 1;
    } else {
      report("applying in place", std::chrono::duration<double>(shown_at - start).count(), count);
      std::printf("  result window: %s\n", result_window.c_str());
    }
    driver::clear_window_handlers();
  }
  fs::current_path("/");
  fs::remove_all(root);
  return status;
}
