/*
 * Checks the path query methods: `is_dir` with its three answers, `is_local_file` and
 * `deal_with_network_file` on host-form paths, `platform::is_root_path`, and the choice of desktop
 * folder. Most tests call a method through `engine::invoke` with one value argument and compare
 * the answer value. The access-denied case calls `platform::test_folder` directly as an
 * unprivileged user.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "engine/passport.h"
#include "main/folder_methods.h"
#include "test_folders.h"

using engine::value;
using shell_test::temp_folder;
namespace fs = std::filesystem;

namespace {

// Wraps `engine::invoke` for a method and its argument values.
value call(const engine::method_entry& method, std::vector<value> args) { return engine::invoke(method, args); }

}  // namespace

TEST(is_dir, answers_one_zero_or_minus_one) {
  temp_folder tmp;
  const auto folder = tmp.folder("folder");
  const auto file = tmp.file("file.txt");
  // A link to a folder is expected to count as a folder (answer 1).
  fs::create_directory_symlink(folder, tmp.path() / "link_to_folder");
  tmp.file("locked/inside/x.txt");
  // `locked/inside` exists but cannot be reached through `locked`.
  fs::permissions(tmp.path() / "locked", fs::perms::none);

  const auto is_dir = main_window::is_dir_method();
  struct dir_case {
    std::string path;
    int expected;
  };
  // A path below a file and an empty path answer 0, the same as a missing path.
  const dir_case cases[] = {
      {folder.string(), 1},
      {(tmp.path() / "link_to_folder").string(), 1},
      {file.string(), 0},
      {(tmp.path() / "missing").string(), 0},
      {file.string() + "/below_a_file", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(call(is_dir, {value(c.path)}), value(c.expected)) << c.path;

  // Access denied on the way is a failed query, not an absence.
  const std::string behind_lock = (tmp.path() / "locked/inside").string();
  const auto answer = shell_test::as_unprivileged_user(
      [&] { return std::to_string(static_cast<int>(platform::test_folder(behind_lock))); });
  EXPECT_EQ(answer, std::optional<std::string>("-1"));
}

TEST(is_dir, number_argument_looks_at_its_text) {
  temp_folder tmp;
  const auto previous = fs::current_path();
  // The relative name "5" is looked up from the current folder, so the test moves into the temp
  // folder and restores the previous one before checking.
  fs::current_path(tmp.path());
  fs::create_directory("5");
  const value answer = call(main_window::is_dir_method(), {value(5)});
  fs::current_path(previous);
  EXPECT_EQ(answer, value(1));
}

TEST(path_rules, local_and_network_paths_in_host_form) {
  struct path_case {
    const char* path;
    bool local;
    const char* network;
  };
  // Host form: "/" is the one root; a drive letter is plain text of a relative path here.
  const path_case cases[] = {
      {"/x/y", true, "\\\\x\\y"},
      {"/no/such/file.jpg", true, "\\\\no\\such\\file.jpg"},
      {"server/share/a.jpg", false, "\\\\server\\share\\a.jpg"},
      {"/server/share/a.jpg", true, "\\\\server\\share\\a.jpg"},
      {"//server/share/a.jpg", true, "\\\\server\\share\\a.jpg"},
      {"C:/x/y.jpg", false, "\\\\C:\\x\\y.jpg"},
      {"dir\\with\\backslash", false, "\\\\dir\\with\\backslash"},
      {"/", true, "\\\\"},
      {"", false, ""},
  };
  const auto is_local_file = main_window::is_local_file_method();
  const auto deal_with_network_file = main_window::deal_with_network_file_method();
  // In these cases a path is local exactly when it starts with "/". The network form replaces
  // every "/" with "\" and puts "\\" first, after leading slashes are dropped: "/x/y" gives
  // "\\x\y", "/" gives "\\" and "" gives "".
  for (const auto& c : cases) {
    EXPECT_EQ(call(is_local_file, {value(c.path)}), value(c.local)) << c.path;
    EXPECT_EQ(call(deal_with_network_file, {value(c.path)}), value(c.network)) << c.path;
  }
}

TEST(path_rules, only_the_root_is_its_own_root) {
  EXPECT_TRUE(platform::is_root_path("/"));
  EXPECT_TRUE(platform::is_root_path("//"));
  // "/home/" has a trailing separator but is not a root.
  for (const char* p : {"", "/home", "home", "/home/"}) EXPECT_FALSE(platform::is_root_path(p)) << p;
}

// The export folder starts here: the desktop where there is one, else the home folder.
TEST(desktop, existing_desktop_other_than_home_is_answered_else_the_home_folder) {
  temp_folder tmp;
  const auto home = tmp.folder("home");
  // The desktop is a real sub-folder of home; `home_link` is a second way to reach home itself.
  const auto desktop = tmp.folder("home/桌面");
  fs::create_directory_symlink(home, tmp.path() / "home_link");
  struct desktop_case {
    const char* what;
    std::optional<std::string> special;
    std::string expected;
  };
  const desktop_case cases[] = {
      {"a desktop folder", desktop.string(), desktop.string()},
      {"no desktop at all", std::nullopt, home.string()},
      {"desktop set to the home folder", home.string(), home.string()},
      {"desktop set to the home folder through a link", (tmp.path() / "home_link").string(), home.string()},
      {"desktop that does not exist", (home / "Desktop").string(), home.string()},
  };
  for (const auto& c : cases) {
    // A missing setting is passed as a null pointer.
    const char* special = c.special ? c.special->c_str() : nullptr;
    EXPECT_EQ(platform::choose_desktop_folder(special, home.string()), c.expected) << c.what;
  }
  // Without a home folder either there is nothing to offer.
  EXPECT_EQ(platform::choose_desktop_folder(nullptr, (tmp.path() / "gone").string()), "");
  // An empty home path gives the same empty answer as a home folder that does not exist.
  EXPECT_EQ(platform::choose_desktop_folder(nullptr, ""), "");
}

TEST(desktop, method_answers_a_folder_or_nothing) {
  const value answer = call(main_window::get_desktop_path_method(), {});
  ASSERT_TRUE(answer.is_string());
  // An empty answer is allowed, since the test machine may have neither folder; any folder named
  // must exist.
  if (!answer.get_string().empty()) {
    EXPECT_TRUE(fs::is_directory(answer.get_string()));
  }
}
