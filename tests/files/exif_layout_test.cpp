#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>

#include "file_test_support.h"
#include "main/exif_layout.h"
#include "platform/open_file.h"

namespace {

using exif_layout::value_bytes;

// A small TIFF structure in either byte order:
//   0  header, IFD0 at 8
//   8  IFD0: Make (inline "Cam"), Exif pointer to 38; next IFD 0
//  38  Exif IFD: DateTimeOriginal (ASCII 20 at 68), DateTimeDigitized (ASCII 20 at 88); next 0
//  68  "2019:09:09 09:09:09\0", then "2018:08:08 08:08:08\0"
struct tiff_fixture {
  static constexpr std::size_t pointer_entry = 22;
  static constexpr std::size_t exif_ifd = 38;
  static constexpr std::size_t date_entry = 40;
  static constexpr std::size_t digitized_entry = 52;
  static constexpr std::size_t date_value = 68;

  bool big_endian;
  std::string bytes;

  explicit tiff_fixture(bool big) : big_endian(big) {
    bytes = big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    put32(8);
    put16(2);
    entry(0x010F, 2, 4, 0);
    bytes.replace(bytes.size() - 4, 4, std::string("Cam\0", 4));
    entry(0x8769, 4, 1, exif_ifd);
    put32(0);
    put16(2);
    entry(0x9003, 2, 20, date_value);
    entry(0x9004, 2, 20, date_value + 20);
    put32(0);
    bytes += std::string("2019:09:09 09:09:09\0", 20) + std::string("2018:08:08 08:08:08\0", 20);
  }

  void put16(std::uint32_t v) { bytes += big_endian ? bytes16(v >> 8, v) : bytes16(v, v >> 8); }
  void put32(std::uint32_t v) {
    bytes += big_endian ? bytes32(v >> 24, v >> 16, v >> 8, v) : bytes32(v, v >> 8, v >> 16, v >> 24);
  }
  void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);
  }
  void set16(std::size_t at, std::uint32_t v) {
    std::string saved = bytes;
    bytes.clear();
    put16(v);
    saved.replace(at, 2, bytes);
    bytes = saved;
  }
  void set32(std::size_t at, std::uint32_t v) {
    std::string saved = bytes;
    bytes.clear();
    put32(v);
    saved.replace(at, 4, bytes);
    bytes = saved;
  }
  static std::string bytes16(std::uint32_t a, std::uint32_t b) { return {static_cast<char>(a), static_cast<char>(b)}; }
  static std::string bytes32(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
  }
};

std::optional<value_bytes> find_in(const std::string& bytes) {
  const exif_layout::memory_input in({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return exif_layout::find_date_time_original(in);
}

std::string segment(unsigned char marker, const std::string& data) {
  const std::size_t length = data.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} + data;
}

std::string exif_segment(const std::string& tiff) { return segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

const std::string jfif_segment = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));

// The rest of a JPEG after its metadata segments: the minimal JPEG without its start marker.
std::string jpeg_rest() { return file_tests::minimal_jpeg().substr(2); }

TEST(ExifLayout, FindsTheDateInBothByteOrdersAndInJpeg) {
  for (const bool big : {false, true}) {
    const std::string tiff = tiff_fixture(big).bytes;
    EXPECT_EQ(find_in(tiff), (value_bytes{68, 20})) << big;
    const std::string jpeg = "\xFF\xD8" + jfif_segment + exif_segment(tiff) + jpeg_rest();
    const std::uint64_t tiff_start = 2 + jfif_segment.size() + 4 + 6;
    EXPECT_EQ(find_in(jpeg), (value_bytes{tiff_start + 68, 20})) << big;
    // Fill bytes may stand before any marker.
    const std::string filled = "\xFF\xD8\xFF\xFF" + exif_segment(tiff) + jpeg_rest();
    EXPECT_EQ(find_in(filled), (value_bytes{2 + 2 + 4 + 6 + 68, 20})) << big;
  }
}

