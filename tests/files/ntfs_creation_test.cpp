// Creation times on a file system that keeps writable ones: a small NTFS volume through ntfs-3g.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "file_test_support.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"
#include "platform/copies.h"
#include "platform/file_times.h"
#include "tests/support/ntfs_volume.h"


namespace {

using file_tests::node;

// An NTFS volume in an image file, mounted through ntfs-3g for the test's lifetime.
class ntfs_volume : public ::testing::Test {
 protected:
  void SetUp() override {
    file_tests::use_time_zone(file_tests::zone_with_daylight_time);
    volume = std::make_unique<test_support::ntfs_volume>(temp / "volume.img", mount_point);
    if (!volume->mounted()) GTEST_SKIP() << volume->why_not();
  }

  file_tests::temp_folder temp;
  std::string mount_point = temp / "ntfs";
  std::unique_ptr<test_support::ntfs_volume> volume;
};

// What the main screen asks of the home folder before it offers creation times.
TEST_F(ntfs_volume, only_it_takes_creation_times) {
  file_tests::write_bytes(mount_point + "/a.txt", "a");
  EXPECT_TRUE(platform::takes_creation_time(mount_point));
  EXPECT_TRUE(platform::takes_creation_time(mount_point + "/a.txt"));
  EXPECT_FALSE(platform::takes_creation_time(temp.path().string()));
  EXPECT_FALSE(platform::takes_creation_time(mount_point + "/missing"));
}

engine::value entry_for(const std::string& path, engine::value create, engine::value access, engine::value write) {
  return engine::value(engine::map_entries{{"file_path", path},
                                           {"create_time_node", std::move(create)},
                                           {"access_time_node", std::move(access)},
                                           {"write_time_node", std::move(write)}});
}

// The times are read after the volume was mounted again: ntfs-3g answers with what it was given
// until then, what counts is what it wrote. A file whose creation time was set before in the
// same mount (as a photo rewrite does) is written twice, as an apply does after a reset.
TEST_F(ntfs_volume, creation_time_is_written_with_the_others) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, "bytes");
  const std::string folder = mount_point + "/album";
  std::filesystem::create_directory(folder);
  const std::string created_before = mount_point + "/rewritten.jpg";
  file_tests::write_bytes(created_before, "bytes");
  std::uint64_t ticks = 126000000000000000;  // April 2000
  ASSERT_EQ(::setxattr(created_before.c_str(), platform::ntfs_creation_attribute, &ticks, sizeof ticks, 0), 0);
  for (const std::string& path : {file, folder, created_before}) {
    const engine::value first =
        entry_for(path, node(1999, 1, 2, 3, 4, 5), node(1999, 6, 7, 8, 9, 10), node(1999, 11, 12, 13, 14, 15));
    EXPECT_EQ(main_window::change_file_time(first), engine::value(0)) << path;
    const engine::value entry =
        entry_for(path, node(2001, 2, 3, 4, 5, 6), node(2002, 7, 8, 9, 10, 11), node(2003, 12, 13, 14, 15, 16));
    EXPECT_EQ(main_window::change_file_time(entry), engine::value(0)) << path;
  }
  ASSERT_TRUE(volume->remount());
  for (const std::string& path : {file, folder, created_before}) {
    const engine::value read = main_window::get_file_time(path);
    ASSERT_TRUE(read.is_array()) << path;
    EXPECT_EQ(read.get_array()[0], node(2001, 2, 3, 4, 5, 6)) << path;
    EXPECT_EQ(read.get_array()[1], node(2002, 7, 8, 9, 10, 11)) << path;
    EXPECT_EQ(read.get_array()[2], node(2003, 12, 13, 14, 15, 16)) << path;
    // And written back as read, every time stays.
    const auto& nodes = read.get_array();
    EXPECT_EQ(main_window::change_file_time(entry_for(path, nodes[0], nodes[1], nodes[2])), engine::value(0));
  }
  const engine::value file_read = main_window::get_file_time(file);
  ASSERT_TRUE(volume->remount());
  EXPECT_EQ(main_window::get_file_time(file), file_read);
}

