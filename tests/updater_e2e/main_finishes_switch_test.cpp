// The main program started while a switch record lies beside it: it starts the updater as the
// update dialog does (here as root, so without pkexec), with the address the record keeps, in its
// own folder, and ends without a window. The updater so started (here the worker in a process of
// its own, behind a stand-in "update" that notes its arguments) finishes the switch offline.
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/update/support.h"

namespace {

using namespace update_test;
using namespace std::chrono_literals;

constexpr const char* recorded_address = "https://example.com/release/p.zip";

// Runs the main program copied into `folder` and answers its exit status.
int run_main_program(const fs::path& program) {
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits, up to a generous limit, until `file` holds `text`.
bool wait_for_text(const fs::path& file, const std::string& text) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    std::error_code error;
    if (fs::exists(file, error) && read_file(file).find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> without(std::vector<std::string> contents, const std::vector<std::string>& prefixes) {
  std::erase_if(contents, [&](const std::string& entry) {
    for (const auto& prefix : prefixes)
      if (entry.rfind(prefix, 0) == 0) return true;
    return false;
  });
  return contents;
}

TEST(main_program, started_beside_a_switch_record_starts_the_updater_which_finishes_it) {
  if (geteuid() != 0) GTEST_SKIP() << "as another user the updater is started through pkexec";
  temp_folder reference;
  make_installation_with_package(reference.path());
  stepped_child whole({LTQ_UPDATE_SWITCH_CHILD, "install", reference.path().string(), recorded_address});
  const auto lines = whole.run_to_end("switch");
  const auto changes = std::count(lines.begin(), lines.end(), "switch");
  const std::vector<std::string> not_compared = {"update", "main-program"};
  const auto new_installation = without(contents_of(reference.path()), not_compared);

  std::mt19937 random(1217);
  for (int round = 0; round < 3; ++round) {
    temp_folder install;
    temp_folder notes;
    make_installation_with_package(install.path());
    const int stop_at = std::uniform_int_distribution<int>(1, static_cast<int>(changes))(random);
    SCOPED_TRACE("killed at change " + std::to_string(stop_at));
    ASSERT_TRUE(kill_at_switch_change(
        {LTQ_UPDATE_SWITCH_CHILD, "install", install.path().string(), recorded_address}, stop_at));

    // The updater beside the main program: a stand-in that notes how it was started, then
    // finishes as the updater does.
    write_file(install.path() / "update",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$PWD\" > '" + (notes.path() / "started").string() +
                   "'\nexec '" LTQ_UPDATE_SWITCH_CHILD "' finish \"$PWD\" \"$1\" > '" +
                   (notes.path() / "finished").string() + "'\n");
    fs::permissions(install.path() / "update", fs::perms::owner_all);
    fs::copy_file(LTQ_MAIN_PROGRAM, install.path() / "main-program");

    current_directory elsewhere(notes.path());  // the main program looks beside itself
    EXPECT_EQ(run_main_program(install.path() / "main-program"), 0);
    ASSERT_TRUE(wait_for_text(notes.path() / "finished", "load_success_page"));
    EXPECT_EQ(read_file(notes.path() / "started"),
              "1\n" + std::string(recorded_address) + "\n" + install.path().string() + "\n");
    EXPECT_EQ(read_file(notes.path() / "finished"), "done_tips\nload_success_page\n");
    EXPECT_EQ(without(contents_of(install.path()), not_compared), new_installation);
    EXPECT_FALSE(fs::exists(install.path() / ".ltq-switch"));
    EXPECT_FALSE(fs::exists(install.path() / ".ltq-staging"));
  }
}

}  // namespace
