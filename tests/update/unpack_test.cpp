#include "update/unpack.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/code_pages.h"
#include "tests/update/support.h"
#include "update/package.h"
#include "update/queues.h"
#include "update/unpack_plan.h"

namespace {

using namespace update_test;

class Unpack : public ::testing::Test {
 protected:
  temp_folder folder;
  current_directory inside{folder.path()};
  update::update_queues queues;
  recording_page page;

  bool unpack(const std::vector<zip_entry>& entries) {
    write_zip("package.zip", entries);
    return update::unpack_package("package.zip", page, queues);
  }
  std::vector<std::string> tree_without_package() {
    auto tree = tree_of(".");
    std::erase(tree, "package.zip");
    return tree;
  }
};

TEST_F(Unpack, WritesEveryEntryInArchiveOrderAndNamesEachFirst) {
  write_file("a.exe", std::string(5000, 'o'));  // replaced, whatever its old size
  ASSERT_TRUE(unpack({{"a.exe", "new program"},
                      {"lang/zh.txt", "中文"},
                      {"x/y/z.dat", "deep"},
                      {"empty.txt", ""},
                      {"rmpt.cmq", "lang/zh.txt\n"},
                      {"a.exe", "newer program"}}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"zipname_display a.exe", "zipname_display lang/zh.txt",
                                                  "zipname_display x/y/z.dat", "zipname_display empty.txt",
                                                  "zipname_display rmpt.cmq", "zipname_display a.exe"}));
  EXPECT_EQ(tree_without_package(), (std::vector<std::string>{"a.exe", "empty.txt", "lang/", "lang/zh.txt",
                                                              "rmpt.cmq", "x/", "x/y/", "x/y/z.dat"}));
  EXPECT_EQ(read_file("a.exe"), "newer program");
  EXPECT_EQ(read_file("lang/zh.txt"), "中文");
  EXPECT_EQ(read_file("empty.txt"), "");
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
}

TEST_F(Unpack, PackageWithoutEntriesWritesNothingAndSucceeds) {
  // minizip finds no end record at the very start of a file, so the empty archive carries a stub
  // before it, as self-extracting archives do.
  write_zip("empty.zip", {});
  write_file("package.zip", "stub" + read_file("empty.zip"));
  fs::remove("empty.zip");
  EXPECT_TRUE(update::unpack_package("package.zip", page, queues));
  EXPECT_TRUE(page.calls.empty());
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

TEST_F(Unpack, NamesAreDecodedFromGbkUnlessFlaggedAsUtf8) {
  const std::string gbk_name = *platform::utf8_to_gbk("说明/使用手册.txt");
  ASSERT_TRUE(unpack({{gbk_name, "gbk"}, {"文档/読む.txt", "utf8", true}}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"zipname_display 说明/使用手册.txt",
                                                  "zipname_display 文档/読む.txt"}));
  EXPECT_EQ(read_file("说明/使用手册.txt"), "gbk");
  EXPECT_EQ(read_file("文档/読む.txt"), "utf8");
}

TEST_F(Unpack, NamesThatLeaveTheFolderAreRefusedAndNothingIsWrittenForThem) {
  const std::vector<std::string> names = {"../evil.dll", "/evil.dll",    "\\evil.dll", "C:/evil.dll",
                                          "C:evil.dll",  "a/../../evil.dll", "a\\..\\..\\evil.dll", ".."};
  temp_folder parent_check;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    page.calls.clear();
    EXPECT_FALSE(unpack({{"first.txt", "1"}, {name, "evil"}, {"never.txt", "2"}}));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_without_package(), std::vector<std::string>{"first.txt"});
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "evil.dll"));
    EXPECT_FALSE(fs::exists("/evil.dll"));
    EXPECT_EQ(page.calls.size(), 2u);
    fs::remove("first.txt");
  }
}

