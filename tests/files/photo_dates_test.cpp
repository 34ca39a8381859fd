#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <map>

#include "engine/passport.h"
#include "file_test_support.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"

namespace {

using file_tests::node;
using file_tests::temp_folder;

// Gives a photo fixture EXIF tags through Exiv2 itself.
void add_exif(const std::string& path, const std::map<std::string, std::string>& tags) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  for (const auto& [key, text] : tags) exif[key].setValue(text);
  image->setExifData(exif);
  image->writeMetadata();
}

std::map<std::string, std::string> exif_of(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  std::map<std::string, std::string> tags;
  for (const auto& datum : image->exifData()) tags[datum.key()] = datum.toString();
  return tags;
}

const std::map<std::string, std::string> camera_tags = {
    {"Exif.Image.Make", "Canon"}, {"Exif.Image.Model", "EOS 40D"}, {"Exif.Image.Artist", "Li Hua"}};

class PhotoDates : public ::testing::Test {
 protected:
  std::string photo(const std::string& name, const std::map<std::string, std::string>& tags) {
    const std::string path = temp / name;
    file_tests::write_bytes(path, file_tests::minimal_jpeg());
    if (!tags.empty()) add_exif(path, tags);
    return path;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = temp / name;
    file_tests::write_bytes(path, bytes);
    return path;
  }
  static engine::value entry_for(const std::string& path, engine::value date) {
    return engine::value(engine::map_entries{{"file_path", path}, {"exif_time_node", std::move(date)}});
  }

  temp_folder temp;
  file_tests::fake_page page;
};

std::map<std::string, std::string> with_date(std::string date) {
  auto tags = camera_tags;
  tags["Exif.Photo.DateTimeOriginal"] = std::move(date);
  return tags;
}

// Photos the metadata can be read from: the fourth element and get_exif_time agree.
TEST_F(PhotoDates, ReadablePhotosAnswerTheirDateOrEmpty) {
  const struct {
    const char* what;
    std::string path;
    engine::value fourth;
    engine::value exif_answer;
  } cases[] = {
      {"19-character date", photo("dated.jpg", with_date("2021:03:04 05:06:07")), node(2021, 3, 4, 5, 6, 7),
       engine::value(std::vector<engine::value>{1, "2021:03:04 05:06:07"})},
      {"20-character date", photo("long.jpg", with_date("2021:03:04 05:06:07 ")), engine::value(""),
       engine::value(std::vector<engine::value>{1, "2021:03:04 05:06:07 "})},
      {"blanks for digits", photo("blank.jpg", with_date("    :  :     :  :  ")), node(0, 0, 0, 0, 0, 0),
       engine::value(std::vector<engine::value>{1, "    :  :     :  :  "})},
      {"EXIF without the date", photo("undated.jpg", camera_tags), engine::value(""), engine::value::make_array()},
      {"no EXIF at all", photo("bare.jpg", {}), engine::value(""), engine::value::make_array()},
  };
  for (const auto& c : cases) {
    const engine::value times = main_window::get_file_time(c.path);
    ASSERT_TRUE(times.is_array()) << c.what;
    ASSERT_EQ(times.get_array().size(), 4u) << c.what;
    EXPECT_EQ(times.get_array()[3], c.fourth) << c.what;
    EXPECT_EQ(main_window::get_exif_time(c.path), c.exif_answer) << c.what;
  }
}

// Files the metadata cannot be read from: no fourth element, and [0, Exiv2's code].
TEST_F(PhotoDates, UnreadableFilesHaveNoFourthElement) {
  std::filesystem::create_directory(temp / "album");
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"text file", file("note.txt", "just some words\n")},
      {"damaged JPEG", file("damaged.jpg", file_tests::damaged_jpeg())},
      {"empty file", file("empty.jpg", "")},
      {"PNG, a type left out", file("picture.png", file_tests::minimal_png())},
      {"folder", temp / "album"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    const engine::value times = main_window::get_file_time(c.path);
    ASSERT_TRUE(times.is_array()) << c.what;
    EXPECT_EQ(times.get_array().size(), 3u) << c.what;
    const engine::value answer = main_window::get_exif_time(c.path);
    ASSERT_TRUE(answer.is_array() && answer.get_array().size() == 2) << c.what << ": " << answer.to_text();
    EXPECT_EQ(answer.get_array()[0], engine::value(0)) << c.what;
    const std::string& code = answer.get_array()[1].get_string();
    EXPECT_FALSE(code.empty()) << c.what;
    EXPECT_NE(code.find_first_of("0123456789"), std::string::npos) << c.what;
    EXPECT_EQ(main_window::set_exif_time(entry_for(c.path, node(2020, 1, 1, 0, 0, 0)), page), engine::value(-2)) << c.what;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "Exiv2 stays quiet about damaged files";
}

