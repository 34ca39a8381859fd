// Copies that must not replace a file of the user's, and writes that must not take a folder for
// the file an entry was made for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "file_test_support.h"
#include "main/time_nodes.h"
#include "platform/copies.h"
#include "platform/errors.h"
#include "platform/temporary_file.h"
#include "tests/support/fuse_volume.h"

namespace {

namespace fs = std::filesystem;
using file_tests::read_bytes;
using file_tests::temp_folder;
using file_tests::write_bytes;
using test_support::fuse_volume;

// Where the copy goes: a folder of the test's own (the copy is written without a name and linked
// under one), and volumes through FUSE drivers, where it is written under a temporary name and
// the driver may not rename without replacing.
struct copy_place {
  const char* name;
  std::optional<fuse_volume::kind> volume;
};

class copy_keeping_existing : public ::testing::TestWithParam<copy_place> {
 protected:
  void SetUp() override {
    write_bytes(source, "copy bytes");
    if (!GetParam().volume) {
      fs::create_directory(folder);
      return;
    }
    volume = std::make_unique<fuse_volume>(*GetParam().volume, temp / "volume.img", folder);
    if (!volume->mounted()) GTEST_SKIP() << volume->why_not();
  }
  std::vector<std::string> leftovers() const { return file_tests::dot_files_in(folder); }

  temp_folder temp;
  std::string source = temp / "same.txt";
  std::string folder = temp / "out";
  std::unique_ptr<fuse_volume> volume;
};

TEST_P(copy_keeping_existing, answers_name_taken_and_keeps_the_file_that_holds_it) {
  if (GetParam().volume == fuse_volume::kind::fat) GTEST_SKIP() << "fusefat sets no mode, so no copy is made there (50)";
  const std::string users = folder + "/same (2).txt";
  write_bytes(users, "the user's own");
  EXPECT_EQ(platform::copy_file_to(source, users, platform::existing_target::keep), platform::error_file_exists);
  EXPECT_EQ(read_bytes(users), "the user's own");
  EXPECT_EQ(platform::copy_file_to(source, folder + "/same (3).txt", platform::existing_target::keep), 0);
  EXPECT_EQ(read_bytes(folder + "/same (3).txt"), "copy bytes");
  // Replacing stays what a copy does unless asked otherwise.
  EXPECT_EQ(platform::copy_file_to(source, users), 0);
  EXPECT_EQ(read_bytes(users), "copy bytes");
  EXPECT_TRUE(leftovers().empty());
}

// The name is checked and taken in one step: a file that appears under it after the copy began is
// kept, and the copy leaves nothing behind.
TEST_P(copy_keeping_existing, a_file_that_appears_while_the_copy_is_written_is_kept) {
  const std::string target = folder + "/same (2).txt";
  {
    platform::temporary_file copy(target, "copy");
    ASSERT_TRUE(copy.is_open());
    ASSERT_EQ(platform::write_whole(copy.fd(), "copy bytes", 10), 0);
    write_bytes(target, "appeared meanwhile");
    EXPECT_EQ(copy.close_and_name_as_new(target), EEXIST);
  }
  EXPECT_EQ(read_bytes(target), "appeared meanwhile");
  EXPECT_TRUE(leftovers().empty());
  {
    platform::temporary_file copy(folder + "/same (3).txt", "copy");
    ASSERT_TRUE(copy.is_open());
    ASSERT_EQ(platform::write_whole(copy.fd(), "copy bytes", 10), 0);
    EXPECT_EQ(copy.close_and_name_as_new(folder + "/same (3).txt"), 0);
  }
  EXPECT_EQ(read_bytes(folder + "/same (3).txt"), "copy bytes");
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Places, copy_keeping_existing,
                         ::testing::Values(copy_place{"folder", std::nullopt},
                                           copy_place{"fat", fuse_volume::kind::fat},
                                           copy_place{"exfat", fuse_volume::kind::exfat},
                                           copy_place{"ntfs", fuse_volume::kind::ntfs}),
                         [](const auto& info) { return std::string(info.param.name); });

// An entry of the file list whose file has become a folder: the write fails as opening a folder as
// a file fails, and the folder keeps its times. A folder list's entry still writes its folder.
TEST(entries_that_became_folders, a_file_entry_fails_on_a_folder_and_a_folder_entry_writes_it) {
  temp_folder temp;
  const std::string folder = temp / "was a file";
  fs::create_directory(folder);
  const timespec loaded[2] = {{1400000000, 0}, {1400000000, 0}};
  const engine::value moment = file_tests::node(2012, 12, 12, 12, 12, 12);
  struct entry_case {
    const char* kind;
    bool file_entry;
    int answer;
    bool written;
  };
  const entry_case cases[] = {{"file entry", true, platform::error_access_denied, false},
                              {"folder entry", false, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), loaded, 0), 0);
    engine::map_entries keys{{"file_path", folder}, {"create_time_node", file_tests::node(0, 0, 0, 0, 0, 0)},
                             {"access_time_node", moment}, {"write_time_node", moment}};
    if (c.file_entry) keys.emplace_back("exif_time_node", file_tests::node(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(main_window::change_file_time(engine::value(keys)), engine::value(c.answer));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec != 1400000000, c.written);
  }
}

}  // namespace
