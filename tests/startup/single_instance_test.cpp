#include "platform/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

class single_instance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ltq-runtime-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

}  // namespace

TEST_F(single_instance, second_acquire_fails_until_the_first_is_gone) {
  auto first = platform::single_instance::acquire("ltq_filetime_mutex");
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::single_instance::acquire("ltq_filetime_mutex"));
  EXPECT_TRUE(platform::single_instance::acquire("another_name"));
  first.reset();
  EXPECT_TRUE(platform::single_instance::acquire("ltq_filetime_mutex"));
}

TEST_F(single_instance, later_start_asks_the_running_one_to_present) {
  auto first = platform::single_instance::acquire("ltq_filetime_mutex");
  ASSERT_TRUE(first);
  int presented = 0;
  first->listen_for_present([&] { ++presented; });

  // The asking side runs in another process, as a second start would.
  pid_t child = fork();
  if (child == 0) _exit(platform::ask_running_instance_to_present("ltq_filetime_mutex") ? 0 : 1);
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (presented == 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(presented, 1);
}

TEST_F(single_instance, nobody_to_ask_answers_false) {
  EXPECT_FALSE(platform::ask_running_instance_to_present("ltq_filetime_mutex"));
}

// Without a session runtime folder the lock goes to a per-user folder in /tmp. Another user can
// make that folder first; a folder that is not ours alone is not used, and the program goes on as
// the only instance rather than leave its lock and socket to someone else.
TEST(single_instance_fallback, folder_of_another_user_is_not_used) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder that belongs to another user";
  constexpr uid_t nobody = 65534;
  const std::string squatted = "/tmp/ltq-" + std::to_string(nobody);
  if (std::filesystem::exists(squatted)) GTEST_SKIP() << squatted << " exists already";
  ASSERT_EQ(mkdir(squatted.c_str(), 0777), 0);
  chmod(squatted.c_str(), 0777);  // as another user might leave it, whatever the umask
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    unsetenv("XDG_RUNTIME_DIR");
    if (!platform::runtime_folder().empty()) _exit(3);
    auto instance = platform::single_instance::acquire("ltq_filetime_mutex");
    if (!instance) _exit(4);
    _exit(std::filesystem::exists(squatted + "/ltq_filetime_mutex.lock") ? 5 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::filesystem::remove_all(squatted);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
