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

TEST_F(frame_methods, getdata_answers_percentages_oldest_first_then_empty) {
  EXPECT_EQ(call("getdata"), engine::value(""));
  queues.push_percent(3);
  queues.push_percent(7);
  queues.push_percent(100);
  EXPECT_EQ(call("getdata"), engine::value("3"));
  EXPECT_EQ(call("getdata"), engine::value("7"));
  EXPECT_EQ(call("getdata"), engine::value("100"));
  EXPECT_EQ(call("getdata"), engine::value(""));
}

TEST_F(frame_methods, getdata_answers_nothing_once_the_download_finished) {
  queues.push_percent(40);
  queues.push_percent(41);
  EXPECT_EQ(call("getdata"), engine::value("40"));
  queues.set_download_finished();
  EXPECT_EQ(call("getdata"), engine::value(""));
  queues.push_percent(99);
  EXPECT_EQ(call("getdata"), engine::value(""));
}

TEST_F(frame_methods, getinfo_answers_each_text_once_oldest_first) {
  EXPECT_EQ(call("getinfo"), engine::value(""));
  queues.push_message("软件正在运行，更新时请关闭软件");
  queues.push_message("更新失败,请前往官网下载完整安装包");
  EXPECT_EQ(call("getinfo"), engine::value("软件正在运行，更新时请关闭软件"));
  EXPECT_EQ(call("getinfo"), engine::value("更新失败,请前往官网下载完整安装包"));
  EXPECT_EQ(call("getinfo"), engine::value(""));
}

TEST_F(frame_methods, a_worker_pushing_while_the_page_polls_loses_and_reorders_nothing) {
  constexpr int count = 20000;
  std::thread worker([this] {
    for (int i = 0; i < count; ++i) queues.push_message(std::to_string(i));
  });
  int expected = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (expected < count && std::chrono::steady_clock::now() < deadline) {
    engine::value m = call("getinfo");
    if (m.get_string().empty()) continue;
    ASSERT_EQ(m.get_string(), std::to_string(expected));
    ++expected;
  }
  worker.join();
  EXPECT_EQ(expected, count);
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
  std::this_thread::sleep_for(200ms);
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

}  // namespace
