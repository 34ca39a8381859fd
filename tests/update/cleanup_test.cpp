/*
 * Checks the updater's sweep of its installation folder, which runs inside a fresh temporary
 * folder that serves as both the current directory and the updater's folder. The tests cover which
 * entries a keep list spares, and show that folders are kept even when emptied. They also check
 * that links and mounted folders are removed or passed by without being followed. A file that
 * cannot be deleted must give false and one queued text. A wrong updater folder must leave
 * everything untouched.
 */
#include "update/cleanup.h"

#include <gtest/gtest.h>

#include "tests/update/support.h"
#include "update/queues.h"

namespace {

using namespace update_test;

// An installation folder entered as the current directory, with the updater said to live there.
class clean_up : public ::testing::Test {
 protected:
  temp_folder folder;
  current_directory inside{folder.path()};
  update::update_queues queues;

  // The updater's folder passed here is the same one the test stands in, which is the only place
  // the sweep agrees to run.
  bool clean(const std::vector<std::string>& keep) {
    return update::clean_install_folder(keep, folder.path(), queues);
  }
};

// These are the updater's own entries. Tests pass them through with_own when they must survive the
// sweep like any other kept entry.
const std::vector<std::string> own_entries = {"update", "zlibwapi.dll", "zlib1.dll", "package.zip"};

std::vector<std::string> with_own(std::vector<std::string> extra) {
  std::vector<std::string> keep = own_entries;
  keep.insert(keep.end(), extra.begin(), extra.end());
  return keep;
}

// Folders survive even when emptied: "皮肤/蓝/" loses its only file and stays, and "logs/" was empty
// to begin with. Keeping "config/user.ini" spares that one file, while its neighbours
// "config/other.ini" and "config/deep/x.dat" go.
TEST_F(clean_up, deletes_every_unkept_file_and_leaves_the_folders) {
  for (const char* name : {"update", "zlibwapi.dll", "zlib1.dll", "package.zip", "a.txt", "config/user.ini",
                           "config/other.ini", "config/deep/x.dat", "皮肤/蓝/背景.png"})
    write_file(name, name);
  fs::create_directories("logs");
  ASSERT_TRUE(clean(with_own({"config/user.ini"})));
  EXPECT_EQ(tree_of("."), (std::vector<std::string>{"config/", "config/deep/", "config/user.ini", "logs/",
                                                    "package.zip", "update", "zlib1.dll", "zlibwapi.dll", "皮肤/",
                                                    "皮肤/蓝/"}));
  EXPECT_EQ(read_file("config/user.ini"), "config/user.ini");
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
}

TEST_F(clean_up, keep_entries_match_exactly) {
  struct match_case {
    std::string keep;
    std::string file;
    bool spared;
  };
  // A keep entry must match the relative path byte for byte. Case, backslashes, a leading "./", a
  // trailing space or a trailing slash all defeat it. A bare folder name spares everything below
  // it, and an empty entry spares nothing.
  const std::vector<match_case> cases = {
      {"update", "update", true},
      {"Update", "update", false},
      {"config\\user.ini", "config/user.ini", false},
      {"./config/user.ini", "config/user.ini", false},
      {"config/user.ini ", "config/user.ini", false},
      {"config", "config/user.ini", true},
      {"config/", "config/user.ini", false},
      {"配置/用户.ini", "配置/用户.ini", true},
      {"", "a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep + " / " + c.file);
    write_file(c.file, "content");
    ASSERT_TRUE(clean({c.keep}));
    EXPECT_EQ(fs::exists(c.file), c.spared);
    // This removes the case's top-level entry, such as "config" for "config/user.ini", so the next
    // case starts from an empty folder.
    fs::remove_all(fs::path(c.file).begin()->string());
  }
}

// The kept folder's subfolder and its file stay, while "other/" is emptied but kept.
TEST_F(clean_up, kept_folder_is_not_entered_at_all) {
  write_file("config/a.ini", "a");
  write_file("config/sub/b.ini", "b");
  write_file("other/c.ini", "c");
  ASSERT_TRUE(clean({"config"}));
  EXPECT_EQ(tree_of("."), (std::vector<std::string>{"config/", "config/a.ini", "config/sub/", "config/sub/b.ini",
                                                    "other/"}));
}

TEST_F(clean_up, links_are_deleted_as_links_and_what_they_point_to_stays) {
  temp_folder outside;
  write_file(outside.path() / "data/precious.txt", "precious");
  write_file(outside.path() / "single.txt", "single");
  fs::create_directory_symlink(outside.path() / "data", "data_link");
  fs::create_symlink(outside.path() / "single.txt", "file_link");
  fs::create_directories("sub");
  fs::create_directory_symlink(outside.path(), "sub/up");
  // With nothing kept, each link goes, including "sub/up" inside a real folder. The tree outside
  // must come through whole, which shows that no link was followed.
  ASSERT_TRUE(clean({}));
  EXPECT_EQ(tree_of("."), std::vector<std::string>{"sub/"});
  EXPECT_EQ(tree_of(outside.path()), (std::vector<std::string>{"data/", "data/precious.txt", "single.txt"}));
}

TEST_F(clean_up, kept_link_stays) {
  temp_folder outside;
  fs::create_directory_symlink(outside.path(), "shared");
  ASSERT_TRUE(clean({"shared"}));
  EXPECT_TRUE(fs::is_symlink("shared"));
}

// A mounted folder is another volume, not part of the installation: like a link, it is not
// followed, so nothing on it is touched, and the walk goes on.
TEST_F(clean_up, mounted_folders_are_not_entered) {
  temp_folder outside;
  write_file(outside.path() / "precious.txt", "precious");
  write_file("a.txt", "a");
  write_file("sub/b.txt", "b");
  mount_point volume({}, folder.path() / "sub/volume");
  mount_point bound(outside.path(), folder.path() / "bound");
  // Without the rights to mount, the test is skipped rather than failed.
  if (!volume.mounted() || !bound.mounted()) GTEST_SKIP() << "mounting needs privileges this run lacks";
  write_file("sub/volume/on_volume.txt", "v");
  ASSERT_TRUE(clean({}));
  EXPECT_EQ(tree_of(outside.path()), std::vector<std::string>{"precious.txt"});
  EXPECT_TRUE(fs::exists("sub/volume/on_volume.txt"));
  EXPECT_FALSE(fs::exists("a.txt"));
  EXPECT_FALSE(fs::exists("sub/b.txt"));
}

// Nothing but the fixture's own empty folder is swept, which gives success and no message.
TEST_F(clean_up, empty_folder_is_fine) {
  EXPECT_TRUE(clean(own_entries));
  EXPECT_EQ(tree_of("."), std::vector<std::string>{});
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
}

// Only the locked file's survival is checked here. What happens to "also.dll" and "a.txt" is left
// open.
TEST_F(clean_up, file_that_cannot_be_deleted_stops_the_walk_with_one_message) {
  write_file("deep/er/busy.dll", "in use");
  write_file("deep/er/also.dll", "x");
  write_file("a.txt", "a");
  locked_file lock(folder.path() / "deep/er/busy.dll");
  ASSERT_TRUE(lock.locked());
  EXPECT_FALSE(clean({}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::program_running});
  EXPECT_TRUE(fs::exists("deep/er/busy.dll"));
}

TEST_F(clean_up, refuses_to_run_anywhere_but_beside_the_updater) {
  for (const char* name : {"update", "a.txt", "docs/readme.txt"}) write_file(name, name);
  const auto before = tree_of(".");
  temp_folder elsewhere;
  // The cases are another folder, a subfolder of the installation and an empty path. Each must
  // fail with the single update_failed text and leave the tree as it was.
  for (const fs::path& updater_folder : {elsewhere.path(), folder.path() / "docs", fs::path()}) {
    EXPECT_FALSE(update::clean_install_folder({}, updater_folder, queues));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_of("."), before);
  }
}

}  // namespace
