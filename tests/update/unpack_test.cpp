#include "update/unpack.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/code_pages.h"
#include "tests/update/support.h"
#include "update/package.h"
#include "update/queues.h"
#include "update/cleanup.h"
#include "update/unpack_plan.h"

namespace {

using namespace update_test;

// An unpacking as the worker runs it: the plan against `keep`, every entry staged, the clean-up
// listed and checked, and only then the switch. Each refusal queues its text as the worker does.
class unpacking : public ::testing::Test {
 protected:
  temp_folder folder;
  current_directory inside{folder.path()};
  update::update_queues queues;
  recording_page page;
  update::unpack_result staged_result = update::unpack_result::written;

  bool unpack(const std::vector<zip_entry>& entries, std::vector<std::string> keep = {}) {
    write_zip("package.zip", entries);
    return unpack_written(std::move(keep));
  }
  bool unpack_written(std::vector<std::string> keep = {}) {
    keep.push_back("package.zip");
    const auto plan = update::plan_unpacking("package.zip", keep, "", [](const fs::path&) {
      return std::optional<std::uintmax_t>(1ull << 40);
    });
    if (!plan.ok()) {
      queues.push_message(update::refusal_text(plan));
      return false;
    }
    update::staged_unpacking staged;
    staged_result = staged.stage("package.zip", plan, page);
    if (staged_result != update::unpack_result::written) {
      queues.push_message(staged_result == update::unpack_result::disk_full ? update::texts::disk_full
                                                                             : update::texts::update_failed);
      return false;
    }
    const auto doomed = staged.can_put_in_place() ? update::list_cleanup(keep, staged.staged_paths()) : std::nullopt;
    if (!doomed) {
      queues.push_message(update::texts::program_running);
      return false;
    }
    return update::delete_listed(*doomed) && staged.put_in_place();
  }
  std::vector<std::string> tree_without_package() {
    auto tree = tree_of(".");
    std::erase(tree, "package.zip");
    return tree;
  }
};

TEST_F(unpacking, writes_every_entry_in_archive_order_and_names_each_first) {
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

TEST_F(unpacking, package_without_entries_writes_nothing_and_succeeds) {
  // minizip finds no end record at the very start of a file, so the empty archive carries a stub
  // before it, as self-extracting archives do.
  write_zip("empty.zip", {});
  write_file("package.zip", "stub" + read_file("empty.zip"));
  fs::remove("empty.zip");
  EXPECT_TRUE(unpack_written());
  EXPECT_TRUE(page.calls.empty());
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

TEST_F(unpacking, names_are_decoded_from_gbk_unless_flagged_as_utf8) {
  const std::string gbk_name = *platform::utf8_to_gbk("说明/使用手册.txt");
  ASSERT_TRUE(unpack({{gbk_name, "gbk"}, {"文档/読む.txt", "utf8", true}}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"zipname_display 说明/使用手册.txt",
                                                  "zipname_display 文档/読む.txt"}));
  EXPECT_EQ(read_file("说明/使用手册.txt"), "gbk");
  EXPECT_EQ(read_file("文档/読む.txt"), "utf8");
}

TEST_F(unpacking, names_that_leave_the_folder_are_refused_and_nothing_is_written_at_all) {
  const std::vector<std::string> names = {"../evil.dll", "/evil.dll",    "\\evil.dll", "C:/evil.dll",
                                          "C:evil.dll",  "a/../../evil.dll", "a\\..\\..\\evil.dll", ".."};
  temp_folder parent_check;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    page.calls.clear();
    EXPECT_FALSE(unpack({{"first.txt", "1"}, {name, "evil"}, {"never.txt", "2"}}));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "evil.dll"));
    EXPECT_FALSE(fs::exists("/evil.dll"));
    EXPECT_TRUE(page.calls.empty());  // refused by the plan, before anything is written
  }
}

TEST_F(unpacking, folder_entry_is_refused_and_no_folder_is_made) {
  EXPECT_FALSE(unpack({{"docs/", ""}, {"after.txt", "x"}}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

// A kept link on the way to an entry's file refuses the package; a link at the file's own name, of
// either kind, is replaced. What a link points to, or shares its data with, is never written.
TEST_F(unpacking, nothing_is_written_through_a_link) {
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
    EXPECT_EQ(unpack({{c.name, "payload"}}, {"lib"}), c.written);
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

// A damaged entry is found while the entries are staged: nothing is put in place, the entries
// before it neither, and no staged file stays behind.
TEST_F(unpacking, damaged_entry_stops_the_unpacking_before_anything_is_in_place) {
  struct damage_case {
    const char* what;
    bool stored;
    std::uint32_t recorded;  // 0: the real size, and a byte of the data flipped instead
  };
  const std::string content = "the bytes of the new library, long enough to be found";
  const std::vector<damage_case> cases = {
      {"stored, recorded larger", true, 4096},   {"deflated, recorded larger", false, 4096},
      {"stored, recorded smaller", true, 10},    {"deflated, recorded smaller", false, 10},
      {"stored, checksum wrong", true, 0},
  };
  write_file("b.dll", "old b");
  write_file("lib/old.so", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The damaged entry comes last: the check must not stop at the first entries.
    write_zip("package.zip", {{"a.dll", "fine"}, {"lib/new/x.so", "x"}, {"b.dll", content, false, c.stored}});
    if (c.recorded != 0) misstate_size("package.zip", "b.dll", c.recorded);
    else damage_content("package.zip", content);
    EXPECT_FALSE(unpack_written());
    EXPECT_EQ(staged_result, update::unpack_result::damaged);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(contents_of("."), (std::vector<std::string>{"b.dll = old b", "lib/", "lib/old.so = old",
                                                          "package.zip = " + read_file("package.zip")}));
  }
}

// A file that cannot be removed (in use, or flagged so) cannot be replaced either: found before
// the clean-up deletes anything.
TEST_F(unpacking, file_that_cannot_be_replaced_stops_the_unpacking_before_anything_changes) {
  write_file("in_use.dll", "old");
  write_file("other.dll", "other");
  locked_file lock(folder.path() / "in_use.dll");
  ASSERT_TRUE(lock.locked());
  const auto before = contents_of(".");
  EXPECT_FALSE(unpack({{"new.dll", "new"}, {"in_use.dll", "new"}}, {"in_use.dll"}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::program_running});
  auto after = contents_of(".");
  std::erase_if(after, [](const std::string& entry) { return entry.rfind("package.zip", 0) == 0; });
  EXPECT_EQ(after, before);
}

TEST_F(unpacking, missing_package_fails) {
  EXPECT_FALSE(unpack_written());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
}

TEST_F(unpacking, name_too_long_for_the_name_buffer_is_not_written_under_a_cut_name) {
  const std::string long_name = std::string(120, 'd') + "/" + std::string(140, 'f');
  EXPECT_FALSE(unpack({{long_name, "x"}}));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

TEST_F(unpacking, name_with_a_zero_byte_is_not_written_under_its_first_part) {
  write_zip("package.zip", {{"safe.txtZevil", "x"}});
  std::string bytes = read_file("package.zip");
  for (auto at = bytes.find("safe.txtZevil"); at != std::string::npos; at = bytes.find("safe.txtZevil", at))
    bytes[at + 8] = '\0';
  write_file("package.zip", bytes);
  EXPECT_FALSE(unpack_written());
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_without_package(), std::vector<std::string>{});
}

TEST_F(unpacking, execute_bits_of_the_recorded_mode_are_kept) {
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

TEST(package_names, stay_inside_only_without_root_or_climb) {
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
