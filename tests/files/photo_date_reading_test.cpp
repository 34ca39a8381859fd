// The capture date as the program reads it (from the first bytes of a JPEG where they answer for
// it) held against Exiv2 reading the whole file, on the sample photos and on damaged copies of
// them: the same date, the same absence of one, or the same error.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "main/photo_dates.h"

namespace {

namespace fs = std::filesystem;

const fs::path samples = "/work/shared/photos";

// [1, date], [] or [0, Exiv2's error code], as Exiv2 reads the whole file.
engine::value exiv2_answer(const std::string& path) {
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const auto& exif = image->exifData();
    const auto found = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    if (found == exif.end() || found->count() == 0) return engine::value::make_array();
    return engine::value(std::vector<engine::value>{1, found->toString()});
  } catch (const Exiv2::Error& error) {
    return engine::value(std::vector<engine::value>{0, std::to_string(static_cast<int>(error.code()))});
  } catch (const std::exception&) {
    return engine::value("(another exception)");
  }
}

bool is_ascii(const engine::value& answer) {
  if (!answer.is_array() || answer.get_array().size() != 2 || !answer.get_array()[1].is_string()) return true;
  for (const unsigned char c : answer.get_array()[1].get_string())
    if (c >= 0x80) return false;
  return true;
}

// Each JPEG sample whole, cut short at places in and around its head, and with bytes of its head
// overwritten (its Exif segment above all): get_exif_time answers as Exiv2 does.
TEST(photo_date_reading, first_bytes_answer_as_exiv2_reads_the_whole_file) {
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample photos at " << samples;
  const file_tests::temp_folder temp;
  testing::internal::CaptureStderr();
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  int compared = 0;
  for (const auto& item : fs::recursive_directory_iterator(samples)) {
    if (!item.is_regular_file()) continue;
    const std::string bytes = file_tests::read_bytes(item.path().string());
    if (!bytes.starts_with("\xFF\xD8")) continue;
    std::vector<std::pair<std::string, std::string>> variants = {{"whole", bytes}};
    for (const std::size_t cut : {std::size_t{4}, std::size_t{30}, std::size_t{200}, std::size_t{2000}, std::size_t{12000},
                                  std::size_t{40000}, std::size_t{65536}, std::size_t{70000}})
      if (cut < bytes.size()) variants.emplace_back("cut at " + std::to_string(cut), bytes.substr(0, cut));
    for (std::size_t at = 2; at < std::min<std::size_t>(bytes.size(), 3000); at += 97)
      for (const char value : {'\x00', '\xFF', '\x7F'})
        variants.emplace_back("byte " + std::to_string(at) + " = " + std::to_string(static_cast<int>(value)),
                              std::string(bytes).replace(at, 1, 1, value));
    for (const auto& [what, content] : variants) {
      const std::string path = temp / "photo.jpg";
      file_tests::write_bytes(path, content);
      const engine::value expected = exiv2_answer(path);
      if (!is_ascii(expected)) continue;
      ++compared;
      EXPECT_EQ(main_window::get_exif_time(path), expected) << item.path() << ", " << what;
      std::string text = "unchanged";
      const bool read = main_window::read_exif_date(path, text);
      if (expected.is_array() && expected.get_array().size() == 2 && expected.get_array()[0] == engine::value(1))
        EXPECT_TRUE(read && text == expected.get_array()[1].get_string()) << item.path() << ", " << what;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(compared, 1000);
  std::cout << compared << " photos compared\n";
}

}  // namespace
