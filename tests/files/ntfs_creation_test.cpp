// Creation times on a file system that keeps writable ones: a small NTFS volume through ntfs-3g.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "file_test_support.h"
#include "main/time_nodes.h"
#include "platform/copies.h"
#include "tests/support/run_quietly.h"


namespace {

using file_tests::node;

using test_support::run_quietly;

// An NTFS volume in an image file, mounted through ntfs-3g for the test's lifetime.
class NtfsVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    file_tests::use_time_zone(file_tests::zone_with_daylight_time);
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
    const std::string image = temp / "volume.img";
    std::filesystem::create_directory(mount_point);
    file_tests::write_bytes(image, "");
    std::filesystem::resize_file(image, 8 << 20);
    if (run_quietly({"mkntfs", "-F", "-q", "-Q", image}) != 0) GTEST_SKIP() << "mkntfs (ntfs-3g) is not available";
    if (run_quietly({"ntfs-3g", image, mount_point}) != 0) GTEST_SKIP() << "cannot mount through ntfs-3g here";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
  }

  file_tests::temp_folder temp;
  std::string mount_point = temp / "ntfs";
  bool mounted = false;
};

engine::value entry_for(const std::string& path, engine::value create, engine::value access, engine::value write) {
  return engine::value(engine::map_entries{{"file_path", path},
                                           {"create_time_node", std::move(create)},
                                           {"access_time_node", std::move(access)},
                                           {"write_time_node", std::move(write)}});
}

TEST_F(NtfsVolume, CreationTimeIsWrittenWithTheOthers) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, "bytes");
  const std::string folder = mount_point + "/album";
  std::filesystem::create_directory(folder);
  for (const std::string& path : {file, folder}) {
    const engine::value entry =
        entry_for(path, node(2001, 2, 3, 4, 5, 6), node(2002, 7, 8, 9, 10, 11), node(2003, 12, 13, 14, 15, 16));
    EXPECT_EQ(main_window::change_file_time(entry), engine::value(0)) << path;
    const engine::value read = main_window::get_file_time(path);
    ASSERT_TRUE(read.is_array()) << path;
    EXPECT_EQ(read.get_array()[0], node(2001, 2, 3, 4, 5, 6)) << path;
    EXPECT_EQ(read.get_array()[1], node(2002, 7, 8, 9, 10, 11)) << path;
    EXPECT_EQ(read.get_array()[2], node(2003, 12, 13, 14, 15, 16)) << path;
    // And written back as read, every time stays.
    const auto& nodes = read.get_array();
    EXPECT_EQ(main_window::change_file_time(entry_for(path, nodes[0], nodes[1], nodes[2])), engine::value(0));
    EXPECT_EQ(main_window::get_file_time(path), read);
  }
}

// NTFS names are UTF-16, so ntfs-3g refuses a name that is not whole UTF-8: the copy's temporary
// name, made from the target's, must not cut a character in two.
TEST_F(NtfsVolume, CopyUnderTheLongestChineseNameIsMade) {
  const std::string source = temp / "source.jpg";
  file_tests::write_bytes(source, "photo bytes");
  std::string longest;
  for (int i = 0; i < 85; ++i) longest += "照";  // 255 bytes, 85 UTF-16 units
  const std::string target = mount_point + "/" + longest;
  EXPECT_EQ(platform::copy_file_to(source, target), 0);
  EXPECT_EQ(file_tests::read_bytes(target), "photo bytes");
}

// ntfs-3g keeps access times in its own process: reading an entry there leaves its access time
// alone too.
TEST_F(NtfsVolume, ReadingAndCopyingLeaveTheAccessTimeAlone) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, file_tests::minimal_jpeg());
  const timespec aged[2] = {{1000000000, 0}, {1100000000, 0}};  // last access before last write
  const auto access_time = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_atim.tv_sec;
  };
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), aged, 0), 0);
  (void)file_tests::read_bytes(file);
  if (access_time() == aged[0].tv_sec) GTEST_SKIP() << "this ntfs-3g does not move access times on reading";
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), aged, 0), 0);
  ASSERT_EQ(main_window::get_file_time(file).get_array().size(), 4u);
  EXPECT_EQ(access_time(), aged[0].tv_sec) << "reading the times and the photo date";
  EXPECT_EQ(platform::copy_file_to(file, temp / "copy.jpg"), 0);
  EXPECT_EQ(access_time(), aged[0].tv_sec) << "copying";
}

}  // namespace
