#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <map>
#include <set>

#include "engine/passport.h"
#include "file_test_support.h"
#include "photo_fixtures.h"
#include "main/photo_dates.h"
#include "platform/reading_files.h"
#include "main/time_nodes.h"

namespace {

using file_tests::node;
using file_tests::temp_folder;

using file_tests::add_exif;

std::map<std::string, std::string> exif_of(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  std::map<std::string, std::string> tags;
  for (const auto& datum : image->exifData()) tags[datum.key()] = datum.toString();
  return tags;
}

const std::map<std::string, std::string> camera_tags = {
    {"Exif.Image.Make", "Canon"}, {"Exif.Image.Model", "EOS 40D"}, {"Exif.Image.Artist", "Li Hua"}};

class photo_dates : public ::testing::Test {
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
TEST_F(photo_dates, readable_photos_answer_their_date_or_empty) {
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
TEST_F(photo_dates, unreadable_files_have_no_fourth_element) {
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

// Most files of a folder are read only as far as their first bytes: a file larger than that first
// read is still a photo when the whole of it is, with the same date, and still none when its first
// bytes say none. A TGA image has no signature at its start, only a footer at its very end: a
// large one is answered as a small one is.
TEST_F(photo_dates, answers_do_not_depend_on_how_much_of_the_file_is_read_first) {
  constexpr std::size_t first_read = platform::file_content::head_capacity;
  const std::string dated = file_tests::read_bytes(photo("dated.jpg", with_date("2021:03:04 05:06:07")));
  const auto padded = [](std::string bytes, std::size_t size) {
    bytes.resize(size, '\0');
    return bytes;
  };
  std::string tga_header(18, '\0');
  tga_header[2] = 2;  // uncompressed true colour
  const std::string tga_footer = std::string(8, '\0') + "TRUEVISION-XFILE" + ".\0";
  const auto tga_of_size = [&](std::size_t size) { return padded(tga_header, size - tga_footer.size()) + tga_footer; };
  const engine::value small_tga = main_window::get_file_time(file("small.tga.bin", tga_of_size(4096)));
  ASSERT_TRUE(small_tga.is_array());

  const struct {
    const char* what;
    std::string bytes;
    std::size_t elements;
    engine::value fourth;
  } cases[] = {
      {"photo one byte short of the first read", padded(dated, first_read - 1), 4, node(2021, 3, 4, 5, 6, 7)},
      {"photo of exactly the first read", padded(dated, first_read), 4, node(2021, 3, 4, 5, 6, 7)},
      {"photo one byte longer", padded(dated, first_read + 1), 4, node(2021, 3, 4, 5, 6, 7)},
      {"photo of several times the first read", padded(dated, 5 * first_read + 7), 4, node(2021, 3, 4, 5, 6, 7)},
      {"text of several times the first read", std::string(5 * first_read, 'x'), 3, engine::value()},
      {"TGA known by its footer, beyond the first read", tga_of_size(3 * first_read), small_tga.get_array().size(),
       small_tga.get_array().size() > 3 ? small_tga.get_array()[3] : engine::value()},
  };
  for (const auto& c : cases) {
    const engine::value times = main_window::get_file_time(file("case.bin", c.bytes));
    ASSERT_TRUE(times.is_array()) << c.what;
    ASSERT_EQ(times.get_array().size(), c.elements) << c.what;
    if (c.elements > 3) EXPECT_EQ(times.get_array()[3], c.fourth) << c.what;
  }
}

// Files are told from photos by their first bytes before Exiv2 is asked: the quick look must never
// turn away a file that Exiv2 reads. Each readable type's start, a few bytes of it followed by
// text, or alone; the answer must be what Exiv2 itself makes of the same bytes.
TEST_F(photo_dates, first_bytes_turn_away_nothing_exiv2_reads) {
  const std::string jpeg = file_tests::read_bytes(photo("dated.jpg", with_date("2021:03:04 05:06:07")));
  const std::string starts[] = {
      jpeg.substr(0, 2), std::string("\xFF\x01" "Exiv2", 7), std::string("II*\0\x08\0\0\0", 8),
      std::string("MM\0*\0\0\0\x08", 8), std::string("IIU\0\x08\0\0\0", 8), std::string("IIRO\x08\0\0\0", 8),
      std::string("II\x1a\0\0\0HEAPCCDR", 14), std::string("\0MRM", 4), std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "FUJIFILMCCD-RAW ",
      "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta><?xpacket end='w'?>",
      "\xEF\xBB\xBF<?xml version='1.0'?><x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>", "GIF89a\x01\0\x01\0",
      "8BPS\0\x01", "BM", "PGF", "%!PS-Adobe-3.0 EPSF-3.0\n", "\xC5\xD0\xD3\xC6",
      std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), "plain words", "12345",
  };
  testing::internal::CaptureStderr();
  for (const auto& start : starts) {
    for (const std::string& bytes : {start, start + std::string(200, ' '), jpeg.substr(0, 2) == start ? jpeg : start}) {
      bool exiv2_reads = false;
      try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
        // The types the program reads; Exiv2 knows more (PNG, video), which it leaves out.
        namespace type = Exiv2::ImageType;
        const int readable[] = {type::jpeg, type::exv, type::cr2, type::crw, type::mrw, type::tiff,
                                type::webp, type::raf, type::orf, type::xmp, type::gif, type::psd,
                                type::tga, type::bmp, type::jp2, type::rw2, type::pgf, type::eps};
        exiv2_reads = std::find(std::begin(readable), std::end(readable), image->imageType()) != std::end(readable);
        image->readMetadata();
      } catch (const std::exception&) {
        exiv2_reads = false;
      }
      const engine::value times = main_window::get_file_time(file("probe.bin", bytes));
      ASSERT_TRUE(times.is_array());
      EXPECT_EQ(times.get_array().size(), exiv2_reads ? 4u : 3u) << "a file starting " << testing::PrintToString(start);
    }
  }
  testing::internal::GetCapturedStderr();
}

// A named pipe met in a listed folder has no writer: opening it to look for metadata would wait
// for one for ever, and the window with it. Its times are answered, its metadata is not.
TEST_F(photo_dates, named_pipe_is_not_waited_on) {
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

TEST_F(photo_dates, writes_the_date_and_keeps_other_tags) {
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
TEST_F(photo_dates, texts_that_name_no_moment_are_not_written) {
  const std::string path = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  const std::string original = file_tests::read_bytes(path);
  const struct {
    const char* what;
    engine::value page_answer;
  } cases[] = {
      {"zeros but one", engine::value("0000:00:00 00:00:01")},
      {"blanks but one", engine::value("    :  :     :  : 1")},
      {"blanks without separators", engine::value("                   ")},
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
TEST_F(photo_dates, empty_text_takes_the_photo_back_to_no_date) {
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

TEST_F(photo_dates, script_error_of_the_page_leaves_the_photo_alone) {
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

TEST_F(photo_dates, text_of_the_tag_reaches_script_as_utf8) {
  const std::string path = photo("odd.jpg", with_date("2021:03:04 05:06:\xB0\xB1"));
  const engine::value answer = main_window::get_exif_time(path);
  ASSERT_EQ(answer.get_array().size(), 2u);
  EXPECT_EQ(answer.get_array()[1], engine::value("2021:03:04 05:06:\xEF\xBF\xBD\xEF\xBF\xBD"));
  EXPECT_EQ(main_window::get_file_time(path).get_array().at(3), node(2021, 3, 4, 5, 6, 0));
}

// Every file of the sample photo collection is answered as a readable or an unreadable photo,
// consistently by both read methods, and quietly.
TEST(sample_photos, every_file_is_answered) {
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

// Unknown dates are written as EXIF writes them, so a reset puts back what a photo was loaded with.
TEST_F(photo_dates, unknown_date_texts_are_written_back) {
  for (const std::string unknown : {"0000:00:00 00:00:00", "    :  :     :  :  "}) {
    const std::string path = photo("unknown.jpg", with_date(unknown));
    page.answers["make_exif_timestring"] = engine::value("2020:05:06 07:08:09");
    ASSERT_EQ(main_window::set_exif_time(entry_for(path, ""), page), engine::value(0)) << unknown;
    page.answers["make_exif_timestring"] = engine::value(unknown);
    EXPECT_EQ(main_window::set_exif_time(entry_for(path, ""), page), engine::value(0)) << unknown;
    EXPECT_EQ(main_window::get_exif_time(path), engine::value(std::vector<engine::value>{1, unknown})) << unknown;
  }
}

// What a reader sees of a photo's metadata: every key of each block, and the date.
struct metadata_view {
  bool readable = false;
  std::multiset<std::string> exif, xmp, iptc;
  std::optional<std::string> date;
  bool date_in_20_ascii_bytes = false;
  bool operator==(const metadata_view&) const = default;
};

std::ostream& operator<<(std::ostream& out, const metadata_view& view) {
  out << (view.readable ? "date " + view.date.value_or("(none)") : "unreadable") << ", keys:";
  for (const auto* keys : {&view.exif, &view.xmp, &view.iptc})
    for (const auto& key : *keys) out << " " << key;
  return out;
}

constexpr const char* date_key = "Exif.Photo.DateTimeOriginal";

metadata_view metadata_of(const std::string& path) {
  metadata_view view;
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    view.readable = true;
    for (const auto& datum : image->exifData()) {
      // The Exif directory's pointer appears with the directory when a date is its first entry.
      if (datum.key() == "Exif.Image.ExifTag") continue;
      if (datum.key() != date_key) {
        view.exif.insert(datum.key());
      } else if (!view.date) {
        view.date = datum.toString();
        view.date_in_20_ascii_bytes = datum.typeId() == Exiv2::asciiString && datum.size() == 20;
      }
    }
    for (const auto& datum : image->xmpData()) view.xmp.insert(datum.key());
    for (const auto& datum : image->iptcData()) view.iptc.insert(datum.key());
  } catch (const std::exception&) {
  }
  return view;
}

// The bytes that differ between two versions of a file of the same length all lie within the 19
// that now hold `text`.
::testing::AssertionResult only_the_date_differs(const std::string& before, const std::string& after,
                                                 const std::string& text) {
  if (before.size() != after.size())
    return ::testing::AssertionFailure() << "size " << before.size() << " became " << after.size();
  std::size_t first = std::string::npos, last = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (first == std::string::npos) first = i;
    last = i;
  }
  if (first == std::string::npos) return ::testing::AssertionSuccess();
  if (last - first >= text.size()) return ::testing::AssertionFailure() << "bytes " << first << " to " << last << " differ";
  for (std::size_t start = last + 1 >= text.size() ? last + 1 - text.size() : 0; start <= first; ++start)
    if (after.compare(start, text.size(), text) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bytes " << first << " to " << last << " differ, but not to the date";
}

const std::filesystem::path sample_photos = "/work/shared/photos";

std::vector<std::filesystem::path> sample_photo_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(sample_photos)) {
    const std::string ext = item.path().extension().string();
    if (item.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".tiff")) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

engine::value photo_entry(const std::string& path, engine::value date) {
  return engine::value(engine::map_entries{{"file_path", path}, {"exif_time_node", std::move(date)}});
}

std::string writable_copy(const std::filesystem::path& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(to, std::filesystem::perms(0644));
  return to;
}

// Every sample photo through a date write and, for a photo loaded without a date, the reset: the
// answer is 0 with the new date and every other key still there (and every byte but the date's
// where the photo held its date in 20 bytes), or -2 with the file exactly as it was.
TEST(sample_photos, date_writes_change_nothing_else) {
  if (!std::filesystem::is_directory(sample_photos)) GTEST_SKIP() << "no sample photos at " << sample_photos;
  const std::set<std::string> lost_metadata_before = {"32-lens_data.jpeg", "28-hex_value.jpg", "canon_hdr_NO.jpg",
                                                      "canon_hdr_YES.jpg", "11-tests.jpg"};
  // Exiv2 skips a directory of this one that does not look like one; it has no date to overwrite.
  const std::set<std::string> refused_for_what_exiv2_skips = {"30-type_error.jpg"};
  const temp_folder temp;
  file_tests::fake_page page;
  const std::string text = "2001:02:03 04:05:06";
  int in_place = 0, rewritten = 0, refused = 0, named_seen = 0;
  testing::internal::CaptureStderr();
  for (const auto& sample : sample_photo_files()) {
    const std::string name = sample.filename().string();
    const std::string path = writable_copy(sample, temp / name);
    const std::string original = file_tests::read_bytes(path);
    const metadata_view before = metadata_of(path);

    const engine::value answer = main_window::set_exif_time(photo_entry(path, node(2001, 2, 3, 4, 5, 6)), page);
    const std::string written = file_tests::read_bytes(path);
    if (lost_metadata_before.count(name)) {
      ++named_seen;
      EXPECT_TRUE(before.date_in_20_ascii_bytes) << name;
    }
    if (refused_for_what_exiv2_skips.count(name)) {
      EXPECT_EQ(answer, engine::value(-2)) << name;
    }
    if (before.date_in_20_ascii_bytes) {
      EXPECT_EQ(answer, engine::value(0)) << name;
      EXPECT_TRUE(only_the_date_differs(original, written, text)) << name;
      ++in_place;
    }
    if (answer != engine::value(0)) {
      EXPECT_EQ(answer, engine::value(-2)) << name;
      EXPECT_TRUE(written == original) << name << ": refused, but the file changed";
      ++refused;
      continue;
    }
    metadata_view expected = before;
    expected.date = text;
    expected.date_in_20_ascii_bytes = true;
    // A JPEG without Exif gets a new segment, holding what EXIF requires beside the date.
    if (before.exif.empty() && !sample.extension().string().starts_with(".tif"))
      expected.exif = {"Exif.Image.ResolutionUnit", "Exif.Image.XResolution", "Exif.Image.YCbCrPositioning",
                       "Exif.Image.YResolution", "Exif.Photo.ColorSpace", "Exif.Photo.ComponentsConfiguration",
                       "Exif.Photo.ExifVersion", "Exif.Photo.FlashpixVersion", "Exif.Photo.PixelXDimension",
                       "Exif.Photo.PixelYDimension"};
    EXPECT_EQ(metadata_of(path), expected) << name;
    if (before.date_in_20_ascii_bytes) continue;
    ++rewritten;
    if (before.date) continue;

    // The reset of a photo added without a date takes the date away again.
    page.answers["make_exif_timestring"] = engine::value("");
    const engine::value reset = main_window::set_exif_time(photo_entry(path, ""), page);
    page.answers.erase("make_exif_timestring");
    if (reset == engine::value(0)) {
      metadata_view without_date = expected;
      without_date.date.reset();
      without_date.date_in_20_ascii_bytes = false;
      EXPECT_EQ(metadata_of(path), without_date) << name << " after the reset";
    } else {
      EXPECT_EQ(reset, engine::value(-2)) << name;
      EXPECT_TRUE(file_tests::read_bytes(path) == written) << name << ": reset refused, but the file changed";
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(named_seen, 5);
  EXPECT_GT(rewritten, 0);
  std::cout << in_place << " written in place, " << rewritten << " rewritten, " << refused << " refused\n";
}

// One byte put into the middle of a TIFF shifts everything behind it: the file is no longer what
// its directories say. Neither a date nor its removal may cut it short.
TEST(sample_photos, damaged_tiffs_are_never_cut_short) {
  if (!std::filesystem::is_directory(sample_photos)) GTEST_SKIP() << "no sample photos at " << sample_photos;
  const temp_folder temp;
  file_tests::fake_page page;
  testing::internal::CaptureStderr();
  int tiffs = 0;
  for (const auto& sample : sample_photo_files()) {
    if (sample.extension() != ".tiff") continue;
    ++tiffs;
    std::string bytes = file_tests::read_bytes(sample.string());
    bytes.insert(bytes.size() / 2, 1, '\x5A');
    const std::string path = temp / sample.filename().string();
    file_tests::write_bytes(path, bytes);
    for (const engine::value& date : {node(2001, 2, 3, 4, 5, 6), engine::value("")}) {
      const engine::value answer = main_window::set_exif_time(photo_entry(path, date), page);
      const std::string after = file_tests::read_bytes(path);
      if (answer == engine::value(0)) {
        EXPECT_GE(after.size(), bytes.size()) << path;
      } else {
        EXPECT_TRUE(after == bytes) << path << " changed, answered " << answer.to_text();
      }
      bytes = after;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tiffs, 7);
}

// A copy of a sample photo with some bytes replaced, as a damaged or unusual file has them.
std::string damaged_sample(const temp_folder& temp, const std::string& sample, std::size_t at, const std::string& bytes) {
  std::string content = file_tests::read_bytes((sample_photos / sample).string());
  content.replace(at, bytes.size(), bytes);
  const std::string path = temp / std::filesystem::path(sample).filename().string();
  file_tests::write_bytes(path, content);
  return path;
}

// A date entry whose value points into another entry's value (here CreateDate's): writing the
// date over those bytes would change the other entry too. The date is written, and every other
// entry reads as before.
TEST(sample_photos, date_sharing_its_bytes_with_another_entry_leaves_that_entry_alone) {
  if (!std::filesystem::is_directory(sample_photos)) GTEST_SKIP() << "no sample photos at " << sample_photos;
  const temp_folder temp;
  file_tests::fake_page page;
  // The date entry's value offset, little-endian, made that of CreateDate's value.
  const std::string path = damaged_sample(temp, "jpg/Canon_40D.jpg", 314, std::string("\x68\x02\0\0", 4));
  auto expected = exif_of(path);
  ASSERT_EQ(expected["Exif.Photo.DateTimeDigitized"], "2008:05:30 15:56:01");
  expected["Exif.Photo.DateTimeOriginal"] = "2001:02:03 04:05:06";
  testing::internal::CaptureStderr();
  EXPECT_EQ(main_window::set_exif_time(photo_entry(path, node(2001, 2, 3, 4, 5, 6)), page), engine::value(0));
  auto after = exif_of(path);
  after.erase("Exif.Image.ExifTag");
  expected.erase("Exif.Image.ExifTag");
  EXPECT_EQ(after, expected);
  testing::internal::GetCapturedStderr();
}

// A JPEG whose maker note (a plain directory, as old Nikon cameras write it) holds an entry whose
// value is the date's very bytes. The maker note's entries are its own business, so the walk
// cannot see that; Exiv2 can.
std::string photo_with_maker_note_over_the_date() {
  std::string tiff;
  const auto u16 = [&](std::uint32_t v) { tiff += {static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag); u16(type); u32(count); u32(value);
  };
  constexpr std::uint32_t exif = 8 + 2 + 24 + 4, maker_note = exif + 2 + 24 + 4, make = maker_note + 18,
                          date = make + 6;
  tiff = "II*";
  tiff += '\0';
  u32(8);
  u16(2), entry(0x010F, 2, 6, make), entry(0x8769, 4, 1, exif), u32(0);           // IFD0
  u16(2), entry(0x9003, 2, 20, date), entry(0x927C, 7, 18, maker_note), u32(0);  // Exif
  u16(1), entry(0x0200, 2, 20, date), u32(0);                                     // maker note
  tiff += std::string("NIKON\0", 6) + std::string("2019:09:09 09:09:09\0", 20);
  const std::string data = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = data.size() + 2;
  return "\xFF\xD8" + std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length)} + data +
         file_tests::minimal_jpeg().substr(2);
}

TEST_F(photo_dates, date_shared_with_a_maker_note_entry_is_added_instead) {
  const std::string path = file("nikon.jpg", photo_with_maker_note_over_the_date());
  auto expected = exif_of(path);
  ASSERT_EQ(expected["Exif.Nikon1.0x0200"], "2019:09:09 09:09:09");
  expected["Exif.Photo.DateTimeOriginal"] = "2020:01:01 08:05:09";
  EXPECT_EQ(main_window::set_exif_time(entry_for(path, node(2020, 1, 1, 8, 5, 9)), page), engine::value(0));
  auto after = exif_of(path);
  after.erase("Exif.Image.ExifTag");
  expected.erase("Exif.Image.ExifTag");
  EXPECT_EQ(after, expected);
}

// IFD0 claiming 257 entries: Exiv2 gives up on it and sees no date, while other readers still
// read the date from it. Taking the date away cannot be confirmed, so it is not reported done.
TEST(sample_photos, removal_that_cannot_be_confirmed_is_refused) {
  if (!std::filesystem::is_directory(sample_photos)) GTEST_SKIP() << "no sample photos at " << sample_photos;
  const temp_folder temp;
  file_tests::fake_page page;
  const std::string path = damaged_sample(temp, "jpg/Canon_PowerShot_S40.jpg", 38, "\x01\x01");
  const std::string before = file_tests::read_bytes(path);
  page.answers["make_exif_timestring"] = engine::value("");
  testing::internal::CaptureStderr();
  EXPECT_EQ(main_window::set_exif_time(photo_entry(path, ""), page), engine::value(-2));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(file_tests::read_bytes(path) == before);
}

// Two photos, one whose date can be written in place and one that must be rewritten, in each
// situation that lets no new file be made or no byte be written.
class photo_writes_that_cannot_happen : public photo_dates {
 protected:
  std::string dated() { return photo("dated.jpg", with_date("2019:09:09 09:09:09")); }
  std::string undated() { return photo("undated.jpg", camera_tags); }
};

TEST_F(photo_writes_that_cannot_happen, read_only_file_is_left_as_it_was) {
  for (const std::string& path : {dated(), undated()}) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ::chmod(path.c_str(), 0444);
    const std::string original = file_tests::read_bytes(path);
    const int status = file_tests::run_unprivileged([&] {
      return main_window::set_exif_time(entry_for(path, node(2021, 1, 1, 0, 0, 0)), page) == engine::value(-2) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << path;
    EXPECT_TRUE(file_tests::read_bytes(path) == original) << path;
  }
}

// In a folder that takes no new file only the in-place write can happen.
TEST_F(photo_writes_that_cannot_happen, read_only_folder_takes_only_the_in_place_write) {
  const std::string in_place = dated(), rewrite = undated();
  for (const std::string& path : {in_place, rewrite}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(temp.path().c_str(), 65534, 65534), 0);
  ::chmod(temp.path().c_str(), 0555);
  const std::string in_place_before = file_tests::read_bytes(in_place), rewrite_before = file_tests::read_bytes(rewrite);
  // An access time long past, which any read would move: the refused rewrite must not.
  const timespec long_ago[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, rewrite.c_str(), long_ago, 0), 0);
  const int status = file_tests::run_unprivileged([&] {
    const auto write = [&](const std::string& path) { return main_window::set_exif_time(entry_for(path, node(2021, 1, 1, 0, 0, 0)), page); };
    return (write(in_place) == engine::value(0) ? 0 : 1) | (write(rewrite) == engine::value(-2) ? 0 : 2);
  });
  ::chmod(temp.path().c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(only_the_date_differs(in_place_before, file_tests::read_bytes(in_place), "2021:01:01 00:00:00"));
  struct stat st {};
  ASSERT_EQ(::stat(rewrite.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, long_ago[0].tv_sec) << "access time of the photo left alone";
  EXPECT_TRUE(file_tests::read_bytes(rewrite) == rewrite_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 2) << "no temporary file is left";
}

// A small file system filled to its last byte: writing a date over the old one and taking it away
// change bytes where they are and need no space; adding a date needs a new file, cannot be made,
// and leaves the photo whole.
TEST_F(photo_writes_that_cannot_happen, full_disk_leaves_rewritten_photos_whole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string disk = temp / "disk";
  std::filesystem::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount_at_end{disk};

  const std::string in_place = disk + "/dated.jpg", rewrite = disk + "/undated.jpg", reset = disk + "/given.jpg";
  std::filesystem::copy_file(dated(), in_place);
  std::filesystem::copy_file(undated(), rewrite);
  std::filesystem::copy_file(dated(), reset);
  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  {
    std::ofstream last(disk + "/last", std::ios::binary);
    while (last.put('x')) last.flush();
  }
  const std::string in_place_before = file_tests::read_bytes(in_place), rewrite_before = file_tests::read_bytes(rewrite),
                    reset_before = file_tests::read_bytes(reset);
  EXPECT_EQ(main_window::set_exif_time(entry_for(in_place, node(2021, 1, 1, 0, 0, 0)), page), engine::value(0));
  EXPECT_TRUE(only_the_date_differs(in_place_before, file_tests::read_bytes(in_place), "2021:01:01 00:00:00"));
  EXPECT_EQ(main_window::set_exif_time(entry_for(rewrite, node(2021, 1, 1, 0, 0, 0)), page), engine::value(-2));
  EXPECT_TRUE(file_tests::read_bytes(rewrite) == rewrite_before);
  page.answers["make_exif_timestring"] = engine::value("");
  EXPECT_EQ(main_window::set_exif_time(entry_for(reset, ""), page), engine::value(0));
  EXPECT_EQ(main_window::get_exif_time(reset), engine::value::make_array());
  EXPECT_EQ(file_tests::read_bytes(reset).size(), reset_before.size());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), {}), 5) << "no temporary file is left";
}

// XMP that Exiv2 cannot decode would be dropped by a rewrite through Exiv2. Our own edits leave
// the segment as it is: the date is added, written over and taken away. Where only a rewrite
// could add the date (an Exif segment too full to take it), the photo is left alone.
TEST_F(photo_dates, undecodable_xmp_stops_a_rewrite_but_not_our_edits) {
  const std::string broken_xmp = std::string("\xFF\xE1\x00\x3A", 4) + std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                 "<x:xmpmeta><rdf:RDF><broken";
  ASSERT_EQ(broken_xmp.size(), 0x3Au + 2);
  const auto with_broken_xmp = [&](const std::string& path) {
    std::string bytes = file_tests::read_bytes(path);
    bytes.insert(2, broken_xmp);
    file_tests::write_bytes(path, bytes);
    return path;
  };
  const auto exif_segment_length = [](const std::string& path) {
    const std::string bytes = file_tests::read_bytes(path);
    const std::size_t exif = bytes.find(std::string("Exif\0\0", 6));
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[exif - 2]) << 8 | static_cast<unsigned char>(bytes[exif - 1]));
  };
  // A description that leaves the Exif segment a few bytes short of its largest size, too few for
  // a directory and a date.
  auto full_tags = camera_tags;
  full_tags["Exif.Image.ImageDescription"] = std::string(60000, 'd');
  const std::size_t length = exif_segment_length(photo("measure.jpg", full_tags));
  full_tags["Exif.Image.ImageDescription"] = std::string(60000 + 0xFFFF - 10 - length, 'd');
  const std::string full = with_broken_xmp(photo("full.jpg", full_tags));
  ASSERT_GT(exif_segment_length(full), 0xFFFFu - 40);

  const std::string undated = with_broken_xmp(photo("undated.jpg", camera_tags));
  const std::string dated = with_broken_xmp(photo("dated.jpg", with_date("2019:09:09 09:09:09")));
  const std::string full_before = file_tests::read_bytes(full), dated_before = file_tests::read_bytes(dated);

  EXPECT_EQ(main_window::set_exif_time(entry_for(undated, node(2020, 1, 1, 8, 5, 9)), page), engine::value(0));
  EXPECT_EQ(main_window::get_exif_time(undated), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"}));
  EXPECT_EQ(main_window::set_exif_time(entry_for(dated, node(2020, 1, 1, 8, 5, 9)), page), engine::value(0));
  EXPECT_TRUE(only_the_date_differs(dated_before, file_tests::read_bytes(dated), "2020:01:01 08:05:09"));
  page.answers["make_exif_timestring"] = engine::value("");
  EXPECT_EQ(main_window::set_exif_time(entry_for(dated, ""), page), engine::value(0));
  EXPECT_EQ(main_window::get_exif_time(dated), engine::value::make_array());
  for (const std::string& path : {undated, dated})
    EXPECT_NE(file_tests::read_bytes(path).find(broken_xmp), std::string::npos) << path << ": the XMP segment is kept";

  page.answers.erase("make_exif_timestring");
  EXPECT_EQ(main_window::set_exif_time(entry_for(full, node(2020, 1, 1, 8, 5, 9)), page), engine::value(-2));
  EXPECT_TRUE(file_tests::read_bytes(full) == full_before);
}

// The in-place write must be read back by Exiv2: where it cannot read the photo after the write
// (here a segment after the Exif one runs past the end), the old date's bytes are put back, and
// the file keeps its times too: a refusal leaves no trace.
TEST_F(photo_dates, in_place_write_that_does_not_read_back_is_undone) {
  const std::string path = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  std::string bytes = file_tests::read_bytes(path);
  const std::size_t exif = bytes.find(std::string("Exif\0\0", 6));
  ASSERT_NE(exif, std::string::npos);
  const std::size_t exif_end = exif - 2 + (static_cast<unsigned char>(bytes[exif - 2]) << 8 | static_cast<unsigned char>(bytes[exif - 1]));
  bytes = bytes.substr(0, exif_end) + std::string("\xFF\xE2\x7F\xFF", 4) + "cut short";
  file_tests::write_bytes(path, bytes);
  const timespec long_ago[2] = {{978307200, 123'000'000}, {1009843200, 456'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);

  EXPECT_EQ(main_window::set_exif_time(entry_for(path, node(2020, 1, 1, 8, 5, 9)), page), engine::value(-2));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, long_ago[1].tv_sec) << "last write";
  EXPECT_EQ(st.st_mtim.tv_nsec, long_ago[1].tv_nsec) << "last write";
  EXPECT_EQ(st.st_atim.tv_sec, long_ago[0].tv_sec) << "last access";
  EXPECT_TRUE(file_tests::read_bytes(path) == bytes);
}

// A rewrite replaces the file by a new one: it keeps what users see of the old one, and a link to
// the photo stays a link.
TEST_F(photo_dates, rewrite_keeps_mode_attributes_and_links) {
  const std::string path = photo("undated.jpg", camera_tags);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ::chmod(path.c_str(), 0640);
  const bool attributes = ::setxattr(path.c_str(), "user.album", "summer", 6, 0) == 0;
  const std::string link = temp / "link.jpg";
  std::filesystem::create_symlink(path, link);
  const std::string other_name = temp / "hard.jpg";
  std::filesystem::create_hard_link(path, other_name);
  const std::string original = file_tests::read_bytes(path);

  ASSERT_EQ(main_window::set_exif_time(entry_for(link, node(2020, 1, 1, 8, 5, 9)), page), engine::value(0));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(main_window::get_exif_time(path), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"}));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (as_root) {
    EXPECT_TRUE(st.st_uid == 65534 && st.st_gid == 65534) << st.st_uid << ":" << st.st_gid;
  }
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.album", value, sizeof value), 6);
    EXPECT_STREQ(value, "summer");
  }
  // The other name of the old file keeps the old content.
  EXPECT_TRUE(file_tests::read_bytes(other_name) == original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 3) << "no temporary file is left";
}

// A photo another user may write but whose owner, group or attributes that user cannot give a
// new file: a rewrite would hand the photo over or drop what it carries, so it is refused and the
// photo stays as it was, times included. The in-place write keeps the file itself and goes ahead.
TEST_F(photo_dates, rewrite_that_cannot_keep_owner_group_or_attributes_is_refused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give photos to other users";
  ::chmod(temp.path().c_str(), 0777);
  // A capability set (revision 2, effective, CAP_NET_RAW permitted): only a privileged process
  // may put one on a file.
  const std::uint32_t capability[5] = {0x02000001, 1u << 13, 0, 0, 0};
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool with_capability;
  } cases[] = {
      {"root's photo, writable by all", 0, 0, 0666, false},
      {"the user's photo in a group of root's", 65534, 0, 0664, false},
      {"the user's photo with an attribute only the system may set", 65534, 65534, 0644, true},
  };
  for (const auto& c : cases) {
    const std::string path = photo("undated.jpg", camera_tags);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.with_capability && ::setxattr(path.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
      ADD_FAILURE() << "cannot set a capability here: " << std::strerror(errno);
      continue;
    }
    const timespec long_ago[2] = {{978307200, 0}, {1009843200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    const std::string before = file_tests::read_bytes(path);
    const int answer = file_tests::run_unprivileged([&] {
      return static_cast<int>(main_window::set_exif_time(entry_for(path, node(2020, 1, 1, 8, 5, 9)), page).as_int(-9) + 100);
    });
    EXPECT_EQ(answer, 98) << c.what << ": answers -2";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(file_tests::read_bytes(path) == before) << c.what;
    EXPECT_EQ(st.st_uid, c.owner) << c.what;
    EXPECT_EQ(st.st_gid, c.group) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(st.st_mtim.tv_sec, long_ago[1].tv_sec) << c.what;
    if (c.with_capability) {
      EXPECT_EQ(::getxattr(path.c_str(), "security.capability", nullptr, 0), 20) << c.what;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1) << c.what << ": no temporary file is left";
    std::filesystem::remove(path);
  }
  const std::string dated = photo("dated.jpg", with_date("2019:09:09 09:09:09"));
  ASSERT_EQ(::chmod(dated.c_str(), 0666), 0);
  const int answer = file_tests::run_unprivileged([&] {
    return static_cast<int>(main_window::set_exif_time(entry_for(dated, node(2020, 1, 1, 8, 5, 9)), page).as_int(-9) + 100);
  });
  EXPECT_EQ(answer, 100) << "the date of root's photo written in place";
  struct stat st {};
  ASSERT_EQ(::stat(dated.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(main_window::get_exif_time(dated), engine::value(std::vector<engine::value>{1, "2020:01:01 08:05:09"}));
}

// The two methods as the page calls them: the path as text, the entry record whole.
TEST_F(photo_dates, methods_read_and_write_the_date_the_page_hands_them) {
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
