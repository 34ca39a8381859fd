// What a date write leaves of a photo's identity beside its bytes: here the set-user-id and
// set-group-id bits, which the kernel drops from a file that someone without the privilege to
// keep them writes to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "main/photo_dates.h"
#include "photo_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr gid_t nobody = 65534;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A photo of nobody's with set-id bits, given a date by nobody: written with the bits as they
// were wherever the owner may set them again, else refused with the photo as it was. Both ways of
// writing: over the old date in place, and added in a new file.
TEST(photo_set_id_bits, owners_write_keeps_them_or_is_refused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give photos to another user";
  const file_tests::temp_folder temp;
  fs::permissions(temp.path(), fs::perms::all);
  const std::string dated = temp / "dated.jpg", undated = temp / "undated.jpg";
  file_tests::write_bytes(dated, file_tests::minimal_jpeg());
  file_tests::add_exif(dated, {{"Exif.Image.Make", "Cam"}, {"Exif.Photo.DateTimeOriginal", "2019:09:09 09:09:09"}});
  file_tests::write_bytes(undated, file_tests::minimal_jpeg());
  file_tests::add_exif(undated, {{"Exif.Image.Make", "Cam"}});

  const struct {
    const char* what;
    const std::string& fixture;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool written;
  } cases[] = {
      {"in place, set-group-id, group-executable", dated, 02755, nobody, nobody, true},
      {"in place, set-group-id, not group-executable", dated, 02745, nobody, nobody, true},
      {"in place, set-user-id", dated, 04755, nobody, nobody, true},
      {"in place, both bits", dated, 06775, nobody, nobody, true},
      {"in place, set-user-id, group the owner is not in", dated, 04755, nobody, 0, true},
      {"in place, set-group-id, group the owner is not in", dated, 02755, nobody, 0, false},
      {"in place, set-group-id, not group-executable, group the owner is not in", dated, 02745, nobody, 0, false},
      {"in place by someone who is not the owner", dated, 04766, 0, 0, false},
      {"in place, no set-id bits, by someone who is not the owner", dated, 0666, 0, 0, true},
      {"new file, set-group-id", undated, 02755, nobody, nobody, true},
      {"new file, both bits", undated, 06775, nobody, nobody, true},
      {"new file, group the owner is not in", undated, 02755, nobody, 0, false},
  };
  for (const auto& c : cases) {
    const std::string path = temp / "photo.jpg";
    fs::copy_file(c.fixture, path, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::string before = file_tests::read_bytes(path);
    const int answer = file_tests::run_unprivileged([&] { return main_window::write_exif_date(path, "2001:02:03 04:05:06") ? 0 : 1; });
    ASSERT_NE(answer, file_tests::child_cannot_prepare) << c.what;
    EXPECT_EQ(answer == 0, c.written) << c.what;
    EXPECT_EQ(mode_of(path), c.mode) << c.what << std::oct << ": mode " << mode_of(path);
    if (!c.written) EXPECT_TRUE(file_tests::read_bytes(path) == before) << c.what << ": refused, but the file changed";
  }
}

}  // namespace