// A named pipe met in a listed folder has no writer: opening it to look for metadata would wait
// for one for ever, and the window with it. Its times are answered, its metadata is not.
TEST_F(PhotoDates, NamedPipeIsNotWaitedOn) {
  const std::string pipe = temp / "pipe.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const int status = file_tests::run_in_child([&] {
    ::alarm(10);
    const engine::value times = main_window::get_file_time(pipe);
    if (!times.is_array() || times.get_array().size() != 3) return 1;
    const engine::value answer = main_window::get_exif_time(pipe);
    if (!answer.is_array() || answer.get_array().size() != 2 || answer.get_array()[0] != engine::value(0)) return 2;
    if (main_window::set_exif_time(entry_for(pipe, node(2020, 1, 1, 0, 0, 0)), page) != engine::value(-2)) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "-1: the child was stopped while waiting on the pipe";
}

TEST_F(PhotoDates, WritesTheDateAndKeepsOtherTags) {
  const std::string dated = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  const std::string undated = photo("undated.jpg", camera_tags);
  const std::string bare = photo("bare.jpg", {});
  for (const std::string& path : {dated, undated, bare}) {
    const engine::value entry = entry_for(path, node(2020, 1, 1, 8, 5, 9));
    const engine::value before = entry;
    EXPECT_EQ(main_window::set_exif_time(entry, page), engine::value(0)) << path;
    EXPECT_EQ(entry, before);
    EXPECT_EQ(main_window::get_exif_time(path), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"})) << path;
    EXPECT_EQ(main_window::get_file_time(path).get_array().at(3), node(2020, 1, 1, 8, 5, 9)) << path;
  }
  auto tags = exif_of(undated);
  for (const auto& [key, text] : camera_tags) EXPECT_EQ(tags[key], text) << key;
  ASSERT_FALSE(page.calls.empty());
  EXPECT_EQ(page.calls.back().first, "make_exif_timestring");
  EXPECT_EQ(page.calls.back().second, std::vector<engine::value>{node(2020, 1, 1, 8, 5, 9)});
}

// A text that names no moment must not replace the photo's date while success is reported.
TEST_F(PhotoDates, TextsThatNameNoMomentAreNotWritten) {
  const std::string path = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  const std::string original = file_tests::read_bytes(path);
  const struct {
    const char* what;
    engine::value page_answer;
  } cases[] = {
      {"zero date", engine::value("0000:00:00 00:00:00")},
      {"30 February", engine::value("2021:02:30 10:00:00")},
      {"not a date", engine::value("yesterday")},
      {"a number", engine::value(20210304)},
  };
  for (const auto& c : cases) {
    page.answers["make_exif_timestring"] = c.page_answer;
    EXPECT_EQ(main_window::set_exif_time(entry_for(path, ""), page), engine::value(-2)) << c.what;
    EXPECT_EQ(file_tests::read_bytes(path), original) << c.what;
  }
}

// The page answers the empty text for a photo that had no date when it was added: a reset takes
// the date an apply gave it away again, and a photo still without one is not rewritten.
TEST_F(PhotoDates, EmptyTextTakesThePhotoBackToNoDate) {
  const std::string given = photo("given.jpg", with_date("2019:09:09 09:09:09"));
  const std::string undated = photo("undated.jpg", camera_tags);
  const std::string untouched = file_tests::read_bytes(undated);
  page.answers["make_exif_timestring"] = engine::value("");
  for (const std::string& path : {given, undated}) {
    EXPECT_EQ(main_window::set_exif_time(entry_for(path, ""), page), engine::value(0)) << path;
    EXPECT_EQ(main_window::get_exif_time(path), engine::value::make_array()) << path;
  }
  EXPECT_EQ(file_tests::read_bytes(undated), untouched);
  auto tags = exif_of(given);
  for (const auto& [key, text] : camera_tags) EXPECT_EQ(tags[key], text) << key;
  EXPECT_EQ(main_window::set_exif_time(entry_for(temp / "missing.jpg", ""), page), engine::value(-2));
}

TEST_F(PhotoDates, ScriptErrorOfThePageLeavesThePhotoAlone) {
  const std::string path = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  const std::string original = file_tests::read_bytes(path);
  page.failing["make_exif_timestring"] = "make_exif_timestring: node is undefined";
  EXPECT_THROW(main_window::set_exif_time(entry_for(path, node(2020, 1, 1, 0, 0, 0)), page), engine::script_error);
  // Through the binding the error reaches script as an error value with the page's message.
  const engine::value args[] = {entry_for(path, node(2020, 1, 1, 0, 0, 0))};
  const engine::value answer = engine::invoke(main_window::set_exif_time_method(page), args);
  ASSERT_TRUE(answer.is_error());
  EXPECT_EQ(answer.get_error(), "make_exif_timestring: node is undefined");
  EXPECT_EQ(file_tests::read_bytes(path), original);
}

TEST_F(PhotoDates, TextOfTheTagReachesScriptAsUtf8) {
  const std::string path = photo("odd.jpg", with_date("2021:03:04 05:06:\xB0\xB1"));
  const engine::value answer = main_window::get_exif_time(path);
  ASSERT_EQ(answer.get_array().size(), 2u);
  EXPECT_EQ(answer.get_array()[1], engine::value("2021:03:04 05:06:\xEF\xBF\xBD\xEF\xBF\xBD"));
  EXPECT_EQ(main_window::get_file_time(path).get_array().at(3), node(2021, 3, 4, 5, 6, 0));
}

// Every file of the sample photo collection is answered as a readable or an unreadable photo,
// consistently by both read methods, and quietly.
TEST(SamplePhotos, EveryFileIsAnswered) {
  const std::filesystem::path samples = "/work/shared/photos";
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no sample photos at " << samples;
  const temp_folder temp;
  int count = 0, with_fourth = 0;
  testing::internal::CaptureStderr();
  for (const auto& item : std::filesystem::recursive_directory_iterator(samples)) {
    if (!item.is_regular_file()) continue;
    const std::string copy = temp / (std::to_string(count++) + "-" + item.path().filename().string());
    std::filesystem::copy_file(item.path(), copy);
    const engine::value times = main_window::get_file_time(copy);
    ASSERT_TRUE(times.is_array()) << item.path();
    const auto& nodes = times.get_array();
    ASSERT_TRUE(nodes.size() == 3 || nodes.size() == 4) << item.path();
    const engine::value exif = main_window::get_exif_time(copy);
    ASSERT_TRUE(exif.is_array()) << item.path();
    const auto& parts = exif.get_array();
    if (nodes.size() == 3) {
      ASSERT_EQ(parts.size(), 2u) << item.path();
      EXPECT_EQ(parts[0], engine::value(0)) << item.path();
      continue;
    }
    ++with_fourth;
    ASSERT_TRUE(parts.empty() || (parts.size() == 2 && parts[0] == engine::value(1))) << item.path();
    std::string text;
    ASSERT_TRUE(main_window::read_exif_date(copy, text));
    EXPECT_EQ(nodes[3], main_window::exif_string_to_time_node(text)) << item.path();
    EXPECT_EQ(nodes[3].is_map(), text.size() == 19) << item.path();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(with_fourth, 0);
  std::cout << count << " sample files, " << with_fourth << " with readable metadata\n";
}

// The two methods as the page calls them: the path as text, the entry record whole.
TEST_F(PhotoDates, MethodsReadAndWriteTheDateThePageHandsThem) {
  const std::string path = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  const engine::value path_args[] = {engine::value(path)};
  EXPECT_EQ(engine::invoke(main_window::get_exif_time_method(), path_args),
            engine::value(std::vector<engine::value>{1, "2019:09:09 09:09:09"}));
  const engine::value entry_args[] = {engine::value(engine::map_entries{
      {"key", 3}, {"file_path", path}, {"exif_time_node", node(2021, 2, 3, 4, 5, 6)}, {"Exif_code", -1}})};
  EXPECT_EQ(engine::invoke(main_window::set_exif_time_method(page), entry_args), engine::value(0));
  EXPECT_EQ(engine::invoke(main_window::get_exif_time_method(), path_args),
            engine::value(std::vector<engine::value>{1, "2021:02:03 04:05:06"}));
  // A path that is no text reaches the method in its text form: here a file that does not exist.
  const engine::value number_args[] = {engine::value(5)};
  const engine::value unreadable = engine::invoke(main_window::get_exif_time_method(), number_args);
  ASSERT_TRUE(unreadable.is_array());
  EXPECT_EQ(unreadable.get_array().at(0), engine::value(0));
}

}  // namespace