// Anything out of bounds, repeated or shaped otherwise is refused, never followed.
TEST(ExifLayout, RefusesWhatCannotTakeTheDateInPlace) {
  using F = tiff_fixture;
  const struct {
    const char* what;
    std::function<void(F&)> change;
  } cases[] = {
      {"no TIFF mark", [](F& t) { t.bytes[0] = 'X'; }},
      {"not 42", [](F& t) { t.set16(2, 43); }},
      {"IFD0 beyond the end", [](F& t) { t.set32(4, 5000); }},
      {"IFD0 at the last bytes", [](F& t) { t.set32(4, static_cast<std::uint32_t>(t.bytes.size() - 1)); }},
      {"IFD0 offset near 4 GiB", [](F& t) { t.set32(4, 0xFFFFFFFE); }},
      {"IFD0 without entries", [](F& t) { t.set16(8, 0); }},
      {"IFD0 claiming 300 entries", [](F& t) { t.set16(8, 300); }},
      {"IFD0 entries running past the end", [](F& t) { t.set16(8, 9); }},
      {"Exif pointer of type SHORT", [](F& t) { t.set16(F::pointer_entry + 2, 3); }},
      {"Exif pointer with two values", [](F& t) { t.set32(F::pointer_entry + 4, 2); }},
      {"Exif pointer beyond the end", [](F& t) { t.set32(F::pointer_entry + 8, 4000); }},
      {"Exif pointer near 4 GiB", [](F& t) { t.set32(F::pointer_entry + 8, 0xFFFFFFF0); }},
      {"two Exif pointers", [](F& t) { t.set16(10, 0x8769); }},
      {"date of 19 bytes", [](F& t) { t.set32(F::date_entry + 4, 19); }},
      {"date of 21 bytes", [](F& t) { t.set32(F::date_entry + 4, 21); }},
      {"date of type UNDEFINED", [](F& t) { t.set16(F::date_entry + 2, 7); }},
      {"date value past the end", [](F& t) { t.set32(F::date_entry + 8, static_cast<std::uint32_t>(t.bytes.size() - 19)); }},
      {"date value near 4 GiB", [](F& t) { t.set32(F::date_entry + 8, 0xFFFFFFF8); }},
      {"date value over the Exif IFD", [](F& t) { t.set32(F::date_entry + 8, F::exif_ifd + 4); }},
      {"date value over the header", [](F& t) { t.set32(F::date_entry + 8, 0); }},
      {"date value over IFD0", [](F& t) { t.set32(F::date_entry + 8, 12); }},
      {"date value over IFD0's link to the next IFD",
       [](F& t) {
         // IFD0 moved to the end, followed by zeros, and the date's value laid over its link.
         const auto moved = static_cast<std::uint32_t>(t.bytes.size());
         t.bytes += t.bytes.substr(8, 30) + std::string(16, '\0');
         t.set32(4, moved);
         t.set32(F::date_entry + 8, moved + 26);
       }},
      {"two dates", [](F& t) { t.set16(F::digitized_entry, 0x9003); }},
      {"no date", [](F& t) { t.set16(F::date_entry, 0x9002); }},
      {"text of 20 characters", [](F& t) { t.bytes[F::date_value + 19] = ' '; }},
  };
  for (const bool big : {false, true}) {
    for (const auto& c : cases) {
      tiff_fixture tiff(big);
      c.change(tiff);
      EXPECT_EQ(find_in(tiff.bytes), std::nullopt) << c.what << (big ? " (MM)" : " (II)");
      EXPECT_EQ(find_in("\xFF\xD8" + exif_segment(tiff.bytes) + jpeg_rest()), std::nullopt) << c.what;
    }
  }
}

// Cut at every length, the structure is refused until the date's bytes are all there.
TEST(ExifLayout, EveryShortenedFileIsRefusedUntilTheDateIsWhole) {
  const std::string tiff = tiff_fixture(false).bytes;
  for (std::size_t length = 0; length <= tiff.size(); ++length) {
    const auto found = find_in(tiff.substr(0, length));
    if (length < tiff_fixture::date_value + 20) EXPECT_EQ(found, std::nullopt) << length;
    else EXPECT_EQ(found, (value_bytes{68, 20})) << length;
  }
  // In a JPEG the Exif segment's own length bounds the structure, not the file's.
  const std::string cut = tiff.substr(0, tiff_fixture::date_value + 10);
  const std::string jpeg = "\xFF\xD8" + exif_segment(cut) + tiff.substr(cut.size()) + jpeg_rest();
  EXPECT_EQ(find_in(jpeg), std::nullopt);
}

TEST(ExifLayout, OnlyTheFirstExifSegmentBeforeTheScanCounts) {
  const std::string dated = exif_segment(tiff_fixture(false).bytes);
  tiff_fixture undated(false);
  undated.set16(tiff_fixture::date_entry, 0x9002);
  const struct {
    const char* what;
    std::string jpeg;
  } cases[] = {
      {"Exif after the scan", file_tests::minimal_jpeg().substr(0, file_tests::minimal_jpeg().size() - 2) + dated},
      {"an undated Exif segment first", "\xFF\xD8" + exif_segment(undated.bytes) + dated + jpeg_rest()},
      {"a segment running past the end", "\xFF\xD8" + segment(0xE0, std::string(10, 'x')).substr(0, 8)},
      {"a segment length below 2", "\xFF\xD8" + std::string("\xFF\xE0\x00\x01", 4) + dated},
      {"no marker where one belongs", "\xFF\xD8" + std::string("\x12\x34", 2) + dated},
      {"APP1 of another kind", "\xFF\xD8" + segment(0xE1, "http://ns.adobe.com/xap/1.0/\0") + jpeg_rest()},
  };
  for (const auto& c : cases) EXPECT_EQ(find_in(c.jpeg), std::nullopt) << c.what;
}

TEST(ExifLayout, ReadsAFileAsItsBytes) {
  const file_tests::temp_folder temp;
  const std::string jpeg = "\xFF\xD8" + jfif_segment + exif_segment(tiff_fixture(true).bytes) + jpeg_rest();
  file_tests::write_bytes(temp / "dated.jpg", jpeg);
  const platform::open_file file(::open((temp / "dated.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.is_open());
  const exif_layout::file_input in(file.fd());
  EXPECT_EQ(in.size(), jpeg.size());
  EXPECT_EQ(exif_layout::find_date_time_original(in), find_in(jpeg));
  ASSERT_TRUE(find_in(jpeg).has_value());
}

}  // namespace
