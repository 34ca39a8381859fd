// The main program started as a user starts it: as a process, in a chosen current folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/test_driver.h"
#include "main/developer_switch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// SetUp writes only the masked form of this text, as two hex words, into the developer_switch
// setting.
constexpr const char* developer_switch_text = "--ltq-test-dev";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class main_program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    char pattern[] = "/tmp/ltq-main-XXXXXX";
    // mkdtemp fills the XXXXXX of pattern in place, so root_ is a new folder; work_ becomes the
    // child's current folder and runtime_ its XDG_RUNTIME_DIR.
    root_ = mkdtemp(pattern);
    work_ = root_ / "work";
    runtime_ = root_ / "runtime";
    fs::create_directories(work_);
    fs::create_directories(runtime_);
    // owner_all alone is mode 0700, the mode a session runtime folder is expected to have.
    fs::permissions(runtime_, fs::perms::owner_all);
    const auto masked = main_window::mask_switch_text(developer_switch_text);
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx %016llx", static_cast<unsigned long long>(masked[0]),
                  static_cast<unsigned long long>(masked[1]));
    write_file(root_ / "settings.json",
               std::string(R"({"developer_switch": ")") + hex + R"(", "profile_scrambler_key": "abcdef"})");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The start page override: a page in ui/ of the current folder.
  void override_start_page(const std::string& script) {
    write_file(work_ / "ui" / "main_ui.htm", "<html><body><script>" + script + "</script></body></html>");
  }

  // Spawns the program with argv[0] set to LTQ_MAIN_PROGRAM, an environment of only the listed
  // variables, work_ as current folder, and stderr written to root_/stderrN, with N counting
  // starts from 0.
  pid_t start(std::vector<std::string> args) {
    args.insert(args.begin(), LTQ_MAIN_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"DISPLAY=" + std::string(std::getenv("DISPLAY")),
                                         "XDG_RUNTIME_DIR=" + runtime_.string(),
                                         "LTQ_SETTINGS=" + (root_ / "settings.json").string(),
                                         "HOME=" + root_.string(), "LANG=C.UTF-8"};
    if (const char* xauth = std::getenv("XAUTHORITY")) env_text.push_back(std::string("XAUTHORITY=") + xauth);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The chdir is a glibc extension to spawn file actions; it happens in the child before exec,
    // so the test's own current folder is untouched.
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    // started_ is incremented here, so each start gets its own stderr file and a test can read run
    // k back from stderrk.
    const std::string err = (root_ / ("stderr" + std::to_string(started_++))).string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits for the process to end; -1 when it is still running at the deadline.
  static int wait_exit(pid_t pid, std::chrono::milliseconds deadline = 20s) {
    const auto until = std::chrono::steady_clock::now() + engine::test_driver::scaled(deadline);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // A normal exit answers its code; death by a signal answers 128 plus the signal number, so
      // SIGTERM (15) gives 143.
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(20ms);
    }
    // No exit answers -1, since exit codes are 0 to 255 and signal deaths answer more than 128.
    return -1;
  }

  static void stop(pid_t pid) {
    kill(pid, SIGTERM);
    // Waiting reaps the child, so it does not stay a zombie until the test process ends.
    waitpid(pid, nullptr, 0);
  }

  fs::path root_, work_, runtime_;
  int started_ = 0;
};

}  // namespace

TEST_F(main_program, exit_code_is_the_value_the_window_closed_with) {
  override_start_page("Window.this.close(42)");
  EXPECT_EQ(wait_exit(start({})), 42);
}

TEST_F(main_program, second_start_ends_at_once_and_the_first_keeps_running) {
  override_start_page("");
  const pid_t first = start({});
  // The socket in XDG_RUNTIME_DIR marks that the first instance holds the single-instance lock;
  // the second start is made only once it exists.
  const auto socket = runtime_ / "ltq_filetime_mutex.sock";
  const auto until = std::chrono::steady_clock::now() + engine::test_driver::scaled(10s);
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(socket));

  // The second start carries the developer switch, so a profile_default.cfg in work_ would show
  // that it got past the instance check.
  EXPECT_EQ(wait_exit(start({developer_switch_text})), 0);
  // The second start set nothing up: developer mode did not write its profile.
  EXPECT_FALSE(fs::exists(work_ / "profile_default.cfg"));
  // A 300 ms wait that ends in -1 means the first process is still running.
  EXPECT_EQ(wait_exit(first, 300ms), -1) << "the first instance must keep running";
  stop(first);
}

TEST_F(main_program, developer_switch_only_as_the_exact_first_argument) {
  override_start_page("console.log('page up'); Window.this.close(0)");
  struct switch_case {
    std::vector<std::string> args;
    bool developer_mode;
  };
  const switch_case cases[] = {
      {{developer_switch_text}, true},
      {{"other", developer_switch_text}, false},
      {{"--LTQ-TEST-DEV"}, false},
      {{"--ltq-test"}, false},
      {{std::string(developer_switch_text) + "x"}, false},
  };
  for (const auto& c : cases) {
    // Removed before each case, so its presence after a run can only come from that run.
    fs::remove(work_ / "profile_default.cfg");
    // Read before start increments started_, so it names this run's stderr file.
    const int run = started_;
    ASSERT_EQ(wait_exit(start(c.args)), 0) << c.args.back();
    EXPECT_EQ(fs::exists(work_ / "profile_default.cfg"), c.developer_mode) << c.args.back();
    const std::string err = read_file(root_ / ("stderr" + std::to_string(run)));
    // In developer mode the page's console.log is expected on stderr with an info:script: prefix;
    // in every other case that line must be absent.
    EXPECT_EQ(err.find("info:script: page up") != std::string::npos, c.developer_mode) << c.args.back() << err;
  }
}
