// The updater window's script methods without a window: the queue hand-over as the page sees it
// through the binding, and the start of the main program from the updater's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/passport.h"
#include "update/frame.h"
#include "update/queues.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct recorded_actions {
  int closes = 0;
  int drags = 0;
  int starts = 0;
};

class frame_methods : public ::testing::Test {
 protected:
  engine::value call(const std::string& name) {
    const engine::method_entry* method = methods.find(name);
    EXPECT_NE(method, nullptr) << name;
    if (!method) return engine::value::make_error("missing");
    return engine::invoke(*method, {});
  }

  update::update_queues queues;
  recorded_actions recorded;
  engine::passport methods = update::frame_passport(
      queues, {.close = [this] { ++recorded.closes; },
               .start_caption_drag = [this] { ++recorded.drags; },
               .open_prog = [this] { ++recorded.starts; }});
};

// The queues' own order and hand-over are tested in tests/update/queues_test.cpp; here, that the
// page's two readers reach them as texts.
TEST_F(frame_methods, getdata_and_getinfo_hand_the_queues_over_as_texts) {
  EXPECT_EQ(call("getdata"), engine::value(""));
  EXPECT_EQ(call("getinfo"), engine::value(""));
  queues.push_percent(7);
  queues.push_message("软件正在运行，更新时请关闭软件");
  EXPECT_EQ(call("getdata"), engine::value("7"));
  EXPECT_EQ(call("getinfo"), engine::value("软件正在运行，更新时请关闭软件"));
  EXPECT_EQ(call("getdata"), engine::value(""));
  EXPECT_EQ(call("getinfo"), engine::value(""));
}

TEST_F(frame_methods, the_other_methods_answer_nothing_and_run_their_action_once) {
  for (const char* name : {"close", "Fake_message", "open_prog"}) EXPECT_TRUE(call(name).is_undefined()) << name;
  EXPECT_EQ(recorded.closes, 1);
  EXPECT_EQ(recorded.drags, 1);
  EXPECT_EQ(recorded.starts, 1);
}

