#include "update/unpack_plan.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/code_pages.h"
#include "tests/update/support.h"
#include "update/keep_list.h"
#include "update/queues.h"

namespace {

using namespace update_test;
using update::plan_fault;

// An installation folder as the clean-up meets it: the updater, kept files, a kept folder, a kept
// link, a folder and files that nothing spares, and the package itself.
class unpack_plan : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"update", "zlibwapi.dll", "config/user.ini", "config/other.ini", "data/history.db",
                             "old.txt", "lib", "rmpt.cmq"})
      write_file(name, std::string("old ") + name);
    fs::create_directories("logs");
    write_file(outside.path() / "target.txt", "outside");
    fs::create_directory_symlink(outside.path(), "shortcut");         // kept
    fs::create_directory_symlink(outside.path(), "data/to_outside");  // kept with its folder
    fs::create_directory_symlink(outside.path(), "old_link");         // deleted by the clean-up
    keep_list = update::initial_keep_list(folder.path() / "update");
    keep_list.insert(keep_list.end(), {"config/user.ini", "data", "shortcut"});
  }

  update::unpack_plan plan(const std::vector<zip_entry>& entries) {
    write_zip("package.zip", entries);
    return plan_written();
  }
  update::unpack_plan plan_written() {
    return update::plan_unpacking("package.zip", keep_list, "update", [this](const fs::path&) { return available; },
                                  [this](const fs::path&) { return files_available; });
  }

  temp_folder folder;
  temp_folder outside;
  current_directory inside{folder.path()};
  std::vector<std::string> keep_list;
  std::optional<std::uintmax_t> available = 1ull << 40;
  std::optional<std::uintmax_t> files_available = 1ull << 40;
};

struct plan_case {
  const char* what;
  std::vector<zip_entry> entries;
  plan_fault fault;
};

std::string gbk(const std::string& utf8) { return *platform::utf8_to_gbk(utf8); }

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST_F(unpack_plan, each_entry_is_laid_against_the_tree_the_clean_up_leaves_and_the_entries_before) {
  const std::vector<plan_case> cases = {
      {"release", {{"a.exe", "a"}, {"lang/zh.txt", "zh"}, {"rmpt.cmq", "data\n"}}, plan_fault::none},
      {"kept file replaced", {{"config/user.ini", "new"}, {"data/history.db", "new"}}, plan_fault::none},
      {"later entry replaces an earlier", {{"a.exe", "1"}, {"a.exe", "2"}}, plan_fault::none},
      {"unkept file becomes a folder", {{"old.txt/x", "x"}, {"lib/x.so", "x"}}, plan_fault::none},
      {"unkept link becomes a folder", {{"old_link/x", "x"}}, plan_fault::none},
      {"unkept link replaced by a file", {{"old_link", "x"}}, plan_fault::none},
      {"into a kept folder", {{"data/new/x.db", "x"}}, plan_fault::none},

      {"file then a path through it", {{"x", "1"}, {"x/y", "2"}}, plan_fault::clash},
      {"folder then a file of its name", {{"lib2/x.so", "1"}, {"lib2", "2"}}, plan_fault::clash},
      {"file over a folder that stays", {{"logs", "x"}}, plan_fault::clash},
      {"file named like a kept folder", {{"data", "x"}}, plan_fault::clash},

      {"onto a kept link", {{"shortcut", "x"}}, plan_fault::through_kept},
      {"beneath a kept link", {{"shortcut/target.txt", "x"}}, plan_fault::through_kept},
      {"beneath a link in a kept folder", {{"data/to_outside/x", "x"}}, plan_fault::through_kept},
      {"through a kept file", {{"config/user.ini/x", "x"}}, plan_fault::through_kept},

      {"the running updater", {{"update", "x"}}, plan_fault::held_name},
      {"beneath the running updater", {{"update/evil", "x"}}, plan_fault::held_name},
      {"the package", {{"./package.zip", "x"}}, plan_fault::held_name},
      {"beneath the package", {{"package.zip/readme.txt", "x"}}, plan_fault::held_name},
      {"beneath the keep list", {{"rmpt.cmq/readme.txt", "x"}}, plan_fault::held_name},
      // Taken for a record of the update after a kill, a package's file could name what to delete.
      {"the staging record", {{".ltq-staging", "x"}}, plan_fault::held_name},
      {"the switch record", {{"./.ltq-switch", "x"}}, plan_fault::held_name},
      {"beneath the switch record", {{".ltq-switch/x", "x"}}, plan_fault::held_name},

      {"link entry", {{"lib.so", "lib.so.1", false, false, 0120777}, {"lib.so/x", "x"}}, plan_fault::bad_name},
      {"folder entry", {{"docs/", ""}}, plan_fault::bad_name},
      {"climbing name", {{"a/../../x", "x"}}, plan_fault::bad_name},
      // 180 bytes as stored, 270 once in UTF-8: more than a file name may hold.
      {"GBK name too long in UTF-8", {{gbk(repeated("长", 90)), "x"}}, plan_fault::name_too_long},
      {"GBK folder name too long in UTF-8", {{gbk(repeated("长", 86)) + "/x", "x"}}, plan_fault::name_too_long},
  };
  const auto before = contents_of(".");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan(c.entries).fault, c.fault);
    fs::remove("package.zip");
    EXPECT_EQ(contents_of("."), before);
    EXPECT_EQ(contents_of(outside.path()), std::vector<std::string>{"target.txt = outside"});
  }
}

