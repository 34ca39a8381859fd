// Start to usable screen: the time from starting a program until the screen shows its window
// drawn at its place, for the main program and, side by side in the same run, for a bare WebKitGTK
// window loading a small page (bare_window), which paints without GL compositing as the program
// does. Runs alternate between the two; the bench prints the median of each and their ratio.
// Not a test.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" startup_bench [runs]      (default 9)
//
// "Usable" is read off the screen: a few points of the window (caption band, tab strip, workbench,
// the add picture) show their colours where the centred window puts them. Meant for a display of
// its own (Xvfb): other windows in the way would hide the points.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int window_width = 1264;
constexpr int window_height = 761;

struct sample_point {
  int x, y;  // in the window
  unsigned colour;
};

// The main screen at rest and the bare page paint these.
constexpr sample_point usable_points[] = {
    {600, 24, 0xF4F3FF},   // caption band
    {60, 400, 0xD8D7FF},   // tab strip
    {280, 680, 0xFFFFFF},  // workbench
    {848, 407, 0x7462DF},  // the add picture's circle, beside its cross
};

GdkRectangle centred_window_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, window_width, window_height};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return {area.x + std::max(0, (area.width - window_width) / 2), area.y + std::max(0, (area.height - window_height) / 2),
          window_width, window_height};
}

bool close_to(unsigned a, unsigned b) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (d > 12 || d < -12) return false;
  }
  return true;
}

unsigned screen_colour(int x, int y) {
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pixel) return 0;
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  const unsigned colour = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
  g_object_unref(pixel);
  return colour;
}

bool screen_shows_window(const GdkRectangle& at) {
  for (const auto& point : usable_points)
    if (!close_to(screen_colour(at.x + point.x, at.y + point.y), point.colour)) return false;
  return true;
}

// Starts a program in `folder` with `home` as its home and runtime folder, output discarded.
pid_t start(const std::string& program, const fs::path& folder, const fs::path& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* dropped : {"HOME=", "XDG_RUNTIME_DIR=", "LTQ_SETTINGS="})
      if (entry.rfind(dropped, 0) == 0) goto skip;
    env_text.push_back(entry);
  skip:;
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  env_text.push_back("LTQ_SETTINGS=" + (home / "settings.json").string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Seconds from the start of the program to its usable window; negative when it never came.
double start_to_usable(const std::string& program, const fs::path& folder, const fs::path& home) {
  const GdkRectangle at = centred_window_area();
  // The last run's window must be gone from the screen first.
  for (auto until = clock_type::now() + 5s; screen_shows_window(at) && clock_type::now() < until;)
    std::this_thread::sleep_for(10ms);
  const auto started = clock_type::now();
  const pid_t pid = start(program, folder, home);
  if (pid < 0) return -1;
  double seconds = -1;
  for (auto until = started + 60s; clock_type::now() < until; std::this_thread::sleep_for(2ms)) {
    if (screen_shows_window(at)) {
      seconds = std::chrono::duration<double>(clock_type::now() - started).count();
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
  }
  stop(pid);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup_bench: needs a display (xvfb-run -a -s \"-screen 0 1600x1000x24\")\n");
    return 1;
  }
  char pattern[] = "/tmp/ltq-startup-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path folder = root / "work";
  fs::create_directories(folder);
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  std::ofstream(root / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";

  const std::string programs[] = {LTQ_BARE_WINDOW, LTQ_MAIN_PROGRAM};
  std::vector<double> seconds[2];
  int status = 0;
  // One unmeasured round first: caches of fonts and WebKit warm up for both alike.
  for (int round = 0; round <= runs && status == 0; ++round) {
    for (int which = 0; which < 2; ++which) {
      const double s = start_to_usable(programs[which], folder, root);
      if (s < 0) {
        std::fprintf(stderr, "startup_bench: %s never showed a usable window\n", programs[which].c_str());
        status = 1;
        break;
      }
      if (round > 0) seconds[which].push_back(s);
    }
  }
  fs::remove_all(root);
  if (status != 0) return status;
  const double bare = median(seconds[0]);
  const double ours = median(seconds[1]);
  std::printf("start to usable screen, median of %d runs each:\n", runs);
  std::printf("  bare WebKitGTK window, small page  %7.3f s  (%.3f .. %.3f)\n", bare,
              *std::min_element(seconds[0].begin(), seconds[0].end()), *std::max_element(seconds[0].begin(), seconds[0].end()));
  std::printf("  main program                       %7.3f s  (%.3f .. %.3f)\n", ours,
              *std::min_element(seconds[1].begin(), seconds[1].end()), *std::max_element(seconds[1].begin(), seconds[1].end()));
  // The yardstick paints without GL compositing, as the program does: the ratio is like for like.
  constexpr double aim = 1.1;
  std::printf("  ratio                              %7.2fx   aim <= %.1fx   %s\n", ours / bare, aim,
              ours / bare <= aim ? "met" : "MISSED");
  return 0;
}
