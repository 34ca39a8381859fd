// The main screen's road at scale through the real page, on a disk by default: a folder dropped on
// the empty area is added, applied in place and reset, then the list is cleared. Each figure is
// printed beside its floor, the bare system calls of the same file work (the listing and a statx
// per file, the Exif segment's read, 19 bytes and the times written per photo with one syncfs per
// run, utimensat) made in this process in the same run, and as the ratio of the two, so the ratio
// shows what the program, the engine and the page cost on top of the disk; the aims are ratios to
// those floors. Also printed: the longest pause without a repaint while the work ran (the gap
// between two frames of the page), the rates of get_file_time and change_file_time called from the
// page beside the same methods called in this process on the same files and records just after,
// and the memory (PSS of this process and its web processes) before adding, loaded, after the
// apply and after clearing, with what the web process keeps per entry applied.
//
// Run: xvfb-run -a main_road_bench [--quick] [--tmpfs] [small|JPEG|many ...]
//   default: 10,000 small files, 10,000 JPEGs, 100,000 small files, in /var/tmp (or
//   LTQ_BENCH_DISK_FOLDER), refused when that is in memory; --tmpfs: in /dev/shm instead;
//   --quick: a tenth of each.
#include <malloc.h>
#include <stdlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
#include "platform/volume_flushes.h"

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

std::size_t offset_of_date(const fs::path& photo, std::string_view date);
std::size_t date_offset = 0;  // of the capture date in each photo of the run

void make_files(const fs::path& folder, int count, kind what) {
  fs::create_directories(folder);
  const fs::path photo = folder.parent_path() / "model.jpg";
  // LTQ_BENCH_MODEL_PHOTO: a real camera photo copied instead of the minimal JPEG.
  if (const char* model = getenv("LTQ_BENCH_MODEL_PHOTO")) fs::copy_file(model, photo, fs::copy_options::overwrite_existing);
  else std::ofstream(photo, std::ios::binary) << test_support::minimal_jpeg();
  main_window::write_exif_date(photo.string(), "2019:01:02 03:04:05");
  date_offset = offset_of_date(photo, "2019:01:02 03:04:05");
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

// --- floors: the bare system calls of the same file work, in this process ----------------------

std::vector<std::string> list_files(const fs::path& folder) {
  const value answer = engine::invoke(main_window::get_files_from_folder_method(), std::vector<value>{value(folder.string())});
  std::vector<std::string> paths;
  if (answer.is_array())
    for (const auto& p : answer.get_array()) paths.push_back(p.get_string());
  return paths;
}

// A folder's files listed by bare system calls (opendir, readdir, the type the listing gives, a
// statx where it gives none), each handed to `work` as it is found: the floor of listing a tree.
void each_file_beneath(const std::string& folder, void (*work)(const std::string&)) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    std::string path = folder + "/" + e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) folders.push_back(std::move(path));
    else if (type == DT_REG) work(path);
  }
  ::closedir(dir);
  for (const auto& sub : folders) each_file_beneath(sub, work);
}

double seconds_of_listing(const std::string& folder, void (*work)(const std::string&)) {
  const auto start = clock_type::now();
  each_file_beneath(folder, work);
  return seconds_since(start);
}

// The work per path, then `end` once for the run (a flush), when given.
double seconds_of_each(const std::vector<std::string>& paths, void (*work)(const std::string&),
                       void (*end)(const std::string&) = nullptr) {
  const auto start = clock_type::now();
  for (const auto& path : paths) work(path);
  if (end && !paths.empty()) end(paths.front());
  return seconds_since(start);
}

// Adding a file needs its times at least: one statx.
void statx_of(const std::string& path) {
  struct statx st {};
  ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st);
}

// Adding a photo needs its times and its Exif segment: statx, and the JPEG's first segment read.
void statx_and_exif_segment_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0) return;
  struct statx st {};
  ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st);
  static unsigned char head[64 * 1024 + 4];
  const ssize_t got = ::pread(fd, head, 4096, 0);
  // SOI, then APP1 with its length: the rest of the segment when it is longer than the head.
  if (got >= 6 && head[2] == 0xFF && head[3] == 0xE1) {
    const std::size_t segment_end = 4 + (std::size_t(head[4]) << 8 | head[5]);
    if (segment_end > static_cast<std::size_t>(got)) (void)!::pread(fd, head + got, segment_end - got, got);
  }
  ::close(fd);
}

