// Date writes over the life of a photo, held against exiftool: a photo whose date is set and
// taken away again and again stays near its first size, the further images a multi-picture JPEG
// carries stay where its index says they are, and the Exif segment given to a JPEG that had none
// holds what EXIF asks of it.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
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
TEST(photo_date_cycles, size_stays_bounded_and_other_tags_stay) {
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
    const std::string first_set = temp / (f.name + ".first" + fs::path(f.path).extension().string());
    for (int n = 0; n < f.cycles && all_written; ++n) {
      last_date = date_of_cycle(n);
      all_written = main_window::write_exif_date(f.path, last_date);
      if (n == 0) fs::copy_file(f.path, first_set);
      all_written = all_written && main_window::remove_exif_date(f.path);
      EXPECT_TRUE(all_written) << f.name << ": cycle " << n;
      largest = std::max(largest, fs::file_size(f.path));
    }
    EXPECT_TRUE(main_window::write_exif_date(f.path, last_date)) << f.name;
    largest = std::max(largest, fs::file_size(f.path));
    EXPECT_LE(largest, first_size + 4096) << f.name << ": grew from " << first_size;

    // A photo without Exif gains the entries EXIF requires with its first date; all else stays.
    const auto views = file_tests::exiftool_views({original, first_set, f.path}, temp / "view.json");
    ASSERT_EQ(views.size(), 3u) << f.name;
    for (auto& [tag, value] : views.at(original).items())
      if (tag != date_tag) EXPECT_EQ(views.at(first_set).value(tag, nlohmann::json()), value) << f.name << ": " << tag;
    nlohmann::json expected = views.at(first_set);
    expected[date_tag] = last_date;
    EXPECT_EQ(views.at(f.path), expected) << f.name;
  }
}

// A two-image JPEG as a camera's multi-picture photo holds it: the first image with an Exif
// segment (IFD0: Make; Exif directory: ColorSpace, no date) and an MPF segment, in the order asked
// for, whose index lists the first image (offset 0) and the second, which follows the first's end.
struct multi_picture_photo {
  std::string first, second, bytes;
  std::size_t header = 0;  // where the offsets of the index count from

  static std::string segment(unsigned char kind, const std::string& data) {
    const std::size_t length = data.size() + 2;
    return std::string{'\xFF', static_cast<char>(kind), static_cast<char>(length >> 8), static_cast<char>(length)} + data;
  }
  static std::string le(std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  }
  static std::string be(std::uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
  }
  static std::string exif_segment() {
    std::string tiff = std::string("II*\0", 4) + le(8, 4) + le(2, 2);
    tiff += le(0x010F, 2) + le(2, 2) + le(4, 4) + std::string("Cam\0", 4);
    tiff += le(0x8769, 2) + le(4, 2) + le(1, 4) + le(38, 4) + le(0, 4);
    tiff += le(1, 2) + le(0xA001, 2) + le(3, 2) + le(1, 4) + le(1, 4) + le(0, 4);
    return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
  }
  // The index, with the second image's entry as given (offset from the header, size).
  static std::string mpf_segment(std::uint32_t first_size, std::uint32_t second_offset, std::uint32_t second_size) {
    std::string index = std::string("MM\0*", 4) + be(8, 4) + be(3, 2);
    index += be(0xB000, 2) + be(7, 2) + be(4, 4) + "0100";
    index += be(0xB001, 2) + be(4, 2) + be(1, 4) + be(2, 4);
    index += be(0xB002, 2) + be(7, 2) + be(32, 4) + be(50, 4) + be(0, 4);
    index += be(0x20030000, 4) + be(first_size, 4) + be(0, 4) + be(0, 4);
    index += be(0x00020001, 4) + be(second_size, 4) + be(second_offset, 4) + be(0, 4);
    return segment(0xE2, std::string("MPF\0", 4) + index);
  }

  explicit multi_picture_photo(bool mpf_first) {
    const std::string rest = file_tests::minimal_jpeg().substr(2);
    second = "\xFF\xD8" + segment(0xFE, "second image") + rest;
    const auto first_with = [&](const std::string& mpf) {
      return "\xFF\xD8" + (mpf_first ? mpf + exif_segment() : exif_segment() + mpf) + rest;
    };
    first = first_with(mpf_segment(0, 0, 0));
    header = first.find(std::string("MPF\0", 4)) + 4;
    first = first_with(mpf_segment(static_cast<std::uint32_t>(first.size()), static_cast<std::uint32_t>(first.size() - header),
                                   static_cast<std::uint32_t>(second.size())));
    bytes = first + second;
  }
};

std::string extracted_second_image(const std::string& path, const std::string& scratch) {
  return file_tests::output_of({"exiftool", "-b", "-MPImage2", path}, scratch).value_or("(exiftool failed)");
}