TEST_F(Unpack, FolderEntryCreatesTheFolderThenFails) {
  EXPECT_FALSE(unpack({{"docs/", ""}, {"after.txt", "x"}}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{"docs/"});
}

// A link on the way to an entry's file ends the unpacking; a link at the file's own name, of
// either kind, is replaced. What a link points to, or shares its data with, is never written.
TEST_F(Unpack, NothingIsWrittenThroughALink) {
  temp_folder outside;
  write_file(outside.path() / "target.txt", "outside");
  fs::create_directory_symlink(outside.path(), "lib");
  fs::create_symlink(outside.path() / "target.txt", "a.txt");
  fs::create_hard_link(outside.path() / "target.txt", "b.txt");
  struct link_case {
    const char* name;
    bool written;
  };
  for (const auto& c : std::vector<link_case>{{"lib/x.so", false}, {"lib/new/y.so", false}, {"a.txt", true},
                                              {"b.txt", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpack({{c.name, "payload"}}), c.written);
    EXPECT_EQ(drain_messages(queues),
              c.written ? std::vector<std::string>{} : std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_of(outside.path()), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(read_file(outside.path() / "target.txt"), "outside");
    if (c.written) {
      EXPECT_FALSE(fs::is_symlink(c.name));
      EXPECT_EQ(read_file(c.name), "payload");
    }
  }
  EXPECT_EQ(fs::hard_link_count(outside.path() / "target.txt"), 1u);
}

TEST_F(Unpack, DamagedEntryIsNeverWritten) {
  write_file("b.dll", "old b");
  write_zip("package.zip", {{"a.dll", "fine"}, {"b.dll", "the new library bytes", false, true}});
  damage_content("package.zip", "the new library bytes");
  EXPECT_FALSE(update::unpack_package("package.zip", page, queues));
  EXPECT_EQ(read_file("a.dll"), "fine");
  EXPECT_EQ(read_file("b.dll"), "old b");
  EXPECT_EQ(tree_without_package(), (std::vector<std::string>{"a.dll", "b.dll"}));  // no passing file left
  EXPECT_EQ(update::plan_unpacking("package.zip", {}, "", {}).fault, update::plan_fault::damaged);
}

TEST_F(Unpack, FileThatCannotBeReplacedFails) {
  write_file("in_use.dll", "old");
  locked_file lock(folder.path() / "in_use.dll");
  ASSERT_TRUE(lock.locked());
  EXPECT_FALSE(unpack({{"in_use.dll", "new"}}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(read_file("in_use.dll"), "old");
}

TEST_F(Unpack, MissingPackageFails) {
  EXPECT_FALSE(update::unpack_package("package.zip", page, queues));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
}

TEST_F(Unpack, NameTooLongForTheNameBufferIsNotWrittenUnderACutName) {
  const std::string long_name = std::string(120, 'd') + "/" + std::string(140, 'f');
  EXPECT_FALSE(unpack({{long_name, "x"}}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

TEST_F(Unpack, NameWithAZeroByteIsNotWrittenUnderItsFirstPart) {
  write_zip("package.zip", {{"safe.txtZevil", "x"}});
  std::string bytes = read_file("package.zip");
  for (auto at = bytes.find("safe.txtZevil"); at != std::string::npos; at = bytes.find("safe.txtZevil", at))
    bytes[at + 8] = '\0';
  write_file("package.zip", bytes);
  EXPECT_FALSE(update::unpack_package("package.zip", page, queues));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

TEST_F(Unpack, ExecuteBitsOfTheRecordedModeAreKept) {
  ASSERT_TRUE(unpack({{"run.sh", "#!/bin/sh\n", false, false, 0777}, {"data.txt", "x", false, false, 0600},
                      {"plain.txt", "x"}}));
  struct stat st {};
  ASSERT_EQ(stat("run.sh", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat("data.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat("plain.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0600u);
}

TEST(PackageNames, StayInsideOnlyWithoutRootOrClimb) {
  struct name_case {
    const char* name;
    bool inside;
  };
  const std::vector<name_case> cases = {
      {"a.exe", true},        {"lang/zh.txt", true},   {"a..b/c", true},       {"./a", true},
      {"..a", true},          {"../a", false},         {"a/..", false},        {"a\\..\\b", false},
      {"/a", false},          {"\\a", false},          {"C:/a", false},        {"z:a", false},
      {"1:a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(update::name_stays_inside(c.name), c.inside) << c.name;
}

}  // namespace
