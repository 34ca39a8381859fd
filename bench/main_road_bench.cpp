// The main screen's road at scale through the real page: a folder dropped on the empty area is
// added, applied in place and reset, then the list is cleared. Each figure is printed beside its
// floor, the same file work done by the native methods alone in this process, and as the ratio of
// the two, so the ratio shows what the engine and the page cost. Also printed: the longest pause
// without a repaint while the work ran (the gap between two frames of the page) and the memory
// (PSS of this process and its web processes) before adding, loaded, after the apply and after
// clearing.
//
// Run: xvfb-run -a main_road_bench [--quick] [small|JPEG|many ...]
//   default: 10,000 small files, 10,000 JPEGs, 100,000 small files; --quick: a tenth of each.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/test_driver.h"
#include "main/folder_methods.h"
#include "main/frame.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"

#include "tests/support/minimal_jpeg.h"

namespace fs = std::filesystem;
namespace driver = engine::test_driver;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using engine::value;

namespace {

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// --- files ---------------------------------------------------------------------------------------

enum class kind { small_files, photos };

void make_files(const fs::path& folder, int count, kind what) {
  fs::create_directories(folder);
  const fs::path photo = folder.parent_path() / "model.jpg";
  std::ofstream(photo, std::ios::binary) << test_support::minimal_jpeg();
  main_window::write_exif_date(photo.string(), "2019:01:02 03:04:05");
  for (int i = 0; i < count; ++i) {
    const fs::path sub = folder / ("part" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(sub);
    if (what == kind::photos) fs::copy_file(photo, sub / ("IMG_" + std::to_string(i) + ".jpg"));
    else std::ofstream(sub / ("file_" + std::to_string(i) + ".txt")) << i;
  }
  fs::remove(photo);
}

// --- memory --------------------------------------------------------------------------------------

long pss_kib_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t pid;
  while (in >> pid) found.push_back(pid);
  return found;
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// This process and every process it started (web, network), in MiB; `parts` names each.
double program_pss_mib(std::string* parts = nullptr) {
  long total = 0;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const long kib = pss_kib_of(pid);
    total += kib;
    if (parts) *parts += " " + name_of(pid) + " " + std::to_string(kib / 1024);
    for (pid_t child : children_of(pid)) todo.push_back(child);
  }
  return total / 1024.0;
}

int web_process_count() {
  int count = 0;
  for (pid_t child : children_of(getpid()))
    if (name_of(child).rfind("WebKitWebProces", 0) == 0) ++count;
  return count;
}

// --- floors: the same file work by the native methods in this process ---------------------------

std::vector<std::string> list_files(const fs::path& folder) {
  const value answer = engine::invoke(main_window::get_files_from_folder_method(), std::vector<value>{value(folder.string())});
  std::vector<std::string> paths;
  if (answer.is_array())
    for (const auto& p : answer.get_array()) paths.push_back(p.get_string());
  return paths;
}

double add_floor(const fs::path& folder) {
  const auto start = clock_type::now();
  for (const auto& path : list_files(folder)) main_window::get_file_time(path);
  return seconds_since(start);
}

// Answers the page's make_exif_timestring with one fixed text, as the page would for the node.
class date_text_page : public engine::page_caller {
 public:
  explicit date_text_page(std::string text) : text_(std::move(text)) {}
  value call_page_function(const std::string&, std::vector<value>) override { return value(text_); }
  value call_function(const engine::function_ref&, std::vector<value>) override { return value(); }
  void release_function(const engine::function_ref&) override {}