// A date added to a multi-picture photo, the Exif segment standing before or after the index:
// exiftool finds the second image whole where the index now says, the first image longer by
// what was added, and every other tag as it was.
TEST(multi_picture_photos, date_added_keeps_the_further_images) {
  if (!file_tests::have_exiftool()) GTEST_SKIP() << "exiftool is not installed (Debian: libimage-exiftool-perl)";
  const temp_folder temp;
  for (const bool mpf_first : {true, false}) {
    const std::string what = mpf_first ? "index before the Exif segment" : "Exif segment before the index";
    const multi_picture_photo photo(mpf_first);
    const std::string path = temp / "photo.jpg", original = temp / "original.jpg";
    file_tests::write_bytes(path, photo.bytes);
    file_tests::write_bytes(original, photo.bytes);
    ASSERT_EQ(extracted_second_image(original, temp / "second"), photo.second) << what;

    ASSERT_TRUE(main_window::write_exif_date(path, "2001:02:03 04:05:06")) << what;
    const auto growth = static_cast<std::int64_t>(fs::file_size(path)) - static_cast<std::int64_t>(photo.bytes.size());
    EXPECT_GT(growth, 0) << what;
    EXPECT_EQ(extracted_second_image(path, temp / "second"), photo.second) << what;
    const auto views = file_tests::exiftool_views({original, path}, temp / "view.json");
    ASSERT_EQ(views.size(), 2u) << what;
    nlohmann::json expected = views.at(original);
    expected[date_tag] = "2001:02:03 04:05:06";
    expected["MPImage1:MPImageLength"] = expected["MPImage1:MPImageLength"].get<std::int64_t>() + growth;
    expected["MPImage2:MPImageStart"] = expected["MPImage2:MPImageStart"].get<std::int64_t>() + growth;
    EXPECT_EQ(views.at(path), expected) << what;
  }
}

// Where the index cannot be kept true, the date is not written and the photo stays as it was.
TEST(multi_picture_photos, index_that_cannot_be_kept_true_refuses_the_write) {
  const temp_folder temp;
  const multi_picture_photo photo(true);
  const std::size_t entries = photo.header + 50, exif_at = photo.bytes.find("\xFF\xE1");
  const struct {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"second image over the Exif segment", entries + 16 + 8,
       multi_picture_photo::be(static_cast<std::uint32_t>(exif_at - photo.header), 4)},
      {"first image ending before the Exif segment", entries + 4, multi_picture_photo::be(4, 4)},
      {"index entries beyond the segment", photo.header + 8 + 2 + 24 + 8, multi_picture_photo::be(4000, 4)},
  };
  for (const auto& c : cases) {
    const std::string bytes = std::string(photo.bytes).replace(c.at, c.bytes.size(), c.bytes);
    const std::string path = temp / "photo.jpg";
    file_tests::write_bytes(path, bytes);
    EXPECT_FALSE(main_window::write_exif_date(path, "2001:02:03 04:05:06")) << c.what;
    EXPECT_TRUE(file_tests::read_bytes(path) == bytes) << c.what;
  }
}

// exiftool's warnings when it checks a photo against what EXIF requires.
std::set<std::string> validation_warnings(const std::string& path, const std::string& scratch) {
  const auto printed = file_tests::output_of({"exiftool", "-a", "-s", "-s", "-s", "-validate", "-warning", path}, scratch);
  std::set<std::string> warnings;
  if (!printed) return {"(exiftool failed)"};
  std::istringstream lines(*printed);
  std::string line;
  std::getline(lines, line);  // the count, or OK
  while (std::getline(lines, line)) warnings.insert(line);
  return warnings;
}

// A JPEG without an Exif segment gets one that holds what EXIF requires, the image size taken from
// its frame header: exiftool's check of the photo finds nothing it did not find before, and reads
// the date and the size the frame has.
TEST(new_exif_segment, holds_what_exif_requires) {
  if (!file_tests::have_exiftool()) GTEST_SKIP() << "exiftool is not installed (Debian: libimage-exiftool-perl)";
  const temp_folder temp;
  struct photo {
    std::string what, path;
    int width, height;  // as the frame header gives them
  };
  std::vector<photo> photos = {{"the smallest JPEG", small_photo(temp, "bare.jpg", {}), 1, 1}};
  if (fs::is_directory(samples)) {
    const std::string stripped = copy_of_sample(temp, "jpg/Canon_40D.jpg", "stripped.jpg");
    ASSERT_TRUE(file_tests::output_of({"exiftool", "-q", "-overwrite_original", "-exif:all=", stripped}, temp / "out"));
    photos.push_back({"Canon 40D stripped of its Exif", stripped, 100, 68});
  }
  for (const auto& p : photos) {
    const auto warnings_before = validation_warnings(p.path, temp / "before");
    ASSERT_TRUE(main_window::write_exif_date(p.path, "2001:02:03 04:05:06")) << p.what;
    for (const auto& warning : validation_warnings(p.path, temp / "after"))
      EXPECT_TRUE(warnings_before.contains(warning)) << p.what << ": " << warning;
    const auto views = file_tests::exiftool_views({p.path}, temp / "view.json");
    ASSERT_EQ(views.size(), 1u) << p.what;
    const nlohmann::json& view = views.begin()->second;
    EXPECT_EQ(view.value(date_tag, nlohmann::json()), "2001:02:03 04:05:06") << p.what;
    EXPECT_EQ(view.value("ExifIFD:ExifImageWidth", nlohmann::json()), p.width) << p.what;
    EXPECT_EQ(view.value("ExifIFD:ExifImageHeight", nlohmann::json()), p.height) << p.what;
  }
}

}  // namespace