// A temporary folder holding a stub main program that leaves a mark beside itself.
class main_program_start : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("updater_start_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  void write_stub(const fs::path& where, mode_t mode = 0755) {
    std::ofstream(where) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/started\"\n";
    fs::permissions(where, static_cast<fs::perms>(mode));
  }

  bool wait_for_mark(std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(folder / "started") && fs::file_size(folder / "started") > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // True once no child of this process is left waitable (a zombie would stay waitable forever).
  static bool no_child_left(std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      siginfo_t info{};
      // WNOWAIT: look without reaping, so that the test cannot hide a missing reaper.
      if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path folder;
};

TEST_F(main_program_start, starts_the_program_by_absolute_path_and_reaps_it) {
  write_stub(folder / update::main_program_name);
  ASSERT_TRUE(update::start_main_program(folder));
  ASSERT_TRUE(wait_for_mark());
  std::ifstream mark(folder / "started");
  std::string argv0((std::istreambuf_iterator<char>(mark)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fs::path(argv0), folder / update::main_program_name);
  EXPECT_TRUE(no_child_left());
}

TEST_F(main_program_start, never_looks_in_the_current_directory_or_the_search_path) {
  // A program of that name in the current directory and on PATH, none in the updater's folder.
  const fs::path elsewhere = folder / "elsewhere";
  const fs::path own = folder / "own";
  fs::create_directories(elsewhere);
  fs::create_directories(own);
  write_stub(elsewhere / update::main_program_name);
  const fs::path previous = fs::current_path();
  fs::current_path(elsewhere);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", elsewhere.c_str(), 1);
  const bool started = update::start_main_program(own);
  setenv("PATH", old_path.c_str(), 1);
  fs::current_path(previous);

  EXPECT_FALSE(started);
  // A program started would be a child of ours until it has left its mark and ended.
  EXPECT_TRUE(no_child_left());
  EXPECT_FALSE(fs::exists(elsewhere / "started"));
}

TEST_F(main_program_start, refuses_what_cannot_be_run) {
  EXPECT_FALSE(update::start_main_program(folder)) << "missing program";
  write_stub(folder / update::main_program_name, 0644);
  EXPECT_FALSE(update::start_main_program(folder)) << "not executable";
  EXPECT_FALSE(update::start_main_program(fs::path("relative/folder"))) << "relative folder";
  EXPECT_FALSE(update::start_main_program(fs::path())) << "unknown folder";
  EXPECT_TRUE(no_child_left());
}

// After an update started through pkexec or sudo the updater runs as root; the new main program
// must run as the user who asked for the update, with nothing of root's rights or environment.
// The stub records its ids as the kernel holds them (real, effective, saved, file system), its
// supplementary groups and the environment it was given.
TEST_F(main_program_start, runs_as_the_user_who_asked_for_the_update) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string nobody = std::to_string(65534);
  struct identity_case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> variables;
    std::string ids;  // "" when nothing may start
    bool whole = true;  // false: `ids` begins what was recorded
  };
  const std::string as_nobody = "Uid:65534,65534,65534,65534 Gid:65534,65534,65534,65534 Groups:65534 "
                                "HOME=/nonexistent USER=nobody LOGNAME=nobody DISPLAY=:77 ROOT_ONLY=";
  const std::vector<identity_case> cases = {
      {"pkexec", {{"PKEXEC_UID", nobody}}, as_nobody},
      {"sudo", {{"SUDO_UID", nobody}, {"SUDO_GID", nobody}}, as_nobody},
      {"sudo without a group", {{"SUDO_UID", nobody}}, as_nobody},
      {"pkexec before sudo", {{"PKEXEC_UID", nobody}, {"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, as_nobody},
      {"no number", {{"PKEXEC_UID", nobody + "x"}}, ""},
      {"negative", {{"PKEXEC_UID", "-1"}}, ""},
      {"sudo group no number", {{"SUDO_UID", nobody}, {"SUDO_GID", ""}}, ""},
      {"no such user", {{"PKEXEC_UID", "3999999999"}}, ""},
      // Root's own groups depend on the machine.
      {"root itself", {}, "Uid:0,0,0,0 Gid:0,0,0,0 Groups:", false},
  };
  // Reachable and writable for the user the program runs as.
  fs::permissions(folder, fs::perms::all);
  const fs::path program = folder / update::main_program_name;
  std::ofstream(program) << "#!/bin/sh\n"
                            "here=$(dirname \"$0\")\n"
                            "{ sed -n 's/^\\(Uid\\|Gid\\|Groups\\):[[:space:]]*/\\1:/p' /proc/$$/status |"
                            " sed 's/[[:space:]]\\+/,/g; s/,$//'; "
                            "echo \"HOME=$HOME USER=$USER LOGNAME=$LOGNAME DISPLAY=$DISPLAY ROOT_ONLY=$LTQ_ROOT_ONLY\"; }"
                            " > \"$here/ids.part\" && mv \"$here/ids.part\" \"$here/ids\"\n";
  fs::permissions(program, static_cast<fs::perms>(0755));
  setenv("DISPLAY", ":77", 1);
  setenv("LTQ_ROOT_ONLY", "root's own", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) unsetenv(name);
    for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
    fs::remove(folder / "ids");
    const bool started = update::start_main_program(folder);
    for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) unsetenv(name);
    EXPECT_EQ(started, !c.ids.empty());
    if (!started) {
      EXPECT_TRUE(no_child_left());
      EXPECT_FALSE(fs::exists(folder / "ids"));
      continue;
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(folder / "ids") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    std::ifstream in(folder / "ids");
    std::string ids, line;
    while (std::getline(in, line)) ids += (ids.empty() ? "" : " ") + line;
    EXPECT_EQ(c.whole ? ids : ids.substr(0, c.ids.size()), c.ids);
    EXPECT_EQ(ids.find("root's own"), std::string::npos);
  }
  unsetenv("LTQ_ROOT_ONLY");
  EXPECT_TRUE(no_child_left());
}

}  // namespace