 private:
  std::string text_;
};

// The apply's file work by the same methods: the capture date of each photo, then its times.
double apply_floor(const fs::path& folder, const std::string& date_text, int year) {
  date_text_page page(date_text);
  const auto paths = list_files(folder);
  value node = value::make_map();
  for (const auto& [key, v] : std::vector<std::pair<const char*, int>>{{"year", year}, {"month", 6}, {"day", 15}, {"hour", 8}, {"min", 30}, {"sec", 0}})
    node.set(key, value(v));
  // The creation time is left alone, as the page does with its box unticked: asking for it on a
  // volume that cannot take one would refuse the whole call before any time is written.
  value no_time = value::make_map();
  for (const char* key : {"year", "month", "day", "hour", "min", "sec"}) no_time.set(key, value(0));
  const auto start = clock_type::now();
  for (const auto& path : paths) {
    value entry = value::make_map();
    entry.set("file_path", value(path));
    entry.set("create_time_node", no_time);
    entry.set("access_time_node", node);
    entry.set("write_time_node", node);
    entry.set("exif_time_node", node);
    if (path.ends_with(".jpg")) main_window::set_exif_time(entry, page);
    main_window::change_file_time(entry);
  }
  return seconds_since(start);
}

// --- the page --------------------------------------------------------------------------------------

// Records the gaps between the page's frames while work runs; a message window opened by the
// work stops the recording (the page waits inside it, which is no pause of the work).
constexpr const char* frame_monitor = R"(
(() => {
  if (!globalThis.__bench) {
    const modal = Window.this.modal.bind(Window.this);
    // The reset's question is no pause of the work either: the frames are counted after it.
    Window.this.modal = (what, ...rest) => {
      const question = String(what && what.url !== undefined ? what.url : what).includes('msg_buttom');
      if (!question) __bench.running = false;
      const answer = modal(what, ...rest);
      __bench.last = performance.now();
      return answer;
    };
  }
  globalThis.__bench = { running: true, longest: 0, last: performance.now() };
  const tick = () => {
    if (!__bench.running) return;
    const now = performance.now();
    __bench.longest = Math.max(__bench.longest, now - __bench.last);
    __bench.last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
})())";

constexpr const char* idle_page = "!page_busy && document.getElementById('cover_1').classList.contains('hide') &&"
                                  " document.getElementById('cover_edit_1').classList.contains('hide') &&"
                                  " !document.getElementById('btn_add_file_nothing_1').classList.contains('loading')";

struct step_figure {
  double seconds = -1;
  double floor = -1;
  double longest_pause_ms = -1;
};

// A step without a time target of its own (target < 0) is held to the pause rule only.
void print_step(const std::string& name, const step_figure& f, double target) {
  const bool pause_met = f.longest_pause_ms >= 0 && f.longest_pause_ms <= 250;
  std::printf("  %-26s %8.2f s   floor %7.2f s   ratio %6.1f   longest pause %6.0f ms   ", name.c_str(), f.seconds,
              f.floor, f.floor > 0 ? f.seconds / f.floor : 0.0, f.longest_pause_ms);
  if (target < 0) std::printf("pause %s\n", pause_met ? "met" : "MISSED");
  else std::printf("target %5.1f s %s\n", target, f.seconds >= 0 && f.seconds <= target && pause_met ? "met" : "MISSED");
}

class road_page {
 public:
  road_page() {
    w().load(main_window::start_page_url());
    w().show();
    ok_ = driver::wait_for_load(w()) &&
          driver::wait_until(w(), "typeof cpp === 'object' && document.getElementById('vselect_1') !== null");
    driver::pump(300ms);
  }
  bool ok() const { return ok_; }
  engine::window& w() { return frame_.window(); }

  double longest_pause() {
    driver::run_script(w(), "__bench.running = false; true");
    const value v = driver::run_script(w(), "__bench.longest");
    return v.is_float() ? v.get_float() : v.is_int() ? static_cast<double>(v.get_int()) : -1;
  }

