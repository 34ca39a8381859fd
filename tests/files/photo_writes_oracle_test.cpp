// Photo date writes held against exiftool, a reader independent of the library the program
// reads and checks with: every tag it reads stays as it was but the date written, and the image
// data keeps every byte. exiftool is a test dependency only (Debian: libimage-exiftool-perl).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "exiftool_views.h"
#include "file_test_support.h"
#include "main/photo_dates.h"

namespace {

namespace fs = std::filesystem;
using file_tests::node;
using file_tests::temp_folder;
using file_tests::exiftool_views;
using file_tests::have_exiftool;

// The sample photos: LTQ_SAMPLE_PHOTOS, else the team's shared folder.
fs::path sample_folder() {
  const char* set = std::getenv("LTQ_SAMPLE_PHOTOS");
  return set && *set ? fs::path(set) : fs::path("/work/shared/photos");
}

std::vector<fs::path> sample_photos() {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(sample_folder())) {
    const std::string ext = item.path().extension().string();
    if (item.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".tiff")) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}


constexpr const char* date_tag = "ExifIFD:DateTimeOriginal";

// The bytes of a JPEG that are picture rather than metadata: every segment but APPn and COM,
// the scan and whatever follows it. A damaged structure counts whole from where it goes astray.
std::string jpeg_picture(const std::string& bytes) {
  std::string picture;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
    const unsigned char kind = static_cast<unsigned char>(bytes[at + 1]);
    if (kind == 0xDA || kind == 0xD9 || kind == 0xFF) break;
    const std::size_t length = static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    const bool metadata = (kind >= 0xE0 && kind <= 0xEF) || kind == 0xFE;
    if (!metadata) picture += bytes.substr(at, 2 + length);
    at += 2 + length;
  }
  return picture + (at < bytes.size() ? bytes.substr(at) : std::string());
}

std::vector<std::uint64_t> numbers_of(const nlohmann::json& value) {
  std::vector<std::uint64_t> numbers;
  if (value.is_number()) numbers.push_back(value.get<std::uint64_t>());
  if (value.is_string()) {
    std::istringstream in(value.get<std::string>());
    for (std::uint64_t n; in >> n;) numbers.push_back(n);
  }
  return numbers;
}

// The strips and tiles of a TIFF where exiftool finds them.
std::string tiff_picture(const std::string& bytes, const nlohmann::json& view) {
  std::string picture;
  for (auto& [key, value] : view.items()) {
    const auto colon = key.find(':');
    const std::string group = key.substr(0, colon), name = key.substr(colon + 1);
    for (const char* kind : {"Strip", "Tile"}) {
      if (name != std::string(kind) + "Offsets") continue;
      const std::string lengths_key = group + ":" + kind + "ByteCounts";
      if (!view.contains(lengths_key)) continue;
      const auto offsets = numbers_of(value), lengths = numbers_of(view.at(lengths_key));
      for (std::size_t i = 0; i < std::min(offsets.size(), lengths.size()); ++i)
        if (offsets[i] < bytes.size()) picture += bytes.substr(offsets[i], lengths[i]);
    }
  }
  return picture;
}

std::string picture_of(const std::string& path, const nlohmann::json& view) {
  const std::string bytes = file_tests::read_bytes(path);
  return path.ends_with(".tiff") ? tiff_picture(bytes, view) : jpeg_picture(bytes);
}

bool has_exif(const nlohmann::json& view) {
  for (auto& [key, value] : view.items())
    if (key.starts_with("IFD0:") || key.starts_with("ExifIFD:")) return true;
  return false;
}

// The entries a new Exif segment holds beside the date, with the size of the photo's frame.
nlohmann::json entries_exif_requires(const nlohmann::json& view) {
  return {{"IFD0:XResolution", 72},
          {"IFD0:YResolution", 72},
          {"IFD0:ResolutionUnit", 2},
          {"IFD0:YCbCrPositioning", 1},
          {"ExifIFD:ExifVersion", "0230"},
          {"ExifIFD:ComponentsConfiguration", "1 2 3 0"},
          {"ExifIFD:FlashpixVersion", "0100"},
          {"ExifIFD:ColorSpace", 1},
          {"ExifIFD:ExifImageWidth", view.value("File:ImageWidth", nlohmann::json())},
          {"ExifIFD:ExifImageHeight", view.value("File:ImageHeight", nlohmann::json())}};
}

// The tags in which `after` differs from `before` with the date set to `date` (none: no date) and
// the file `growth` bytes longer. A photo without Exif holds what EXIF requires once a date was set
// (`exif_added`). Every byte a write adds goes into the head of a multi-picture
// photo's first image: the first image is that much longer, and the others start that much later.
std::vector<std::string> differences(const nlohmann::json& before, const nlohmann::json& after,
                                     const std::optional<std::string>& date, std::int64_t growth, bool exif_added) {
  nlohmann::json expected = before;
  expected.erase(date_tag);
  if (date) expected[date_tag] = *date;
  if (exif_added) expected.update(entries_exif_requires(before));
  for (int n = 1; expected.contains("MPImage" + std::to_string(n) + ":MPImageStart"); ++n) {
    const std::string image = "MPImage" + std::to_string(n) + ":";
    const bool first = expected[image + "MPImageStart"] == 0;
    nlohmann::json& moved = expected[image + (first ? "MPImageLength" : "MPImageStart")];
    if (moved.is_number()) moved = moved.get<std::int64_t>() + growth;
  }
  std::vector<std::string> differ;
  for (auto& [key, value] : expected.items())
    if (!after.contains(key)) differ.push_back(key + " lost (was " + value.dump() + ")");
    else if (after.at(key) != value) differ.push_back(key + ": " + value.dump() + " became " + after.at(key).dump());
  for (auto& [key, value] : after.items())
    if (!expected.contains(key)) differ.push_back(key + " appeared: " + value.dump());
  return differ;
}