// Writing a capture date in place and the times after it, made durable as the program makes
// them: the 19 bytes and a utimensat per photo, then one syncfs of the volume for the whole run.
const char* floor_date_text = "2022:06:15 08:30:00";
void date_and_times_in_place(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::pwrite(fd, floor_date_text, 19, static_cast<off_t>(date_offset));
  ::close(fd);
  const timespec times[2] = {{1623717000, 0}, {1623717000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
void flush_the_volume_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// Writing the times of a file that holds no photo date: one utimensat.
void times_written(const std::string& path) {
  const timespec times[2] = {{1623717000, 0}, {1623717000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Answers the page's make_exif_timestring with one fixed text, as the page would for the node.
// Keeps the volumes written in place for one flush, as the program's pages do (or, when it does
// not keep them, has each write flush itself).
class date_text_page : public engine::page_caller {
 public:
  explicit date_text_page(std::string text, bool keeps_volumes = true) : text_(std::move(text)), keeps_(keeps_volumes) {}
  value call_page_function(const std::string&, std::vector<value>) override { return value(text_); }
  value call_function(const engine::function_ref&, std::vector<value>) override { return value(); }
  void release_function(const engine::function_ref&) override {}
  platform::unflushed_volumes* written_volumes() override { return keeps_ ? &volumes : nullptr; }
  platform::unflushed_volumes volumes;

 private:
  std::string text_;
  bool keeps_;
};

// The apply's native work per photo without the page, in milliseconds: the capture date written
// (with its checks and read-back), the date read as get_exif_time reads it, and the times written.
void print_native_breakdown(const std::vector<std::string>& paths) {
  date_text_page page("2017:06:15 08:30:00");
  value node = value::make_map();
  for (const auto& [key, v] : std::vector<std::pair<const char*, int>>{{"year", 2017}, {"month", 6}, {"day", 15}, {"hour", 8}, {"min", 30}, {"sec", 0}})
    node.set(key, value(v));
  value no_time = value::make_map();
  for (const char* key : {"year", "month", "day", "hour", "min", "sec"}) no_time.set(key, value(0));
  std::vector<value> entries;
  for (const auto& path : paths) {
    value entry = value::make_map();
    entry.set("file_path", value(path));
    entry.set("create_time_node", no_time);
    entry.set("access_time_node", node);
    entry.set("write_time_node", node);
    entry.set("exif_time_node", node);
    entries.push_back(std::move(entry));
  }
  const auto per_photo_ms = [&](auto work) {
    const auto start = clock_type::now();
    for (const auto& entry : entries) work(entry);
    return seconds_since(start) * 1000 / static_cast<double>(entries.size());
  };
  const double date = per_photo_ms([&](const value& e) { main_window::set_exif_time(e, page); });
  const double read = per_photo_ms([](const value& e) { main_window::get_exif_time(e.find("file_path")->get_string()); });
  const double times = per_photo_ms([&](const value& e) { main_window::change_file_time(e, &page.volumes); });
  auto start = clock_type::now();
  page.volumes.flush();
  const double flush_ms = seconds_since(start) * 1000;
  // As the page calls them: the date, then the times, photo after photo, and the run's flush.
  date_text_page again("2016:06:15 08:30:00");
  const double both = per_photo_ms([&](const value& e) {
    main_window::set_exif_time(e, again);
    main_window::change_file_time(e, &again.volumes);
  });
  start = clock_type::now();
  again.volumes.flush();
  const double again_flush_ms = seconds_since(start) * 1000;
  // The same with a flush of each photo's date, as before the run's one flush.
  date_text_page flushing_each("2015:06:15 08:30:00", false);
  const double date_flushed = per_photo_ms([&](const value& e) { main_window::set_exif_time(e, flushing_each); });
  std::printf("    native alone, per photo: set_exif_time %.3f ms (get_exif_time %.3f ms),"
              " change_file_time %.3f ms, then the run's flush %.0f ms; the two one photo after the other %.3f ms,"
              " then the flush %.0f ms; set_exif_time flushing each photo %.3f ms\n",
              date, read, times, flush_ms, both, again_flush_ms, date_flushed);
}

// The capture date's offset in the model photo, the same in each copy.
std::size_t offset_of_date(const fs::path& photo, std::string_view date) {
  std::ifstream in(photo, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  return bytes.find(date);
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
      if (!question) {
        __bench.running = false;
        __bench.work_ended = performance.now() - __bench.start;
      }
      const answer = modal(what, ...rest);
      __bench.last = performance.now();
      return answer;
    };
    // The run's one flush of the volumes it wrote, before its result window.
    const flush = Window.this.flushWrites.bind(Window.this);
    Window.this.flushWrites = () => {
      const t = performance.now();
      try { return flush(); } finally { __bench.flush += performance.now() - t; }
    };
  }
  // The turns handed to the event loop between slices: how many, and how long the work waited in them.
  if (!globalThis.__bench_pauses_counted && typeof work_slices === 'function') {
    const pause = work_slices.prototype.pause;
    work_slices.prototype.pause = async function () {
      const t = performance.now();
      await pause.call(this);
      __bench.pauses += 1;
      __bench.paused += performance.now() - t;
    };
    globalThis.__bench_pauses_counted = true;
    // The time inside each native method the page calls (the method's work and its binding).
    const frame = Window.this.frame;
    const timed = {};
    for (const name of Object.keys(frame)) {
      timed[name] = (...args) => {
        const t = performance.now();
        try { return frame[name](...args); } finally {
          const spent = performance.now() - t;
          __bench.native[name] = (__bench.native[name] || 0) + spent;
        }
      };
    }
    globalThis.native = () => timed;
  }
  globalThis.__bench = { running: true, longest: 0, longest_at: 0, start: performance.now(), last: performance.now(),
                         pauses: 0, paused: 0, native: {}, flush: 0, work_ended: -1 };
  const tick = () => {
    if (!__bench.running) return;
    const now = performance.now();
    if (now - __bench.last > __bench.longest) {
      __bench.longest = now - __bench.last;
      __bench.longest_at = __bench.last - __bench.start;
    }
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
  double floor = -1;  // the mean of the floor measured just before the step and just after it
  double floor_before = -1;
  double floor_after = -1;
  double longest_pause_ms = -1;
};

// The page's step with its floor measured just before and just after it: on a machine shared with
// other work the load moves within seconds, and the mean of the two stands nearest the step.
template <typename Floor, typename Step>
step_figure beside_floor_of(Floor floor_seconds, Step step) {
  const double before = floor_seconds();
  step_figure f = step();
  f.floor_before = before;
  f.floor_after = floor_seconds();
  f.floor = (f.floor_before + f.floor_after) / 2;
  return f;
}

template <typename Step>
step_figure beside_floor(const std::vector<std::string>& paths, void (*floor_work)(const std::string&), Step step,
                         void (*floor_end)(const std::string&) = nullptr) {
  return beside_floor_of([&] { return seconds_of_each(paths, floor_work, floor_end); }, step);
}

// One row of the table: the page's figure beside the floor measured in the same run, their ratio
// and the aim as a ratio to that floor. A row is met only when its longest pause is met too.
bool print_row(const std::string& name, const step_figure& f, double aim_ratio) {
  const double ratio = f.floor > 0 && f.seconds >= 0 ? f.seconds / f.floor : -1;
  const bool pause_met = f.longest_pause_ms >= 0 && f.longest_pause_ms <= 250;
  const bool met = ratio >= 0 && ratio <= aim_ratio && pause_met;
  std::printf("  %-40s %7.2f s   floor %6.3f s (%.3f, %.3f)   ratio %6.2f   aim <= %.1f   pause %4.0f ms   %s\n",
              name.c_str(), f.seconds, f.floor, f.floor_before, f.floor_after, ratio, aim_ratio, f.longest_pause_ms,
              met ? "met" : "MISSED");
  return met;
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
    // LTQ_BENCH_PAUSES=1: where in the step the longest pause began, and how long the step ran.
    if (getenv("LTQ_BENCH_PAUSES"))
      std::printf("    longest pause began %s\n",
                  driver::run_script(w(), "Math.round(__bench.longest_at) + ' ms into a step of ' +"
                                          " Math.round(__bench.last - __bench.start) + ' ms; ' + __bench.pauses +"
                                          " ' turns to the event loop, ' + Math.round(__bench.paused) + ' ms in them; in native calls: ' +"
                                          " Object.entries(__bench.native).map(([k, v]) => k + ' ' + Math.round(v) + ' ms').join(', ') +"
                                          " '; the flush ' + Math.round(__bench.flush) + ' ms' +"
                                          " (__bench.work_ended >= 0 ? '; the result window asked for at ' +"
                                          " Math.round(__bench.work_ended) + ' ms' : '')")
                      .to_text()
                      .c_str());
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

  // Calls per second from a loop in the page over the list's entries: get_file_time of each path,
  // change_file_time of each entry record (its creation time left as it is, which this file
  // system could not take), and is_dir (a web-process call with one stat in it). Also answers the
  // records as the page passed them, for the same method called natively.
  struct page_rates {
    double get_file_time = -1;
    double change_file_time = -1;
    double is_dir = -1;
    value records;
  };
  page_rates calls_per_second() {
    page_rates rates;
    const value ms = driver::run_script(
        w(), "(() => { for (const e of files) e.create_time_node = null_time_node;"
             " const paths = files.map((e) => e.file_path); const f = Window.this.frame;"
             " let t = performance.now(); for (const p of paths) f.get_file_time(p); const a = performance.now() - t;"
             " t = performance.now(); for (const e of files) f.change_file_time(e); const b = performance.now() - t;"
             " t = performance.now(); for (const p of paths) f.is_dir(p); const c = performance.now() - t;"
             " return [paths.length * 1000 / a, paths.length * 1000 / b, paths.length * 1000 / c]; })()",
        120s);
    if (!ms.is_array() || ms.get_array().size() != 3) return rates;
    const auto number = [](const value& v) { return v.is_float() ? v.get_float() : static_cast<double>(v.get_int()); };
    rates.get_file_time = number(ms.get_array()[0]);
    rates.change_file_time = number(ms.get_array()[1]);
    rates.is_dir = number(ms.get_array()[2]);
    rates.records = driver::run_script(
        w(), "files.map((e) => ({file_path: e.file_path, create_time_node: e.create_time_node,"
             " access_time_node: e.access_time_node, write_time_node: e.write_time_node}))", 120s);
    return rates;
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
// Answers the PSS of all the program's processes and that of its largest web process (the page's).
std::pair<double, double> settled_pss_mib() {
  driver::pump(4000ms);
  std::string parts;
  const double total = program_pss_mib(&parts);
  // LTQ_BENCH_MEMORY_PARTS=1 prints each process's share.
  if (getenv("LTQ_BENCH_MEMORY_PARTS")) std::printf("    memory:%s\n", parts.c_str());
  long web = 0;
  for (pid_t child : children_of(getpid()))
    if (name_of(child).rfind("WebKitWebProces", 0) == 0) web = std::max(web, pss_kib_of(child));
  return {total, web / 1024.0};
}

struct scenario {
  const char* name;
  kind what;
  int count;
  bool probe_calls;  // get_file_time through the page, calls per second
  bool apply_and_reset;
  bool apply_times;  // apply of the times alone, with the memory it keeps
};

// Aims, as ratios to the floor of the same run.
constexpr double add_aim = 5.0;         // up to 10,000 entries
constexpr double add_aim_many = 10.0;   // beyond
constexpr double apply_aim = 1.0;
constexpr double calls_aim = 0.6;       // calls per second through the page, to the method alone
constexpr double kept_aim_kib = 0.5;    // per entry applied, kept by the web process
constexpr double memory_aim = 1.1;      // after clearing, times before adding

bool run(const scenario& s, const fs::path& root) {
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("%s (%d files), load %.1f\n", s.name, s.count, load[0]);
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
  const auto before = settled_pss_mib();
  auto paths = list_files(folder);
  const auto per_file = s.what == kind::photos ? statx_and_exif_segment_of : statx_of;
  const step_figure added = beside_floor_of([&] { return seconds_of_listing(folder.string(), per_file); },
                                            [&] { return page.add(folder, s.count); });
  bool met = print_row(std::string("add, floor listing + statx") + (s.what == kind::photos ? " + Exif read" : ""), added,
                       s.count > 10000 ? add_aim_many : add_aim);
  const auto loaded = settled_pss_mib();
  auto applied_memory = loaded;

  if (s.probe_calls) {
    // Rounds of the page's loops, each followed by the same methods called natively in this
    // process on the same files and records; the best rate of each, as the machine is shared.
    road_page::page_rates rates;
    double native_get = -1, native_change = -1;
    for (int round = 0; round < 3; ++round) {
      const auto page_round = page.calls_per_second();
      rates.get_file_time = std::max(rates.get_file_time, page_round.get_file_time);
      rates.change_file_time = std::max(rates.change_file_time, page_round.change_file_time);
      rates.is_dir = std::max(rates.is_dir, page_round.is_dir);
      auto start = clock_type::now();
      for (const auto& path : paths) main_window::get_file_time(path);
      native_get = std::max(native_get, paths.size() / seconds_since(start));
      if (page_round.records.is_array() && !page_round.records.get_array().empty()) {
        start = clock_type::now();
        for (const auto& record : page_round.records.get_array()) main_window::change_file_time(record);
        native_change = std::max(native_change, page_round.records.get_array().size() / seconds_since(start));
      }
    }
    const auto print_rate = [&](const char* name, double page_rate, double native_rate) {
      const double ratio = native_rate > 0 ? page_rate / native_rate : -1;
      const bool rate_met = ratio >= calls_aim;
      std::printf("  %-34s %8.0f /s  native alone %8.0f /s  ratio %5.2f   aim >= %.1f   %s\n", name, page_rate,
                  native_rate, ratio, calls_aim, rate_met ? "met" : "MISSED");
      return rate_met;
    };
    met = print_rate("get_file_time through the page", rates.get_file_time, native_get) && met;
    met = print_rate("change_file_time through the page", rates.change_file_time, native_change) && met;
    std::printf("  %-34s %8.0f /s\n", "is_dir through the page", rates.is_dir);
  }

  // The creation box unticked (it starts so only where the home folder cannot take creation
  // times): the other times and, for photos, the capture dates are written.
  const auto prepare_apply = [&](const char* date) {
    driver::run_script(page.w(), "const box = document.getElementById('set_create_time_1');"
                                 " if (box.checked) box.click(); true");
    driver::run_script(page.w(), std::string("document.getElementById('date_edit_1').value = '") + date + "';"
                                 " document.getElementById('time_edit_1').value = '08:30:00';"
                                 " recompute_list(1, 1); true");
  };
  if (s.apply_and_reset) {
    prepare_apply("2021-06-15");
    // The floor writes other dates than the page does, so that each of its writes changes bytes.
    floor_date_text = "2022:06:15 08:30:00";
    const step_figure applied = beside_floor(
        paths, date_and_times_in_place, [&] { return page.press("btn_ok_1", false); }, flush_the_volume_of);
    met = print_row("apply in place, floor pwrite+utimensat, 1 syncfs", applied, apply_aim) && met;
    applied_memory = settled_pss_mib();
    floor_date_text = "2018:06:15 08:30:00";
    const step_figure reset = beside_floor(
        paths, date_and_times_in_place, [&] { return page.press("btn_reset_1", true); }, flush_the_volume_of);
    met = print_row("reset, floor pwrite+utimensat, 1 syncfs", reset, apply_aim) && met;
    print_native_breakdown(paths);
  }
  if (s.apply_times) {
    prepare_apply("2021-06-15");
    const step_figure applied = beside_floor(paths, times_written, [&] { return page.press("btn_ok_1", false); });
    // No aim of its own beyond the pause: its floor is a bare utimensat.
    print_row("apply times, floor utimensat", applied, 1e9);
    met = met && applied.longest_pause_ms <= 250;
    applied_memory = settled_pss_mib();
    const double kept_kib = (applied_memory.second - loaded.second) * 1024 / s.count;
    const bool kept_met = kept_kib <= kept_aim_kib;
    std::printf("  %-30s %8.2f KiB per entry (web process %.0f -> %.0f MiB)   aim <= %.1f KiB   %s\n",
                "kept after the apply", kept_kib, loaded.second, applied_memory.second, kept_aim_kib,
                kept_met ? "met" : "MISSED");
    met = met && kept_met;
  }
  page.clear();
  // The bench's own list of the paths is no memory of the program's: let go of it before reading
  // what the program's processes hold (this process is the program's as well).
  std::vector<std::string>().swap(paths);
  ::malloc_trim(0);
  const auto cleared = settled_pss_mib();
  const double ratio = cleared.first / before.first;
  std::printf("  memory (PSS, all processes) %6.0f -> %6.0f -> %6.0f -> %6.0f MiB   after clearing %.2f x before"
              "   aim %.2f x %s\n",
              before.first, loaded.first, applied_memory.first, cleared.first, ratio, memory_aim,
              ratio <= memory_aim ? "met" : "MISSED");
  std::printf("  web processes after the message windows closed: %d\n", web_process_count());
  fs::remove_all(folder);
  return met && ratio <= memory_aim;
}

bool is_memory_backed(const fs::path& folder) {
  struct statfs volume {};
  if (::statfs(folder.c_str(), &volume) != 0) return false;
  return volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC;
}

}  // namespace

int main(int argc, char** argv) {
  // Options: --quick (a tenth of each), --tmpfs (a folder in memory instead of on the disk); any
  // other argument picks scenarios by a word of their name ("small", "JPEG", "many").
  bool quick = false;
  bool in_memory = false;
  std::vector<std::string> picked;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else if (std::strcmp(argv[i], "--tmpfs") == 0) in_memory = true;
    else picked.push_back(argv[i]);
  }
  setenv("TZ", "Asia/Shanghai", 1);
  // A user's photos live on a disk: by default the files are made where the disk holds them.
  const char* base = in_memory ? "/dev/shm" : getenv("LTQ_BENCH_DISK_FOLDER") ? getenv("LTQ_BENCH_DISK_FOLDER") : "/var/tmp";
  std::string pattern = std::string(base) + "/ltq-road-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a folder in %s\n", base);
    return 1;
  }
  const fs::path root = pattern;
  if (is_memory_backed(root) != in_memory) {
    std::fprintf(stderr, "%s is %s; %s\n", base, in_memory ? "not in memory" : "in memory (tmpfs)",
                 in_memory ? "--tmpfs wants /dev/shm on tmpfs" : "set LTQ_BENCH_DISK_FOLDER to a folder on a disk");
    fs::remove_all(root);
    return 1;
  }
  std::printf("files in %s (%s)\n", root.c_str(), in_memory ? "tmpfs" : "disk");
  std::ofstream(root / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
  setenv("LTQ_SETTINGS", (root / "settings.json").c_str(), 1);
  fs::current_path(root);
  if (!driver::init()) {
    std::fprintf(stderr, "needs a display (xvfb-run -a)\n");
    return 1;
  }
  const int scale = quick ? 10 : 1;
  const std::vector<scenario> scenarios{
      {"small files", kind::small_files, 10000 / scale, true, false, false},
      {"JPEG copies", kind::photos, 10000 / scale, false, true, false},
      {"many small files", kind::small_files, 100000 / scale, false, false, true},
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
  std::printf("%s\n", all_met ? "all aims met" : "some aims missed");
  return all_met ? 0 : 2;
}
