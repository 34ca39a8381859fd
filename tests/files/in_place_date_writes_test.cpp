// A date written over where it stands, or its entry taken out, in crafted JPEGs whose Exif
// segment lies in the first bytes of the file or beyond them, with an XMP packet after it and a
// maker note whose entry names the date's bytes or the Exif directory's. Exiv2 reads the whole
// photo after each write: the date as asked and everything else as before, or, refused, the file
// byte for byte as it was.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "file_test_support.h"
#include "main/photo_dates.h"

namespace {

using file_tests::node;

constexpr const char* date_key = "Exif.Photo.DateTimeOriginal";
constexpr const char* old_date = "2019:09:09 09:09:09";

// What the maker note's one entry names: bytes of its own, the date's, or the Exif directory's.
enum class maker_note_entry { own_bytes, on_the_date, on_the_exif_directory };

// A little-endian TIFF structure: IFD0 with Make and the Exif pointer, the Exif directory with the
// date and a maker note (a plain directory, as old Nikon cameras write it), then Make's text and
// the date's.
std::string tiff_with_maker_note(maker_note_entry names) {
  std::string tiff;
  const auto u16 = [&](std::uint32_t v) { tiff += {static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag); u16(type); u32(count); u32(value);
  };
  constexpr std::uint32_t exif = 8 + 30, maker_note = exif + 30, make = maker_note + 18, date = make + 6,
                          own = date + 20;
  const std::uint32_t named = names == maker_note_entry::on_the_date ? date
                              : names == maker_note_entry::on_the_exif_directory ? exif : own;
  tiff = "II*";
  tiff += '\0';
  u32(8);
  u16(2), entry(0x010F, 2, 6, make), entry(0x8769, 4, 1, exif), u32(0);           // IFD0
  u16(2), entry(0x9003, 2, 20, date), entry(0x927C, 7, 18, maker_note), u32(0);  // Exif
  u16(1), entry(0x0200, 7, 20, named), u32(0);                                    // maker note
  tiff += std::string("NIKON\0", 6) + old_date + '\0' + std::string(20, '\x5A');
  return tiff;
}

std::string segment(unsigned char kind, const std::string& data) {
  const std::size_t length = data.size() + 2;
  return std::string{'\xFF', static_cast<char>(kind), static_cast<char>(length >> 8), static_cast<char>(length)} + data;
}

// The JPEG: optionally segments of padding that push the Exif segment past the first 64 KiB, the
// Exif segment, an XMP packet, then the frame and scan of a minimal JPEG.
std::string jpeg(maker_note_entry names, bool exif_past_the_head) {
  std::string bytes = "\xFF\xD8";
  if (exif_past_the_head)
    for (int i = 0; i < 2; ++i) bytes += segment(0xE9, std::string(40000, '\x11'));
  bytes += segment(0xE1, std::string("Exif\0\0", 6) + tiff_with_maker_note(names));
  bytes += segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
                             "</rdf:RDF></x:xmpmeta>");
  return bytes + file_tests::minimal_jpeg().substr(2);
}

// Every EXIF and XMP entry Exiv2 reads of the whole photo, by key.
std::map<std::string, std::string> everything_read(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  std::map<std::string, std::string> read;
  for (const auto& datum : image->exifData()) read[datum.key()] = datum.toString();
  for (const auto& datum : image->xmpData()) read[datum.key()] = datum.toString();
  return read;
}

TEST(in_place_date_writes, exiv2_reads_the_new_date_and_everything_else_as_before) {
  const file_tests::temp_folder temp;
  file_tests::fake_page page;
  const std::string new_date = "2001:02:03 04:05:06";
  struct case_ {
    const char* what;
    maker_note_entry names;
    bool exif_past_the_head;
    bool removal;
    bool written;  // else refused, the file as it was
  };
  const case_ cases[] = {
      {"date written over", maker_note_entry::own_bytes, false, false, true},
      {"date written over, Exif past the first bytes", maker_note_entry::own_bytes, true, false, true},
      {"date taken away", maker_note_entry::own_bytes, false, true, true},
      {"date taken away, Exif past the first bytes", maker_note_entry::own_bytes, true, true, true},
      // The maker note would change with the date: the date is added after the structure instead.
      {"date on a maker note's bytes", maker_note_entry::on_the_date, false, false, true},
      {"date on a maker note's bytes, Exif past the first bytes", maker_note_entry::on_the_date, true, false, true},
      // The maker note would change with the directory: nothing is taken away.
      {"directory on a maker note's bytes, taken from", maker_note_entry::on_the_exif_directory, false, true, false},
      {"directory on a maker note's bytes, written over", maker_note_entry::on_the_exif_directory, false, false, true},
  };
  testing::internal::CaptureStderr();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp / ("photo" + std::to_string(n++) + ".jpg");
    const std::string original = jpeg(c.names, c.exif_past_the_head);
    file_tests::write_bytes(path, original);
    auto expected = everything_read(path);
    ASSERT_EQ(expected[date_key], old_date);
    ASSERT_EQ(expected["Xmp.xmp.Rating"], "3");
    ASSERT_EQ(expected.count("Exif.Nikon1.0x0200"), 1u);

    const engine::value entry(engine::map_entries{
        {"file_path", path}, {"exif_time_node", c.removal ? engine::value("") : node(2001, 2, 3, 4, 5, 6)}});
    if (c.removal) page.answers["make_exif_timestring"] = engine::value("");
    const engine::value answer = main_window::set_exif_time(entry, page);
    page.answers.erase("make_exif_timestring");
    const std::string after = file_tests::read_bytes(path);
    if (!c.written) {
      EXPECT_EQ(answer, engine::value(-2));
      EXPECT_TRUE(after == original) << "refused, but the file changed";
      continue;
    }
    ASSERT_EQ(answer, engine::value(0));
    if (c.removal) expected.erase(date_key);
    else expected[date_key] = new_date;
    auto read = everything_read(path);
    // The pointer names a copy of the Exif directory where the date was added.
    read.erase("Exif.Image.ExifTag");
    expected.erase("Exif.Image.ExifTag");
    EXPECT_EQ(read, expected);
    if (c.names == maker_note_entry::own_bytes && !c.removal) {
      // Written over: not a byte but the date's changed.
      std::string only_the_date = original;
      only_the_date.replace(original.find(old_date), new_date.size(), new_date);
      EXPECT_TRUE(after == only_the_date);
    }
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
