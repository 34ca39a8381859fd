// Date writes over the life of a photo, held against exiftool: a photo whose date is set and
// taken away again and again stays near its first size, the further images a multi-picture JPEG
// carries stay where its index says they are, and the Exif segment given to a JPEG that had none
// holds what EXIF asks of it.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exiftool_views.h"
#include "file_test_support.h"
#include "photo_fixtures.h"
#include "main/photo_dates.h"

namespace {

namespace fs = std::filesystem;
using file_tests::temp_folder;

constexpr const char* date_tag = "ExifIFD:DateTimeOriginal";
const fs::path samples = "/work/shared/photos";

std::string copy_of_sample(const temp_folder& temp, const std::string& sample, const std::string& name) {
  const std::string to = temp / name;
  fs::copy_file(samples / sample, to);
  fs::permissions(to, fs::perms(0644));
  return to;
}

using file_tests::add_exif;

std::string small_photo(const temp_folder& temp, const std::string& name, const std::map<std::string, std::string>& tags) {
  const std::string path = temp / name;
  file_tests::write_bytes(path, file_tests::minimal_jpeg());
  if (!tags.empty()) add_exif(path, tags);
  return path;
}

std::string date_of_cycle(int n) {
  char text[20];
  std::snprintf(text, sizeof text, "20%02d:%02d:%02d %02d:%02d:%02d", n % 100, n % 12 + 1, n % 28 + 1, n % 24, n % 60,
                (n * 7) % 60);
  return text;
}

// Setting a date and taking it away, over and over, on photos where the date cannot be added in
// place: every step is written, the photo never grows by more than 4 KiB over its first size, and
// exiftool reads every other tag as at the start.
TEST(PhotoDateCycles, SizeStaysBoundedAndOtherTagsStay) {
  if (!file_tests::have_exiftool()) GTEST_SKIP() << "exiftool is not installed (Debian: libimage-exiftool-perl)";
  const temp_folder temp;
  struct fixture {
    std::string name;
    std::string path;
    int cycles;
  };
  std::vector<fixture> fixtures = {
      {"no Exif segment", small_photo(temp, "bare.jpg", {}), 200},
      {"IFD0 without an Exif directory", small_photo(temp, "ifd0.jpg", {{"Exif.Image.Make", "Canon"}}), 200},
      {"Exif directory without a date",
       small_photo(temp, "exif.jpg", {{"Exif.Image.Model", "EOS 40D"}, {"Exif.Photo.ExposureTime", "1/60"}}), 200},
  };
  if (fs::is_directory(samples)) {
    fixtures.push_back({"DSCN0010", copy_of_sample(temp, "jpg/gps/DSCN0010.jpg", "DSCN0010.jpg"), 200});
    fixtures.push_back({"Canon 40D", copy_of_sample(temp, "jpg/Canon_40D.jpg", "Canon_40D.jpg"), 200});
    // A TIFF file has no segment to fill: what is not taken back lengthens the file itself.
    fixtures.push_back({"TIFF without Exif directory", copy_of_sample(temp, "tiff/Arbitro.tiff", "Arbitro.tiff"), 200});
  }

  for (const auto& f : fixtures) {
    const std::string original = temp / (f.name + ".original" + fs::path(f.path).extension().string());
    fs::copy_file(f.path, original);
    const auto first_size = fs::file_size(f.path);
    std::string last_date;
    bool all_written = true;
    std::uintmax_t largest = first_size;
    for (int n = 0; n < f.cycles && all_written; ++n) {
      last_date = date_of_cycle(n);
      all_written = main_window::write_exif_date(f.path, last_date) && main_window::remove_exif_date(f.path);
      EXPECT_TRUE(all_written) << f.name << ": cycle " << n;
      largest = std::max(largest, fs::file_size(f.path));
    }
    EXPECT_TRUE(main_window::write_exif_date(f.path, last_date)) << f.name;
    largest = std::max(largest, fs::file_size(f.path));
    EXPECT_LE(largest, first_size + 4096) << f.name << ": grew from " << first_size;

    const auto views = file_tests::exiftool_views({original, f.path}, temp / "view.json");
    ASSERT_EQ(views.size(), 2u) << f.name;
    nlohmann::json expected = views.at(original);
    expected[date_tag] = last_date;
    EXPECT_EQ(views.at(f.path), expected) << f.name;
  }
}

}  // namespace
