/*
 * Tests extract_keep_list, which reads rmpt.cmq from package.zip in the current directory, appends
 * its lines to the keep list and writes the file beside the package; it also tests
 * initial_keep_list. The fixture gives each test a fresh temporary folder as the current
 * directory, an update queue, and a keep list starting as first_entries. Tests check the list, the
 * file on disk and the messages drained from the queue. Each failure is expected to return false,
 * leave the list as it was and post update_failed once.
 */
#include "update/keep_list.h"

#include <gtest/gtest.h>

#include "platform/code_pages.h"
#include "tests/update/support.h"
#include "update/queues.h"

namespace {

using namespace update_test;

// The list as it stands before extraction; every test expects lines to be appended after these,
// which stay unchanged.
const std::vector<std::string> first_entries = {"update", "zlibwapi.dll", "zlib1.dll", "package.zip"};

class keep_list : public ::testing::Test {
 protected:
  temp_folder folder;
  // Built after folder because members initialise in declaration order, so the path exists when it
  // becomes the current directory.
  current_directory inside{folder.path()};
  update::update_queues queues;
  std::vector<std::string> keep = first_entries;

  bool extract() { return update::extract_keep_list(keep, queues); }
};

// Dereferences the optional result, so it assumes every given text converts to GBK.
std::string gbk(const std::string& utf8) { return *platform::utf8_to_gbk(utf8); }

struct lines_case {
  const char* what;
  std::string text;
  std::vector<std::string> lines;
};

TEST_F(keep_list, lines_of_the_keep_list_are_appended_as_written_and_the_file_stays) {
  // Lines split at "\n" with a final "\r" dropped, a lone "\r" kept inside a line, surrounding
  // blanks trimmed, empty middle lines kept, and a last line without an end kept. Backslashes
  // become "/" and a trailing separator goes, e.g. "data\\cache\\" becomes "data/cache".
  const std::vector<lines_case> cases = {
      {"empty", "", {}},
      {"CRLF line ends", "a.txt\r\ndata/b.db\r\n", {"a.txt", "data/b.db"}},
      {"last line without end", "a\nb", {"a", "b"}},
      {"blank line in the middle", "a\n\nb\n", {"a", "", "b"}},
      {"a lone CR stays", "x\ry\n", {"x\ry"}},
      {"blanks around a line go, blanks inside stay", " \ta b \t\n", {"a b"}},
      {"GBK names", gbk("配置/用户.ini\r\n说明.txt"), {"配置/用户.ini", "说明.txt"}},
      // Written as on Windows: "\\" between folder parts, as entry names may be.
      {"backslashes", "config\\user.ini\r\ndata\\cache\\\r\n\\x", {"config/user.ini", "data/cache", "/x"}},
      // "乗" is 0x81 0x5C in GBK: its second byte is no separator.
      {"GBK names with backslashes", gbk("配置\\乗.ini\n"), {"配置/乗.ini"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset each case because extract appends to whatever keep holds.
    keep = first_entries;
    write_zip("package.zip", {{"a.exe", "program"}, {"rmpt.cmq", c.text}, {"b.txt", "b"}});
    ASSERT_TRUE(extract());
    std::vector<std::string> expected = first_entries;
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(keep, expected);
    // The written file holds the package's bytes as stored, not the normalised lines.
    EXPECT_EQ(read_file("rmpt.cmq"), c.text);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
  }
}

// Without its keep list a package cannot be installed, and the user is told so.
TEST_F(keep_list, package_without_the_exact_entry_has_no_keep_list_and_says_so) {
  // The name must match exactly at the package root: another case, a folder in front or a suffix
  // each count as no keep list.
  const std::vector<std::vector<zip_entry>> packages = {
      {{"a.exe", "x"}},
      {{"RMPT.CMQ", "a\n"}},
      {{"docs/rmpt.cmq", "a\n"}},
      {{"rmpt.cmq.bak", "a\n"}},
  };
  for (const auto& entries : packages) {
    write_zip("package.zip", entries);
    EXPECT_FALSE(extract());
    EXPECT_EQ(keep, first_entries);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_FALSE(fs::exists("rmpt.cmq"));
  }
}

TEST_F(keep_list, first_of_two_keep_list_entries_counts) {
  // When two entries share the name, only the first one's lines are taken.
  write_zip("package.zip", {{"rmpt.cmq", "first\n"}, {"rmpt.cmq", "second\n"}});
  ASSERT_TRUE(extract());
  EXPECT_EQ(keep.back(), "first");
}

TEST_F(keep_list, missing_or_unreadable_package_is_reported) {
  // First no package.zip exists at all; then the file holds text that is not a zip archive. Both
  // are refused the same way.
  EXPECT_FALSE(extract());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  write_file("package.zip", "<html>500 Internal Server Error</html>");
  EXPECT_FALSE(extract());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(keep, first_entries);
}

TEST_F(keep_list, damaged_keep_list_is_neither_written_nor_used) {
  write_zip("package.zip", {{"rmpt.cmq", "config/user.ini\ndata/important.db\n", false, true}});
  // The stored content is damaged after writing; the expected result is neither a partial file on
  // disk nor any lines in the list.
  damage_content("package.zip", "config/user.ini\ndata/important.db\n");
  EXPECT_FALSE(extract());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(keep, first_entries);
  EXPECT_FALSE(fs::exists("rmpt.cmq"));
}

TEST_F(keep_list, line_that_is_not_gbk_text_refuses_the_keep_list) {
  // One bad line refuses the whole list, even though the line before it is valid.
  write_zip("package.zip", {{"rmpt.cmq", "good.txt\n\x81\n"}});
  EXPECT_FALSE(extract());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
}

TEST_F(keep_list, keep_list_file_that_cannot_be_replaced_is_reported) {
  write_zip("package.zip", {{"rmpt.cmq", "a\n"}});
  write_file("rmpt.cmq", "old");
  // While locked, rmpt.cmq cannot be replaced; the old content must survive and the failure must
  // be reported.
  locked_file lock("rmpt.cmq");
  ASSERT_TRUE(lock.locked());
  EXPECT_FALSE(extract());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(read_file("rmpt.cmq"), "old");
}

// Whatever stands at "rmpt.cmq" is replaced, never written through: the file that a link of
// either kind points to, or shares its data with, keeps its content.
TEST_F(keep_list, link_at_the_keep_list_name_is_replaced_never_written_through) {
  temp_folder outside;
  const fs::path victim = outside.path() / "victim";
  const std::vector<std::pair<const char*, void (*)(const fs::path&, const fs::path&)>> links = {
      {"symbolic link", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }},
      {"hard link", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }},
  };
  write_zip("package.zip", {{"rmpt.cmq", "a\n"}});
  for (const auto& [what, make_link] : links) {
    SCOPED_TRACE(what);
    keep = first_entries;
    write_file(victim, "outside");
    make_link(victim, "rmpt.cmq");
    ASSERT_TRUE(extract());
    EXPECT_EQ(keep.back(), "a");
    // The target keeps its content and a link count of 1, so the link was replaced rather than
    // written through or kept.
    EXPECT_EQ(read_file(victim), "outside");
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
    EXPECT_FALSE(fs::is_symlink("rmpt.cmq"));
    EXPECT_EQ(read_file("rmpt.cmq"), "a\n");
    fs::remove("rmpt.cmq");
  }
}

// The keep list is held in memory whole, so its size is capped; a recorded size alone, true or
// not, never claims more.
TEST_F(keep_list, keep_list_larger_than_its_cap_is_refused) {
  struct cap_case {
    const char* what;
    std::string content;
    std::uint32_t recorded;  // 0: the true size
    bool taken;
  };
  const std::vector<cap_case> cases = {
      {"at the cap", std::string(update::keep_list_cap, 'a'), 0, true},
      {"one byte above", std::string(update::keep_list_cap + 1, 'a'), 0, false},
      {"258-byte package claiming 1 GiB", "a.txt\n", 1u << 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keep = first_entries;
    // Removed first so the existence check reflects only this case.
    fs::remove("rmpt.cmq");
    write_zip("package.zip", {{"rmpt.cmq", c.content}});
    if (c.recorded != 0) misstate_size("package.zip", "rmpt.cmq", c.recorded);
    EXPECT_EQ(extract(), c.taken);
    EXPECT_EQ(fs::exists("rmpt.cmq"), c.taken);
    EXPECT_EQ(drain_messages(queues),
              c.taken ? std::vector<std::string>{} : std::vector<std::string>{update::texts::update_failed});
  }
}

// The first element is the updater's own path relative to the current directory: "./" is dropped,
// a link leading into the installation resolves to "update", and a path outside gets "..". Fixed
// names follow.
TEST(initial_keep_list, own_file_is_taken_relative_to_the_current_directory) {
  temp_folder folder;
  const fs::path install = folder.path() / "朗拓 安装";
  fs::create_directories(install / "bin");
  fs::create_directories(folder.path() / "elsewhere");
  fs::create_directory_symlink(install, folder.path() / "link");
  current_directory inside(install);
  struct own_case {
    fs::path own;
    std::string first;
  };
  const std::vector<own_case> cases = {
      {"update", "update"},
      {"./update", "update"},
      {install / "update", "update"},
      {folder.path() / "link" / "update", "update"},
      {"bin/update", "bin/update"},
      {folder.path() / "elsewhere" / "update", "../elsewhere/update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    EXPECT_EQ(update::initial_keep_list(c.own),
              (std::vector<std::string>{c.first, "zlibwapi.dll", "zlib1.dll", "package.zip", "settings.json",
                                        "registry.txt"}));
  }
}

}  // namespace