// NTFS keeps times from 1601-01-01 UTC on. The first local hour of 1601 east of Greenwich still
// lies in 1600 there: no such time is written, and the file keeps the ones it had.
TEST_F(ntfs_volume, local_times_before_the1601_epoch_are_refused) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, "bytes");
  const engine::value good = node(2001, 2, 3, 4, 5, 6);
  ASSERT_EQ(main_window::change_file_time(entry_for(file, good, good, good)), engine::value(0));
  const engine::value before = main_window::get_file_time(file);
  const engine::value too_early = node(1601, 1, 1, 0, 30, 0);
  const engine::value entries[] = {entry_for(file, too_early, good, good), entry_for(file, good, too_early, good),
                                   entry_for(file, good, good, too_early)};
  for (const auto& entry : entries) {
    EXPECT_EQ(main_window::change_file_time(entry).as_int(-1), 87);
    EXPECT_EQ(main_window::get_file_time(file), before);
  }
}

// NTFS names are UTF-16, so ntfs-3g refuses a name that is not whole UTF-8: the copy's temporary
// name, made from the target's, must not cut a character in two.
TEST_F(ntfs_volume, copy_under_the_longest_chinese_name_is_made) {
  const std::string source = temp / "source.jpg";
  file_tests::write_bytes(source, "photo bytes");
  std::string longest;
  for (int i = 0; i < 85; ++i) longest += "照";  // 255 bytes, 85 UTF-16 units
  const std::string target = mount_point + "/" + longest;
  EXPECT_EQ(platform::copy_file_to(source, target), 0);
  EXPECT_EQ(file_tests::read_bytes(target), "photo bytes");
}

// A photo whose date must be added is rewritten through a new file: on NTFS that file must take
// over the photo's creation time, which the user may just have set, and its Windows attributes
// (hidden, here).
TEST_F(ntfs_volume, photo_rewrite_keeps_the_creation_time_and_attributes) {
  const std::string file = mount_point + "/undated.jpg";
  file_tests::write_bytes(file, file_tests::minimal_jpeg());
  ASSERT_EQ(main_window::change_file_time(entry_for(file, node(2001, 2, 3, 4, 5, 6), node(0, 0, 0, 0, 0, 0),
                                                    node(0, 0, 0, 0, 0, 0))),
            engine::value(0));
  const auto windows_attributes = [&] {
    std::uint32_t flags = 0;
    return ::getxattr(file.c_str(), "system.ntfs_attrib", &flags, sizeof flags) == sizeof flags ? flags : 0u;
  };
  const std::uint32_t hidden = windows_attributes() | 0x2;
  ASSERT_EQ(::setxattr(file.c_str(), "system.ntfs_attrib", &hidden, sizeof hidden, 0), 0);
  file_tests::fake_page page;
  const engine::value photo(engine::map_entries{{"file_path", file}, {"exif_time_node", node(2020, 1, 1, 8, 5, 9)}});
  ASSERT_EQ(main_window::set_exif_time(photo, page), engine::value(0));
  ASSERT_EQ(main_window::get_exif_time(file), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"}));
  // Then the times, as an apply writes them after the date; all of it must outlast the mount.
  ASSERT_EQ(main_window::change_file_time(entry_for(file, node(2001, 2, 3, 4, 5, 6), node(2002, 7, 8, 9, 10, 11),
                                                    node(2003, 12, 13, 14, 15, 16))),
            engine::value(0));
  ASSERT_TRUE(volume->remount());
  const engine::value read = main_window::get_file_time(file);
  ASSERT_TRUE(read.is_array());
  EXPECT_EQ(read.get_array()[0], node(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(read.get_array()[1], node(2002, 7, 8, 9, 10, 11));
  EXPECT_EQ(read.get_array()[2], node(2003, 12, 13, 14, 15, 16));
  EXPECT_EQ(windows_attributes(), hidden);
  EXPECT_EQ(main_window::get_exif_time(file), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"}));
}

// ntfs-3g keeps access times in its own process: reading an entry there leaves its access time
// alone too.
TEST_F(ntfs_volume, reading_and_copying_leave_the_access_time_alone) {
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
