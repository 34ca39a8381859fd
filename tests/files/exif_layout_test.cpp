#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>

#include "file_test_support.h"
#include "main/exif_edit.h"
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

TEST(exif_layout, finds_the_date_in_both_byte_orders_and_in_jpeg) {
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
TEST(exif_layout, refuses_what_cannot_take_the_date_in_place) {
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
TEST(exif_layout, every_shortened_file_is_refused_until_the_date_is_whole) {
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

TEST(exif_layout, only_the_first_exif_segment_before_the_scan_counts) {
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

TEST(exif_layout, reads_a_file_as_its_bytes) {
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

namespace {

// A TIFF structure that declares something of every kind, little-endian:
//   0  header, IFD0 at 8
//   8  IFD0: Make (inline), StripOffsets, StripByteCounts, Exif pointer, GPS pointer; next IFD1
//  74  Exif IFD: ExposureTime, DateTimeOriginal, DateTimeDigitized, MakerNote, Interop pointer
// 140  GPS IFD: GPSVersionID (inline)
// 158  Interop IFD: InteroperabilityIndex (inline)
// 176  IFD1: thumbnail offset and length
// 206  ExposureTime's 8 bytes, 214 the date's 20, 234 the digitized date's 20,
// 254  the maker note's 16, 270 a strip of 16, 286 the thumbnail's 16; 302 bytes in all
struct full_tiff {
  static constexpr std::uint32_t ifd0 = 8, exif = 74, gps = 140, interop = 158, ifd1 = 176, exposure = 206,
                                 date = 214, digitized = 234, maker_note = 254, strip = 270, thumbnail = 286;
  static constexpr std::size_t date_offset_at = exif + 2 + 12 + 8;  // the date entry's value offset

  tiff_fixture t{false};
  full_tiff() {
    t.bytes = "II*";
    t.bytes += '\0';
    t.put32(ifd0);
    directory({{0x010F, 2, 4, 0x006E6143}, {0x0111, 4, 1, strip}, {0x0117, 4, 1, 16}, {0x8769, 4, 1, exif},
               {0x8825, 4, 1, gps}},
              ifd1);
    directory({{0x829A, 5, 1, exposure}, {0x9003, 2, 20, date}, {0x9004, 2, 20, digitized}, {0x927C, 7, 16, maker_note},
               {0xA005, 4, 1, interop}},
              0);
    directory({{0x0000, 1, 4, 0x00000202}}, 0);
    directory({{0x0001, 2, 4, 0x00383952}}, 0);
    directory({{0x0201, 4, 1, thumbnail}, {0x0202, 4, 1, 16}}, 0);
    t.put32(1);
    t.put32(160);
    t.bytes += std::string("2019:09:09 09:09:09\0", 20) + std::string("2018:08:08 08:08:08\0", 20);
    t.bytes += std::string(16, 'M') + std::string(16, 'S') + std::string(16, 'T');
  }
  struct entry_fields {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  void directory(std::initializer_list<entry_fields> entries, std::uint32_t next) {
    t.put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) t.entry(e.tag, e.type, e.count, e.value);
    t.put32(next);
  }
};

std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string after_edit(const std::string& photo, const exif_layout::edit& change) {
  const auto bytes = exif_layout::edited(as_bytes(photo), change);
  return std::string(bytes.begin(), bytes.end());
}

// What read_date answers for a photo it walked and found no date in.
const std::optional<std::optional<std::string>> no_date{std::in_place};

std::optional<std::optional<std::string>> date_read_from(const std::string& photo) {
  return exif_layout::read_date(exif_layout::memory_input(as_bytes(photo)));
}

TEST(exif_layout, full_structure_takes_the_date_in_place) {
  const full_tiff full;
  ASSERT_EQ(full.t.bytes.size(), 302u);
  EXPECT_EQ(find_in(full.t.bytes), (value_bytes{full_tiff::date, 20}));
}

// A date whose value lies over anything else the file declares is never written over: the
// other thing would change with it.
TEST(exif_layout, date_over_anything_else_is_not_written_in_place) {
  const struct {
    const char* what;
    std::uint32_t value_at;
  } cases[] = {
      {"the header", 0},
      {"IFD0", full_tiff::ifd0 + 14},
      {"the Exif directory", full_tiff::exif},
      {"the GPS directory", full_tiff::gps},
      {"the Interop directory", full_tiff::interop},
      {"IFD1", full_tiff::ifd1},
      {"another entry's value (ExposureTime)", full_tiff::exposure - 4},
      {"the digitized date's value", full_tiff::digitized},
      {"half of the digitized date's value", full_tiff::digitized - 10},
      {"the maker note", full_tiff::maker_note - 4},
      {"a strip", full_tiff::strip},
      {"the thumbnail (and the end of the strip)", full_tiff::thumbnail - 4},
  };
  for (const auto& c : cases) {
    full_tiff full;
    full.t.set32(full_tiff::date_offset_at, c.value_at);
    full.t.bytes[c.value_at + 19] = '\0';  // a text that ends where the entry does
    EXPECT_EQ(find_in(full.t.bytes), std::nullopt) << c.what;
    // Set all the same, by an edit that leaves every existing byte where it was.
    const auto change = exif_layout::plan_date_write(exif_layout::memory_input(as_bytes(full.t.bytes)), "2001:02:03 04:05:06");
    ASSERT_TRUE(change.has_value()) << c.what;
    EXPECT_TRUE(change->changes_size()) << c.what;
    const std::string written = after_edit(full.t.bytes, *change);
    EXPECT_EQ(date_read_from(written), std::optional<std::string>("2001:02:03 04:05:06")) << c.what;
    // Only the Exif pointer's 4 bytes differ in what existed.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < full.t.bytes.size(); ++i) differing += written[i] != full.t.bytes[i];
    EXPECT_LE(differing, 4u) << c.what;
  }
}

// The three kinds of addition, in both byte orders where a structure exists: the new date reads
// back, every byte that existed stays where it was (but the pointer and segment length), and the
// edit can be undone by taking the date away again.
TEST(exif_layout, added_dates_move_nothing_that_existed) {
  const std::string text = "2001:02:03 04:05:06";
  tiff_fixture without_date(false);
  without_date.set16(tiff_fixture::date_entry, 0x9002);  // the date entry becomes another tag
  tiff_fixture big_without_date(true);
  big_without_date.set16(tiff_fixture::date_entry, 0x9002);
  tiff_fixture no_exif(false);
  no_exif.set16(tiff_fixture::pointer_entry, 0x8298);  // the Exif pointer becomes Copyright
  no_exif.set16(tiff_fixture::pointer_entry + 2, 4);
  tiff_fixture odd_length(true);
  odd_length.bytes += '\0';
  const struct {
    const char* what;
    std::string photo;
    std::size_t max_changed;  // existing bytes an addition may change
  } cases[] = {
      {"TIFF without the date (II)", without_date.bytes, 4},
      {"TIFF without the date (MM)", big_without_date.bytes, 4},
      {"TIFF without an Exif directory", no_exif.bytes, 4},
      {"TIFF of odd length with a date to replace", odd_length.bytes, 4},
      {"JPEG without the date", "\xFF\xD8" + jfif_segment + exif_segment(without_date.bytes) + jpeg_rest(), 6},
      {"JPEG without an Exif directory", "\xFF\xD8" + exif_segment(no_exif.bytes) + jpeg_rest(), 6},
      {"JPEG without an Exif segment", "\xFF\xD8" + jfif_segment + jpeg_rest(), 0},
  };
  for (const auto& c : cases) {
    const exif_layout::memory_input in(as_bytes(c.photo));
    const std::string long_text = c.what == std::string("TIFF of odd length with a date to replace") ? text + " " : text;
    const auto change = exif_layout::plan_date_write(in, long_text);
    ASSERT_TRUE(change.has_value()) << c.what;
    ASSERT_TRUE(change->changes_size()) << c.what;
    const std::string written = after_edit(c.photo, *change);
    EXPECT_EQ(date_read_from(written), std::optional<std::string>(long_text)) << c.what;
    // What existed before the insertion is where it was; what followed it is shifted whole.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < change->insert_at; ++i) changed += written[i] != c.photo[i];
    EXPECT_LE(changed, c.max_changed) << c.what;
    EXPECT_EQ(written.substr(change->insert_at + change->inserted.size()), c.photo.substr(change->insert_at)) << c.what;
    // Directories start on a word boundary of the structure.
    if (c.photo.starts_with("II") || c.photo.starts_with("MM")) {
      const auto* p = reinterpret_cast<const unsigned char*>(change->patches.at(0).bytes.data());
      EXPECT_EQ(exif_layout::byte_order(c.photo.starts_with("MM")).u32(p) % 2, 0u) << c.what;
    }

    const auto removal = exif_layout::plan_date_removal(exif_layout::memory_input(as_bytes(written)));
    ASSERT_TRUE(removal.has_value()) << c.what;
    EXPECT_FALSE(removal->changes_size()) << c.what;
    const std::string removed = after_edit(written, *removal);
    EXPECT_EQ(date_read_from(removed), no_date) << c.what;
    EXPECT_EQ(removed.size(), written.size()) << c.what;
  }
}

// Taking the date away deletes its entry where it stands: the entries after it move up, the
// link follows the last, and the freed 12 bytes are cleared.
TEST(exif_layout, removal_deletes_the_entry_in_its_directory) {
  for (const bool big : {false, true}) {
    const tiff_fixture tiff(big);
    const auto removal = exif_layout::plan_date_removal(exif_layout::memory_input(as_bytes(tiff.bytes)));
    ASSERT_TRUE(removal.has_value());
    const std::string removed = after_edit(tiff.bytes, *removal);
    ASSERT_EQ(removed.size(), tiff.bytes.size());
    tiff_fixture expected(big);
    expected.set16(tiff_fixture::exif_ifd, 1);
    expected.bytes.replace(tiff_fixture::date_entry, 12, tiff.bytes.substr(tiff_fixture::digitized_entry, 12));
    expected.bytes.replace(tiff_fixture::digitized_entry, 4, std::string(4, '\0'));  // the link
    expected.bytes.replace(tiff_fixture::digitized_entry + 4, 12, std::string(12, '\0'));
    EXPECT_EQ(removed, expected.bytes) << big;
    EXPECT_EQ(date_read_from(removed), no_date);
    // A photo without a date needs no change.
    const auto again = exif_layout::plan_date_removal(exif_layout::memory_input(as_bytes(removed)));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->changes_nothing());
  }
}

// Where the bytes an edit must change belong to something else as well, or the structure cannot
// take it, no edit is offered.
TEST(exif_layout, edits_that_would_touch_something_else_are_not_offered) {
  const std::string text = "2001:02:03 04:05:06";
  tiff_fixture exif_under_value(false);  // Make's value laid over the Exif directory
  exif_under_value.set16(tiff_fixture::pointer_entry - 12 + 2, 2);
  exif_under_value.set32(tiff_fixture::pointer_entry - 12 + 4, 8);
  exif_under_value.set32(tiff_fixture::pointer_entry - 12 + 8, tiff_fixture::exif_ifd);
  EXPECT_EQ(exif_layout::plan_date_removal(exif_layout::memory_input(as_bytes(exif_under_value.bytes))), std::nullopt);

  tiff_fixture pointer_under_value(false);  // Make's value laid over the Exif pointer's value
  pointer_under_value.set16(tiff_fixture::pointer_entry - 12 + 2, 2);
  pointer_under_value.set32(tiff_fixture::pointer_entry - 12 + 4, 8);
  pointer_under_value.set32(tiff_fixture::pointer_entry - 12 + 8, tiff_fixture::pointer_entry + 4);
  pointer_under_value.bytes[tiff_fixture::date_value + 19] = ' ';  // not to be written over
  EXPECT_EQ(exif_layout::plan_date_write(exif_layout::memory_input(as_bytes(pointer_under_value.bytes)), text), std::nullopt);

  // An Exif segment that would pass 64 KiB.
  tiff_fixture large(false);
  large.bytes[tiff_fixture::date_value + 19] = ' ';
  large.bytes += std::string(0xFFFF - 8 - large.bytes.size() - 20, '\0');
  const std::string jpeg = "\xFF\xD8" + exif_segment(large.bytes) + jpeg_rest();
  EXPECT_EQ(exif_layout::plan_date_write(exif_layout::memory_input(as_bytes(jpeg)), text), std::nullopt);
}

}  // namespace

namespace {

// A damaged file whose last directory claims more entries than it holds: a reader takes the
// missing ones from whatever bytes come after it, so nothing is added there. A date can still be
// written over or taken away where it stands.
TEST(exif_layout, nothing_is_added_where_a_damaged_structure_declares_more) {
  for (const bool big : {false, true}) {
    tiff_fixture tiff(big);
    const auto ifd1 = static_cast<std::uint32_t>(tiff.bytes.size());
    tiff.set32(tiff_fixture::pointer_entry + 12, ifd1);  // IFD0's link to the next directory
    tiff.put16(3);
    tiff.entry(0x0100, 3, 1, 0);
    tiff_fixture undated = tiff;
    undated.set16(tiff_fixture::date_entry, 0x9002);
    for (const auto& [fixture, damaged] : {std::pair{&tiff, false}, std::pair{&undated, true}}) {
      for (const std::string& photo : {fixture->bytes, "\xFF\xD8" + exif_segment(fixture->bytes) + jpeg_rest()}) {
        const exif_layout::memory_input in(as_bytes(photo));
        const auto change = exif_layout::plan_date_write(in, "2001:02:03 04:05:06");
        EXPECT_EQ(change.has_value(), !damaged) << big;
        if (change) {
          EXPECT_FALSE(change->changes_size()) << big;
        }
        EXPECT_NE(exif_layout::plan_date_removal(in), std::nullopt) << big;
      }
    }
  }
}

}  // namespace

namespace {

std::string written_then_removed(const std::string& photo, const std::string& text) {
  const auto write = exif_layout::plan_date_write(exif_layout::memory_input(as_bytes(photo)), text);
  if (!write) return {};
  const std::string written = after_edit(photo, *write);
  const auto removal = exif_layout::plan_date_removal(exif_layout::memory_input(as_bytes(written)));
  return removal ? after_edit(written, *removal) : std::string();
}

// A copy this writer added and a removal then left at the end of the structure is taken back by
// the next addition, which puts its own copy where the old one stood; an end that looks any other
// way is kept, and the addition goes after it.
TEST(exif_layout, addition_takes_back_only_the_copy_an_earlier_addition_left) {
  const std::string text = "2001:02:03 04:05:06";
  for (const bool big : {false, true}) {
    tiff_fixture undated(big);
    undated.set16(tiff_fixture::date_entry, 0x9002);
    const std::string left = written_then_removed(undated.bytes, "2019:09:09 09:09:09");
    ASSERT_FALSE(left.empty()) << big;
    const std::size_t text_at = left.size() - 20, cleared_at = text_at - 12;
    const struct {
      const char* what;
      std::string tiff;
      bool taken_back;
    } cases[] = {
        {"as the removal left it", left, true},
        {"a cleared byte set", std::string(left).replace(cleared_at + 5, 1, "\x01"), false},
        {"the old text of another shape", std::string(left).replace(text_at + 4, 1, "-"), false},
        {"the old text without its NUL", std::string(left).replace(text_at + 19, 1, "x"), false},
        {"a byte after the old text", left + std::string(1, '\0'), false},
        {"the Exif directory from the start (nothing was added)", written_then_removed(tiff_fixture(big).bytes, text),
         false},
    };
    for (const auto& c : cases) {
      for (const bool in_jpeg : {false, true}) {
        const std::string photo = in_jpeg ? "\xFF\xD8" + exif_segment(c.tiff) + jpeg_rest() : c.tiff;
        const auto change = exif_layout::plan_date_write(exif_layout::memory_input(as_bytes(photo)), text);
        ASSERT_TRUE(change.has_value()) << c.what << " " << big << in_jpeg;
        EXPECT_EQ(change->replaced > 0, c.taken_back) << c.what << " " << big << in_jpeg;
        const std::string written = after_edit(photo, *change);
        EXPECT_EQ(date_read_from(written), std::optional<std::string>(text)) << c.what << " " << big << in_jpeg;
        // Taken back, the new copy fills exactly what the old one and its leftovers held.
        if (c.taken_back) EXPECT_EQ(written.size(), photo.size()) << c.what << " " << big << in_jpeg;
        else EXPECT_GT(written.size(), photo.size()) << c.what << " " << big << in_jpeg;
      }
    }
  }
}

}  // namespace
