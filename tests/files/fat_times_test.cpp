// Times on the FAT family, through the FUSE drivers (fusefat, exfat-fuse), which answer with what
// they were given until the volume is mounted again: every read here follows a remount.
#include <gtest/gtest.h>

#include <memory>

#include "file_test_support.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"
#include "tests/support/fuse_volume.h"

namespace {

using file_tests::node;
using test_support::fuse_volume;

engine::value entry_for(const std::string& path, engine::value access, engine::value write) {
  return engine::value(engine::map_entries{{"file_path", path},
                                           {"create_time_node", node(0, 0, 0, 0, 0, 0)},
                                           {"access_time_node", std::move(access)},
                                           {"write_time_node", std::move(write)}});
}

class fat_volume : public ::testing::TestWithParam<fuse_volume::kind> {
 protected:
  void SetUp() override {
    // The driver takes the zone it starts in; both read FAT's calendar times the same way.
    file_tests::use_time_zone("UTC0");
    volume = std::make_unique<fuse_volume>(GetParam(), temp / "volume.img", mount_point);
    if (!volume->mounted()) GTEST_SKIP() << volume->why_not();
  }
  engine::value times_after_remount(const std::string& path) {
    if (!volume->remount()) ADD_FAILURE() << "cannot mount the volume again";
    return main_window::get_file_time(path);
  }

  file_tests::temp_folder temp;
  std::string mount_point = temp / "fat";
  std::unique_ptr<fuse_volume> volume;
};

// FAT keeps 1980 to 2107, the last write to 2 s (exFAT finer). What it cannot keep is refused
// with 87 and the file keeps its times; what it can is stored, rounded down to its step.
TEST_P(fat_volume, times_outside_its_years_are_refused_and_the_rest_outlast_the_mount) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, "bytes");
  const engine::value before = node(2000, 1, 1, 0, 0, 0);
  const struct {
    engine::value asked;
    int answer;
    engine::value stored_or_one_second_earlier;
  } cases[] = {
      {node(1979, 12, 31, 23, 59, 58), 87, {}},
      {node(1970, 1, 1, 0, 0, 0), 87, {}},
      {node(2108, 1, 1, 0, 0, 0), 87, {}},
      {node(2500, 6, 1, 12, 0, 0), 87, {}},
      {node(1980, 1, 1, 0, 0, 0), 0, node(1980, 1, 1, 0, 0, 0)},
      {node(2107, 12, 31, 23, 59, 58), 0, node(2107, 12, 31, 23, 59, 58)},
      {node(2020, 5, 6, 7, 8, 10), 0, node(2020, 5, 6, 7, 8, 10)},
      {node(2020, 5, 6, 7, 8, 9), 0, node(2020, 5, 6, 7, 8, 9)},
  };
  for (const auto& c : cases) {
    const std::string what = c.asked.to_text();
    ASSERT_EQ(main_window::change_file_time(entry_for(file, before, before)), engine::value(0)) << what;
    EXPECT_EQ(main_window::change_file_time(entry_for(file, c.asked, c.asked)).as_int(-1), c.answer) << what;
    const engine::value read = times_after_remount(file);
    ASSERT_TRUE(read.is_array()) << what;
    if (c.answer != 0) {
      EXPECT_EQ(read.get_array()[2], before) << what;
      EXPECT_EQ(read.get_array()[1], before) << what;
      continue;
    }
    engine::value earlier = c.stored_or_one_second_earlier;
    earlier.set("sec", engine::read_int(earlier, "sec") - 1);
    for (const std::size_t slot : {1, 2})
      EXPECT_TRUE(read.get_array()[slot] == c.stored_or_one_second_earlier || read.get_array()[slot] == earlier)
          << what << " slot " << slot << " read " << read.get_array()[slot].to_text();
  }
}

// A change of the last write alone (the access node holding no value) is stored too: the drivers
// drop a change that leaves one time out.
TEST_P(fat_volume, the_last_write_alone_is_stored) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, "bytes");
  EXPECT_EQ(main_window::change_file_time(entry_for(file, node(0, 0, 0, 0, 0, 0), node(2011, 3, 4, 5, 6, 8))),
            engine::value(0));
  const engine::value read = times_after_remount(file);
  ASSERT_TRUE(read.is_array());
  EXPECT_EQ(read.get_array()[2], node(2011, 3, 4, 5, 6, 8));
}

// The last access and the last write asked apart, as the page mostly asks them, are stored too.
// fusefat keeps the access date on the volume but shows the last write in its place, so there
// only exFAT's access time can be read back.
TEST_P(fat_volume, access_and_write_asked_apart_are_stored) {
  const std::string file = mount_point + "/photo.jpg";
  file_tests::write_bytes(file, "bytes");
  const struct {
    engine::value access, write;
  } cases[] = {
      {node(2021, 8, 9, 10, 11, 12), node(2019, 1, 2, 3, 4, 6)},   // access years after the write
      {node(2003, 4, 5, 0, 0, 0), node(2015, 6, 7, 20, 30, 40)},   // access before the write
      {node(2022, 2, 2, 23, 59, 58), node(2022, 2, 2, 0, 0, 2)},   // the same day
  };
  for (const auto& c : cases) {
    const std::string what = c.access.to_text() + " / " + c.write.to_text();
    EXPECT_EQ(main_window::change_file_time(entry_for(file, c.access, c.write)), engine::value(0)) << what;
    const engine::value read = times_after_remount(file);
    ASSERT_TRUE(read.is_array()) << what;
    EXPECT_EQ(read.get_array()[2], c.write) << what;
    if (GetParam() == fuse_volume::kind::exfat) {
      EXPECT_EQ(read.get_array()[1], c.access) << what;
    }
  }
}

// These volumes make no file without a name: a rewrite goes through a named temporary file,
// which must be gone when it answers.
TEST_P(fat_volume, photo_rewrite_leaves_no_temporary_file) {
  const std::string file = mount_point + "/undated.jpg";
  file_tests::write_bytes(file, file_tests::minimal_jpeg());
  file_tests::fake_page page;
  const engine::value entry(engine::map_entries{{"file_path", file}, {"exif_time_node", node(2020, 1, 1, 8, 5, 9)}});
  ASSERT_EQ(main_window::set_exif_time(entry, page), engine::value(0));
  ASSERT_TRUE(volume->remount());
  EXPECT_EQ(main_window::get_exif_time(file), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mount_point), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(ThroughFuse, fat_volume, ::testing::Values(fuse_volume::kind::fat, fuse_volume::kind::exfat),
                         [](const auto& info) { return info.param == fuse_volume::kind::fat ? "Fat" : "ExFat"; });

}  // namespace