engine::value entry_for(const std::string& path, engine::value date) {
  return engine::value(engine::map_entries{{"file_path", path}, {"exif_time_node", std::move(date)}});
}

// Every sample photo through set, set again, removal (the reset of a photo that had none) and
// set once more. Each step answers 0 and exiftool then reads every tag as before but the date,
// or answers -2 and leaves the file byte for byte as it was.
TEST(sample_photos_beside_exiftool, every_step_changes_the_date_and_nothing_else) {
  if (!fs::is_directory(sample_folder())) GTEST_SKIP() << "no sample photos at " << sample_folder();
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed (Debian: libimage-exiftool-perl)";
  const temp_folder temp;
  file_tests::fake_page page;
  struct step {
    const char* name;
    engine::value node;
    std::optional<std::string> date;
  };
  const step steps[] = {{"set", node(2001, 2, 3, 4, 5, 6), "2001:02:03 04:05:06"},
                        {"set again", node(2012, 11, 30, 23, 59, 58), "2012:11:30 23:59:58"},
                        {"remove", engine::value(""), std::nullopt},
                        {"set once more", node(1999, 12, 31, 0, 0, 1), "1999:12:31 00:00:01"}};
  constexpr std::size_t stages = std::size(steps) + 1;

  // Each photo's stages are kept as copies, so that one exiftool run reads them all.
  struct photo_run {
    std::string name;
    std::vector<std::string> stage_files;
    std::vector<engine::value> answers;
  };
  std::vector<photo_run> runs;
  std::vector<std::string> all_files;
  int index = 0;
  testing::internal::CaptureStderr();
  for (const auto& sample : sample_photos()) {
    photo_run run{sample.lexically_relative(sample_folder()).string(), {}, {}};
    const std::string stem = temp / (std::to_string(index++) + "-");
    const std::string ext = sample.extension().string();
    const std::string working = stem + "working" + ext;
    fs::copy_file(sample, working);
    fs::permissions(working, fs::perms(0644));
    const auto keep_stage = [&](std::size_t n) {
      const std::string copy = stem + "stage" + std::to_string(n) + ext;
      fs::copy_file(working, copy);
      run.stage_files.push_back(copy);
      all_files.push_back(copy);
    };
    keep_stage(0);
    for (std::size_t n = 0; n < std::size(steps); ++n) {
      if (!steps[n].date) page.answers["make_exif_timestring"] = engine::value("");
      run.answers.push_back(main_window::set_exif_time(entry_for(working, steps[n].node), page));
      page.answers.erase("make_exif_timestring");
      keep_stage(n + 1);
    }
    fs::remove(working);
    runs.push_back(std::move(run));
  }
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(runs.empty());

  const auto views = exiftool_views(all_files, temp / "exiftool.json");
  ASSERT_EQ(views.size(), all_files.size()) << "exiftool read every copy";
  int written = 0, refused = 0;
  for (const auto& run : runs) {
    const nlohmann::json& original = views.at(run.stage_files[0]);
    std::optional<std::string> date;
    if (original.contains(date_tag)) date = original.at(date_tag).get<std::string>();
    const std::string original_picture = picture_of(run.stage_files[0], original);
    bool exif_added = false;
    for (std::size_t n = 1; n < stages; ++n) {
      const step& s = steps[n - 1];
      const std::string& before = run.stage_files[n - 1];
      const std::string& after = run.stage_files[n];
      const engine::value& answer = run.answers[n - 1];
      if (answer != engine::value(0)) {
        ++refused;
        std::cout << "refused: " << run.name << ", " << s.name << "\n";
        EXPECT_EQ(answer, engine::value(-2)) << run.name << ", " << s.name;
        EXPECT_TRUE(file_tests::read_bytes(before) == file_tests::read_bytes(after))
            << run.name << ", " << s.name << ": refused, but the file changed";
        continue;
      }
      ++written;
      date = s.date;
      exif_added = exif_added || (date && !has_exif(original));
      const nlohmann::json& view = views.at(after);
      const auto growth = static_cast<std::int64_t>(fs::file_size(after)) - static_cast<std::int64_t>(fs::file_size(run.stage_files[0]));
      for (const auto& difference : differences(original, view, date, growth, exif_added))
        ADD_FAILURE() << run.name << ", " << s.name << ": " << difference;
      EXPECT_TRUE(picture_of(after, view) == original_picture) << run.name << ", " << s.name << ": picture changed";
    }
  }
  EXPECT_GT(written, 0);
  std::cout << runs.size() << " photos: " << written << " steps written, " << refused << " refused\n";
}

}  // namespace
