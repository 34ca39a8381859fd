// Writes made durable once per run: the volumes noted by the methods that write in place, their
// one flush, and a flush that the disk fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"
#include "platform/volume_flushes.h"
#include "tests/support/failing_disk.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/minimal_jpeg.h"

namespace {

namespace fs = std::filesystem;
using engine::value;

class temp_root {
 public:
  explicit temp_root(const char* under) {
    std::string pattern = std::string(under) + "/ltq-flush-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~temp_root() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A page that keeps the volumes its methods write in place, as the program's pages do.
class page_keeping_volumes : public file_tests::fake_page {
 public:
  platform::unflushed_volumes* written_volumes() override { return &volumes; }
  platform::unflushed_volumes volumes;
};

value moment(int year, int month, int day) {
  value node = value::make_map();
  for (const auto& [key, v] : std::vector<std::pair<const char*, int>>{
           {"year", year}, {"month", month}, {"day", day}, {"hour", 8}, {"min", 30}, {"sec", 0}})
    node.set(key, value(v));
  return node;
}

value entry_for(const fs::path& path, const value& when) {
  value entry = value::make_map();
  entry.set("file_path", value(path.string()));
  entry.set("write_time_node", when);
  entry.set("access_time_node", when);
  entry.set("exif_time_node", when);
  return entry;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string dated_photo(const fs::path& path) {
  write_file(path, test_support::minimal_jpeg());
  EXPECT_TRUE(main_window::write_exif_date(path.string(), "2019:01:02 03:04:05"));
  return path.string();
}

TEST(written_volumes, each_volume_is_held_once_until_its_flush) {
  const temp_root disk("/var/tmp"), memory("/dev/shm");
  write_file(disk.path() / "a.txt", "a");
  write_file(disk.path() / "b.txt", "b");
  write_file(memory.path() / "c.txt", "c");
  fs::create_directories(disk.path() / "folder");
  const fs::path unreadable = disk.path() / "unreadable.txt";
  write_file(unreadable, "u");
  ::chmod(unreadable.c_str(), 0200);
  struct case_ {
    const char* what;
    std::vector<fs::path> paths;
    std::size_t volumes;
  };
  const std::vector<case_> cases{
      {"two files of one folder", {disk.path() / "a.txt", disk.path() / "b.txt"}, 1},
      {"a folder and a file in it", {disk.path() / "folder", disk.path() / "a.txt"}, 1},
      {"files on two volumes", {disk.path() / "a.txt", memory.path() / "c.txt", disk.path() / "b.txt"}, 2},
      {"a file gone", {disk.path() / "absent.txt"}, 0},
      // Held by its folder where it may not be read (root reads it all the same).
      {"a file that may not be read", {unreadable}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::unflushed_volumes volumes;
    for (const auto& path : c.paths) volumes.note(path.string());
    EXPECT_EQ(volumes.size(), c.volumes);
    EXPECT_EQ(volumes.flush(), 0);
    EXPECT_TRUE(volumes.empty());
  }
}

// A date changed in place waits for the page's flush; a photo that must be replaced by a new file
// (its date added) flushes that file before the rename itself, as does a page that keeps no
// volumes. Times are noted for the page's flush too. Every write is there to read at once.
TEST(written_volumes, in_place_writes_wait_for_the_pages_flush_and_replacements_do_not) {
  const temp_root disk("/var/tmp");
  struct case_ {
    const char* what;
    bool dated;                 // the photo has a date to write over, else one is added
    bool page_keeps_volumes;
    std::size_t noted_by_date;  // volumes noted by the date's write
  };
  const std::vector<case_> cases{
      {"date written over", true, true, 1},
      {"date added: a new file", false, true, 0},
      {"date written over, for a page without volumes", true, false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path photo = disk.path() / ("photo" + std::to_string(n++) + ".jpg");
    if (c.dated) dated_photo(photo);
    else write_file(photo, test_support::minimal_jpeg());
    page_keeping_volumes keeping;
    file_tests::fake_page plain;
    engine::page_caller& page = c.page_keeps_volumes ? static_cast<engine::page_caller&>(keeping) : plain;
    const value entry = entry_for(photo, moment(2021, 6, 15));
    EXPECT_EQ(main_window::set_exif_time(entry, page), value(0));
    EXPECT_EQ(keeping.volumes.size(), c.noted_by_date);
    std::string date;
    EXPECT_TRUE(main_window::read_exif_date(photo.string(), date));
    EXPECT_EQ(date, "2021:06:15 08:30:00");
    EXPECT_EQ(main_window::change_file_time(entry, page.written_volumes()), value(0));
    EXPECT_EQ(keeping.volumes.size(), c.page_keeps_volumes ? 1u : 0u);
    EXPECT_EQ(keeping.volumes.flush(), 0);
  }
}

// A volume served through FUSE hears nothing of a syncfs, only of a flush of a file: there each
// write flushes its own file and none is left for the page's flush.
TEST(written_volumes, writes_through_fuse_drivers_flush_their_own_files) {
  const temp_root root("/tmp");
  using kind = test_support::fuse_volume::kind;
  for (const auto& [type, name] : std::vector<std::pair<kind, const char*>>{
           {kind::ntfs, "ntfs"}, {kind::fat, "fat"}, {kind::exfat, "exfat"}}) {
    SCOPED_TRACE(name);
    const fs::path mount_point = root.path() / name;
    test_support::fuse_volume volume(type, root.path() / (std::string(name) + ".img"), mount_point);
    if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
    const fs::path photo = dated_photo(mount_point / "photo.jpg");
    page_keeping_volumes page;
    const value entry = entry_for(photo, moment(2021, 6, 15));
    EXPECT_EQ(main_window::set_exif_time(entry, page), value(0));
    EXPECT_EQ(main_window::change_file_time(entry, page.written_volumes()), value(0));
    EXPECT_TRUE(page.volumes.empty());
    page.volumes.flush();  // lets go of the volume, should it have been held
    ASSERT_TRUE(volume.remount());
    std::string date;
    EXPECT_TRUE(main_window::read_exif_date(photo.string(), date));
    EXPECT_EQ(date, "2021:06:15 08:30:00");
  }
}

// The disk fails after the writes were made: they read back from memory and answered 0, but the
// flush that should make them durable fails, and says so once.
TEST(written_volumes, a_flush_the_disk_fails_is_reported) {
  const temp_root root("/tmp");
  test_support::failing_disk disk(root.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const fs::path photo = dated_photo(disk.volume() / "photo.jpg");
  disk.fail_writes();
  page_keeping_volumes page;
  const value entry = entry_for(photo, moment(2021, 6, 15));
  ASSERT_EQ(main_window::set_exif_time(entry, page), value(0));
  ASSERT_EQ(main_window::change_file_time(entry, page.written_volumes()), value(0));
  EXPECT_EQ(page.volumes.flush(), EIO);
  EXPECT_TRUE(page.volumes.empty());
}

}  // namespace
