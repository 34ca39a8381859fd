// The updater refuses any command line but one argument: it ends at once, opens no window and
// leaves the installation folder (its current directory) as it was.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the updater in `folder` with the given arguments and no display, so that a window it
// wrongly tried to open could not hide; answers its exit status, nothing when it did not end.
std::optional<int> run_updater_in(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> words{LTQ_UPDATER_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words{"PATH=/usr/bin:/bin", "HOME=" + folder.string()};
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  const int rc = posix_spawn(&child, LTQ_UPDATER_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;

  const auto end = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(updater_command_line, anything_but_one_argument_ends_at_once_and_touches_nothing) {
  const fs::path folder = fs::temp_directory_path() / ("updater_cmdline_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "data");
  std::ofstream(folder / "朗拓时戳工坊") << "program";
  std::ofstream(folder / "data" / "keep.txt") << "user data";
  std::ofstream(folder / "package.zip") << "old";
  const auto before = listing(folder);

  const std::vector<std::vector<std::string>> cases{
      {},                                                  // no argument
      {"http://example.invalid/a", "b.zip"},               // an address with a blank, unquoted
      {"http://example.invalid/p.zip", "--extra", "more"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run_updater_in(folder, args), std::optional<int>(2));
    EXPECT_EQ(listing(folder), before);
  }
  fs::remove_all(folder);
}

}  // namespace