// A mounted folder belongs to its volume, not to the installation: the clean-up leaves it alone,
// and the unpacking must not write onto it either, least of all over a file bound in from outside.
TEST_F(unpack_plan, nothing_goes_onto_a_mounted_folder) {
  temp_folder elsewhere;
  write_file(elsewhere.path() / "photo.jpg", "the user's photo");
  mount_point volume({}, folder.path() / "logs/volume");
  mount_point bound(elsewhere.path(), folder.path() / "photos");
  if (!volume.mounted() || !bound.mounted()) GTEST_SKIP() << "mounting needs privileges this run lacks";
  const std::vector<plan_case> cases = {
      {"onto a file bound in from outside", {{"photos/photo.jpg", "x"}}, plan_fault::through_kept},
      {"a new file on a bound folder", {{"photos/new.jpg", "x"}}, plan_fault::through_kept},
      {"a new folder on a mounted volume", {{"logs/volume/new/x.log", "x"}}, plan_fault::through_kept},
      {"a file in place of a mounted folder", {{"photos", "x"}}, plan_fault::through_kept},
      {"beside the mounted folder", {{"logs/new.log", "x"}}, plan_fault::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan(c.entries).fault, c.fault);
  }
}

// On a folder that folds case, names are planned as it will compare them; elsewhere they differ.
TEST(unpack_plan_folding, names_are_compared_as_the_folder_compares_them) {
  temp_folder images;
  temp_folder sensitive;
  fat_volume stick(images.path() / "stick.img", images.path() / "stick");
  if (!stick.mounted()) GTEST_SKIP() << "fusefat or the right to mount is missing";
  struct folding_case {
    const char* what;
    std::vector<zip_entry> entries;
    plan_fault on_folding;
    std::vector<std::string> targets;  // on the folder that folds case
  };
  const std::vector<folding_case> cases = {
      {"a file, then a folder of its name in capitals", {{"LIB", "1"}, {"lib/x", "2"}}, plan_fault::clash, {}},
      {"a file, then a path through it in capitals", {{"x", "1"}, {"X/y", "2"}}, plan_fault::clash, {}},
      {"beneath the updater in capitals", {{"UPDATE/evil", "x"}}, plan_fault::held_name, {}},
      {"the updater in other letters", {{"Update", "x"}}, plan_fault::held_name, {}},
      {"the package in capitals", {{"PACKAGE.ZIP", "x"}}, plan_fault::held_name, {}},
      {"the keep list in capitals", {{"RMPT.CMQ", "x"}}, plan_fault::held_name, {}},
      {"the keep list itself", {{"rmpt.cmq", "x"}}, plan_fault::none, {"rmpt.cmq"}},
      {"a file where a folder stays", {{"LOGS", "x"}}, plan_fault::clash, {}},
      {"one new folder in two spellings", {{"Docs/a", "a"}, {"docs/b", "b"}, {"DOCS/sub/c", "c"}}, plan_fault::none,
       {"Docs/a", "Docs/b", "Docs/sub/c"}},
      {"an entry in other letters replaces an earlier", {{"Read.me", "1"}, {"READ.ME", "2"}}, plan_fault::none,
       {"Read.me", "Read.me"}},
  };
  for (const fs::path& root : {images.path() / "stick", sensitive.path()}) {
    const bool folds = root == images.path() / "stick";
    current_directory inside(root);
    for (const char* name : {"update", "logs/x.log"}) write_file(name, "old");
    ASSERT_EQ(update::folder_folds_case(AT_FDCWD), folds);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (folds ? " (folds case)" : ""));
      // (minizip cannot write an archive on fusefat, nor does fusefat shorten a file that is
      // opened to be emptied: it is made aside and copied in afresh)
      write_zip(sensitive.path() / "made.zip", c.entries);
      fs::remove("package.zip");
      write_file("package.zip", read_file(sensitive.path() / "made.zip"));
      fs::remove(sensitive.path() / "made.zip");
      const auto plan = update::plan_unpacking("package.zip", {"update", "package.zip"}, "update", {});
      EXPECT_EQ(plan.folds_case, folds);
      if (folds) {
        EXPECT_EQ(plan.fault, c.on_folding);
        if (plan.ok()) {
          EXPECT_EQ(plan.targets, c.targets);
        }
      } else {
        // Apart from the names that clash with what is there in any spelling ("LOGS" is no folder
        // here, "UPDATE" no file), every package is fine where letters count.
        EXPECT_EQ(plan.fault, plan_fault::none);
      }
    }
    EXPECT_EQ(tree_of("."), (std::vector<std::string>{"logs/", "logs/x.log", "package.zip", "update"}));
  }
}