  // One drop of the folder onto the empty area; until the list is shown.
  step_figure add(const fs::path& folder, int count) {
    const value xy = driver::run_script(
        w(), "(() => { const r = document.getElementById('show_nothing_1').getBoundingClientRect();"
             " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    driver::run_script(w(), frame_monitor);
    step_figure f;
    const auto start = clock_type::now();
    driver::drop_files(w(), {"file://" + folder.string()}, static_cast<int>(xy.get_array().at(0).get_int()),
                       static_cast<int>(xy.get_array().at(1).get_int()));
    if (driver::wait_until(w(), "files.length === " + std::to_string(count) + " && " + idle_page, 900s))
      f.seconds = seconds_since(start);
    f.longest_pause_ms = longest_pause();
    return f;
  }

  // Presses `button` (and confirms the reset's question); until the result window opens.
  step_figure press(const std::string& button, bool confirm) {
    driver::run_script(w(), frame_monitor);
    bool shown = false;
    clock_type::time_point shown_at;
    // A reset is timed from the confirmation of its question.
    auto start = clock_type::now();
    if (confirm)
      driver::on_window_opened("msg_buttom.htm", [&start](engine::window& child) {
        start = clock_type::now();
        driver::run_script(child, "document.getElementById('btn_ok').click(); true");
      });
    for (const char* document : {"msg_ok.htm", "msg_xy.htm", "msg_error.htm"}) {
      driver::on_window_opened(document, [&](engine::window& child) {
        shown_at = clock_type::now();
        shown = true;
        driver::run_script(child, "document.getElementById('btn_ok').click(); true");
      });
    }
    step_figure f;
    start = clock_type::now();
    driver::run_script(w(), "document.getElementById('" + button + "').click(); true");
    driver::wait_for([&] { return shown; }, 900s);
    driver::wait_until(w(), idle_page, 60s);
    driver::clear_window_handlers();
    if (shown) f.seconds = std::chrono::duration<double>(shown_at - start).count();
    f.longest_pause_ms = longest_pause();
    return f;
  }

  void clear() {
    driver::run_script(w(), "document.getElementById('btn_clear_1').click(); true");
    driver::wait_until(w(), "files.length === 0");
  }

 private:
  main_window::frame frame_;
  bool ok_ = false;
};

// Memory settles once the page's collector and the allocators have given back what they can.
double settled_pss_mib() {
  driver::pump(4000ms);
  std::string parts;
  const double total = program_pss_mib(&parts);
  // LTQ_BENCH_MEMORY_PARTS=1 prints each process's share.
  if (getenv("LTQ_BENCH_MEMORY_PARTS")) std::printf("    memory:%s\n", parts.c_str());
  return total;
}

struct scenario {
  const char* name;
  kind what;
  int count;
  double add_target;
  bool apply_and_reset;
  double apply_target;
};

bool run(const scenario& s, const fs::path& root) {
  std::printf("%s (%d files)\n", s.name, s.count);
  const fs::path folder = root / "files";
  make_files(folder, s.count, s.what);
  // The copies' data goes to disk now: otherwise the first flush of each photo's date (the page's
  // apply) would also write the whole new copy, which the floor, measured after it, never pays.
  ::sync();
  road_page page;
  if (!page.ok()) {
    std::fprintf(stderr, "the page did not load\n");
    return false;
  }
  const double before = settled_pss_mib();
  step_figure added = page.add(folder, s.count);
  added.floor = add_floor(folder);
  print_step("add (drop of a folder)", added, s.add_target);
  const double loaded = settled_pss_mib();
  double applied_memory = loaded;
  bool met = added.seconds >= 0 && added.seconds <= s.add_target && added.longest_pause_ms <= 250;
  if (s.apply_and_reset) {
    // The creation box unticked (it starts so only where the home folder cannot take creation
    // times): the other times and the capture dates are written.
    driver::run_script(page.w(), "const box = document.getElementById('set_create_time_1');"
                                 " if (box.checked) box.click(); true");
    driver::run_script(page.w(), "document.getElementById('date_edit_1').value = '2021-06-15';"
                                 " document.getElementById('time_edit_1').value = '08:30:00';"
                                 " recompute_list(1, 1); true");
    step_figure applied = page.press("btn_ok_1", false);
    // The floors write other dates than the page just did: a date already in place is not written.
    applied.floor = apply_floor(folder, "2022:06:15 08:30:00", 2022);
    print_step("apply in place", applied, s.apply_target);
    met = met && applied.seconds >= 0 && applied.seconds <= s.apply_target && applied.longest_pause_ms <= 250;
    applied_memory = settled_pss_mib();
    step_figure reset = page.press("btn_reset_1", true);
    reset.floor = apply_floor(folder, "2018:06:15 08:30:00", 2018);
    print_step("reset", reset, -1);
    met = met && reset.longest_pause_ms <= 250;
  }
  page.clear();
  const double cleared = settled_pss_mib();
  const double ratio = cleared / before;
  std::printf("  memory (PSS, all processes) %6.0f -> %6.0f -> %6.0f -> %6.0f MiB   after clearing %.2f x before"
              "   target 1.20 x %s\n",
              before, loaded, applied_memory, cleared, ratio, ratio <= 1.2 ? "met" : "MISSED");
  std::printf("  web processes after the message windows closed: %d\n", web_process_count());
  fs::remove_all(folder);
  return met && ratio <= 1.2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // Further arguments pick scenarios by a word of their name ("small", "JPEG", "many").
  std::vector<std::string> picked(argv + 1 + (quick ? 1 : 0), argv + argc);
  setenv("TZ", "Asia/Shanghai", 1);
  char pattern[] = "/tmp/ltq-road-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  std::ofstream(root / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
  setenv("LTQ_SETTINGS", (root / "settings.json").c_str(), 1);
  fs::current_path(root);
  if (!driver::init()) {
    std::fprintf(stderr, "needs a display (xvfb-run -a)\n");
    return 1;
  }
  const int scale = quick ? 10 : 1;
  const std::vector<scenario> scenarios{
      {"small files", kind::small_files, 10000 / scale, 1.5, false, 0},
      {"JPEG copies", kind::photos, 10000 / scale, 2.5, true, 6.0},
      {"many small files", kind::small_files, 100000 / scale, 15.0, false, 0},
  };
  bool all_met = true;
  for (const auto& s : scenarios) {
    if (!picked.empty() && std::none_of(picked.begin(), picked.end(), [&](const std::string& word) {
          return std::string_view(s.name).find(word) != std::string_view::npos;
        }))
      continue;
    all_met = run(s, root) && all_met;
  }
  fs::current_path("/");
  fs::remove_all(root);
  std::printf("%s\n", all_met ? "all targets met" : "some targets missed");
  return all_met ? 0 : 2;
}
