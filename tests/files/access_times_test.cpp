// Reading an entry (its times, its photo date) and copying it leaves its last-access time as it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>

#include <functional>

#include "file_test_support.h"
#include "main/export_copies.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"
#include "platform/copies.h"

namespace {

constexpr timespec old_access{1000000000, 0};  // 2001
constexpr timespec later_write{1100000000, 0};  // 2004

timespec access_time_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "stat " << path;
  return st.st_atim;
}

// An access time older than the last write: even a relatime mount moves it on the next read.
void age_access_time(const std::string& path) {
  const timespec times[2] = {old_access, later_write};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void read_plainly(const std::string& path) {
  (void)file_tests::read_bytes(path);
}

std::string photo_with_date(const std::string& path) {
  file_tests::write_bytes(path, file_tests::minimal_jpeg());
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Photo.DateTimeOriginal"].setValue("2021:03:04 05:06:07");
  exif["Exif.Image.Make"].setValue("Canon");
  image->setExifData(exif);
  image->writeMetadata();
  return path;
}

// A volume where every read moves the access time (a tmpfs mounted strictatime) when the test may
// mount one; otherwise the system's temporary folder, where the aged access time does the same
// unless that folder is mounted noatime.
class reading_keeps_access_time : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = volume.mounted() ? volume / "" : temp.path().string() + "/";
    const std::string probe = folder + "probe.txt";
    file_tests::write_bytes(probe, "probe");
    age_access_time(probe);
    read_plainly(probe);
    if (access_time_of(probe).tv_sec == old_access.tv_sec)
      GTEST_SKIP() << "reads do not move access times here (" << volume.why_not_mounted() << ")";
  }

  file_tests::scratch_volume volume{file_tests::scratch_volume::kind::tmpfs, "strictatime"};
  file_tests::temp_folder temp;
  std::string folder;
  file_tests::fake_page page;
};

TEST_F(reading_keeps_access_time, reads_and_copies_of_an_entry) {
  const std::string text = folder + "note.txt";
  file_tests::write_bytes(text, std::string(200000, 'x'));
  const std::string photo = photo_with_date(folder + "photo.jpg");
  const std::string export_folder = folder + "export";
  page.answers["get_backup_dir"] = engine::value(export_folder);
  const engine::value photo_entry(engine::map_entries{{"file_path", photo}, {"file_name", "photo.jpg"}});
  const engine::value text_entry(engine::map_entries{{"file_path", text}, {"file_name", "note.txt"}});

  const struct {
    const char* what;
    std::string path;
    std::function<void()> reading;
  } cases[] = {
      {"times of a text file", text, [&] { ASSERT_EQ(main_window::get_file_time(text).get_array().size(), 3u); }},
      {"times and date of a photo", photo,
       [&] { ASSERT_EQ(main_window::get_file_time(photo).get_array().size(), 4u); }},
      {"date of a photo", photo, [&] { ASSERT_EQ(main_window::get_exif_time(photo).get_array().size(), 2u); }},
      {"copy of a text file", text, [&] { ASSERT_EQ(platform::copy_file_to(text, folder + "copy.txt"), 0); }},
      {"copy of a photo into the export folder", photo,
       [&] { ASSERT_EQ(main_window::copy_file(photo_entry, page), engine::value(0)); }},
      {"copy of a text file into the export folder", text,
       [&] { ASSERT_EQ(main_window::copy_file(text_entry, page), engine::value(0)); }},
  };
  for (const auto& c : cases) {
    age_access_time(c.path);
    c.reading();
    EXPECT_EQ(access_time_of(c.path).tv_sec, old_access.tv_sec) << c.what;
  }
  EXPECT_EQ(file_tests::read_bytes(folder + "copy.txt"), file_tests::read_bytes(text));
  EXPECT_EQ(file_tests::read_bytes(export_folder + "/photo.jpg"), file_tests::read_bytes(photo));
}

// Without privileges a process may still keep the access time of its own files.
TEST_F(reading_keeps_access_time, reads_of_the_owners_files_without_privileges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to another user";
  const std::string photo = photo_with_date(folder + "photo.jpg");
  ASSERT_EQ(::chown(photo.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  age_access_time(photo);
  const int answer = file_tests::run_unprivileged([&] {
    if (main_window::get_file_time(photo).get_array().size() != 4) return 1;
    if (platform::copy_file_to(photo, folder + "copy.jpg") != 0) return 2;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(access_time_of(photo).tv_sec, old_access.tv_sec);
}

}  // namespace