TEST(unpack_plan_folding, folded_names_match_what_a_folding_folder_takes_for_one) {
  struct fold_case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<fold_case> cases = {
      {"LIB", "lib", true},           {"Update", "update", true},        {"Straße", "STRASSE", true},
      {"\u00C9cole", "e\u0301cole", true}, {"ΣΟΦΙΑ", "σοφια", true},        {"a", "b", false},
      {"lib", "lib ", false},         {"配置", "配置", true},              {"l1b", "lib", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update::folded_name(c.a) == update::folded_name(c.b), c.same) << c.a << " / " << c.b;
}

// Two records of the archive that share bytes would have those bytes read once for each: the
// package is refused on its records alone, before any entry's data is read.
TEST_F(unpack_plan, entries_that_share_bytes_of_the_archive_are_refused) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("copy" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".b");
  // Forty records of one 1 GiB entry in a package of about a megabyte.
  write_overlapping_zip("package.zip", {"rmpt.cmq", "data\n"}, names, 1u << 30);
  EXPECT_EQ(plan_written().fault, plan_fault::overlapping);
  EXPECT_EQ(update::refusal_text(plan_written()), update::texts::update_failed);
  // One record of it is a package like any other.
  write_overlapping_zip("package.zip", {"rmpt.cmq", "data\n"}, {"copy.b"}, 1u << 20);
  EXPECT_EQ(plan_written().fault, plan_fault::none);
}

// Every file written and every folder made takes an inode: a package of many small files can run
// a volume out of them long before it runs out of space.
TEST_F(unpack_plan, files_and_new_folders_must_fit_the_free_inodes) {
  // New folders "a", "a/b" and "old.txt" (now a file, deleted by the clean-up); files c.txt,
  // d.txt, e.txt (twice: one file), new.ini and x.
  const std::vector<zip_entry> entries = {{"a/b/c.txt", "c"}, {"a/d.txt", "d"},         {"e.txt", "1"},
                                          {"e.txt", "2"},     {"config/new.ini", "n"}, {"old.txt/x", "x"}};
  struct files_case {
    std::optional<std::uintmax_t> available;
    plan_fault fault;
  };
  for (const auto& c : std::vector<files_case>{{7, plan_fault::too_many_files}, {8, plan_fault::none},
                                               {std::nullopt, plan_fault::none}}) {
    files_available = c.available;
    const auto result = plan(entries);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.files_needed, 8u);
    if (!result.ok()) {
      EXPECT_EQ(update::refusal_text(result), update::texts::disk_full);
    }
  }
}

// minizip writes no Zip64 end record: past 65,535 entries its count field stays full, and a
// reader that trusts the count would install the first 65,535 and call the update done.
TEST_F(unpack_plan, package_whose_count_leaves_records_out_is_refused) {
  std::vector<zip_entry> entries = {{"rmpt.cmq", "data\n"}};
  for (int i = 0; i < 65536; ++i) entries.push_back({"many/" + std::to_string(i), "", false, true});
  EXPECT_EQ(plan(entries).fault, plan_fault::unreadable);
}

TEST_F(unpack_plan, gbk_name_that_fits_in_utf8_is_taken) {
  EXPECT_EQ(plan({{gbk(repeated("长", 85)), "x"}}).fault, plan_fault::none);
}

TEST_F(unpack_plan, entries_together_must_fit_the_free_space) {
  // Each entry takes whole blocks: 600 and 400 bytes need two blocks, an empty entry none.
  const std::vector<zip_entry> entries = {
      {"a.bin", "", false, false, 0, 600}, {"b.bin", std::string(400, 'b')}, {"c.bin", ""}};
  struct space_case {
    std::optional<std::uintmax_t> available;
    plan_fault fault;
  };
  for (const auto& c : std::vector<space_case>{{1000, plan_fault::too_large}, {8191, plan_fault::too_large},
                                               {8192, plan_fault::none}, {std::nullopt, plan_fault::none}}) {
    available = c.available;
    const auto result = plan(entries);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.bytes_needed, 8192u);
  }
  available = 999;
  EXPECT_EQ(update::refusal_text(plan(entries)), "磁盘空间不足，本次更新大约需要0.0MB");
}

TEST_F(unpack_plan, package_that_is_no_archive_is_refused) {
  write_file("package.zip", "<html>500</html>");
  const auto result = plan_written();
  EXPECT_EQ(result.fault, plan_fault::unreadable);
  EXPECT_EQ(update::refusal_text(result), update::texts::update_failed);
}

}  // namespace
