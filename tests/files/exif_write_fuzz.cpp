// libFuzzer target of photo date writes, held against Exiv2's reading of the same bytes. On every
// input, a date read from the first 64 KiB of a JPEG is the one Exiv2 reads from all of it; on every
// input Exiv2 reads, for a date written and for the date taken away:
// - after a write that answered success, Exiv2 reads every other tag (places in the file aside),
//   XMP and IPTC entry exactly as before, and the date asked for;
// - our own planned edit reads back, through our own walk, as asked for, and never shortens the
//   photo; one that takes back an earlier copy of its own leaves the photo of the same size;
//   where it moves bytes, the further images a multi-picture index lists are found, byte for
//   byte, where it then says.
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "main/exif_edit.h"
#include "main/exif_layout.h"
#include "main/photo_dates.h"

namespace {

constexpr const char* date_key = "Exif.Photo.DateTimeOriginal";

struct exiv2_view {
  std::multimap<std::string, std::string> others;
  std::optional<std::string> date;
};

bool holds_a_position(const std::string& key) {
  for (const std::string_view end : {"Offset", "Offsets", "Tag", "JPEGInterchangeFormat", "SubIFDs"})
    if (key.ends_with(end)) return true;
  return false;
}

std::optional<exiv2_view> view_of(std::span<const unsigned char> bytes) {
  try {
    auto image = Exiv2::ImageFactory::open(bytes.data(), bytes.size());
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    exiv2_view view;
    for (const auto& datum : image->exifData()) {
      // Places in the file: the Exif pointer names the copy that holds a new date, and where no
      // edit of our own applies Exiv2 lays the photo out afresh.
      if (holds_a_position(datum.key())) continue;
      if (datum.key() == date_key) view.date = datum.toString();
      else view.others.emplace(datum.key(), datum.toString());
    }
    for (const auto& datum : image->xmpData()) view.others.emplace(datum.key(), datum.toString());
    for (const auto& datum : image->iptcData()) view.others.emplace(datum.key(), datum.toString());
    return view;
  } catch (...) {
    return std::nullopt;
  }
}

// The bytes of each image a multi-picture index lists after the first; none without an index.
std::optional<std::vector<std::string>> further_images(std::span<const unsigned char> photo) {
  const auto index = exif_layout::read_multi_picture(exif_layout::memory_input(photo));
  if (!index || !*index) return std::nullopt;
  std::vector<std::string> images;
  for (const auto& image : (*index)->images) {
    if (image.offset == 0) continue;
    const std::uint64_t start = image.start((*index)->header);
    if (start > photo.size() || image.size > photo.size() - start) images.emplace_back("outside");
    else images.emplace_back(reinterpret_cast<const char*>(photo.data() + start), image.size);
  }
  return images;
}

void check_plan(std::span<const unsigned char> photo, const std::optional<exif_layout::edit>& change,
                const std::optional<std::string>& date) {
  if (!change) return;
  const std::vector<unsigned char> after = exif_layout::edited(photo, *change);
  if (change->rewrites_a_run() && further_images(photo) != further_images(after)) std::abort();
  if (after.size() < photo.size()) std::abort();
  if (change->replaced > 0 && after.size() != photo.size()) std::abort();
  const auto ours = exif_layout::read_date(exif_layout::memory_input(after));
  if (!ours || *ours != date) std::abort();
}

std::vector<unsigned char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A photo without Exif gets, with its first date, a segment holding what EXIF requires beside it:
// those entries (with their fixed values, and the frame's size) are taken out of the view after.
void without_entries_exif_requires(const exiv2_view& before, std::optional<exiv2_view>& after) {
  if (!after) return;
  for (const auto& [key, value] : before.others)
    if (key.starts_with("Exif.")) return;
  const std::map<std::string, std::string> fixed = {
      {"Exif.Image.XResolution", "72/1"},          {"Exif.Image.YResolution", "72/1"},
      {"Exif.Image.ResolutionUnit", "2"},          {"Exif.Image.YCbCrPositioning", "1"},
      {"Exif.Photo.ExifVersion", "48 50 51 48"},   {"Exif.Photo.ComponentsConfiguration", "1 2 3 0"},
      {"Exif.Photo.FlashpixVersion", "48 49 48 48"}, {"Exif.Photo.ColorSpace", "1"}};
  for (auto it = after->others.begin(); it != after->others.end();) {
    const auto known = fixed.find(it->first);
    const bool frame_size = it->first == "Exif.Photo.PixelXDimension" || it->first == "Exif.Photo.PixelYDimension";
    if (frame_size || (known != fixed.end() && known->second == it->second)) it = after->others.erase(it);
    else ++it;
  }
}

// The photo written as a file, changed through the program's own write, and read again.
void check_write(const std::string& path, const exiv2_view& before, const std::optional<std::string>& date) {
  const bool written = date ? main_window::write_exif_date(path, *date) : main_window::remove_exif_date(path);
  if (!written) return;
  auto view = view_of(bytes_of(path));
  without_entries_exif_requires(before, view);
  if (view && view->date == date && view->others == before.others) return;
  std::fprintf(stderr, "%s answered success; Exiv2 reads %s\n", date ? "a write" : "a removal",
               !view ? "nothing" : view->date != date ? "another date" : "other entries:");
  if (view) {
    for (const auto& entry : before.others)
      if (view->others.count(entry.first) != before.others.count(entry.first) || !view->others.contains(entry.first) ||
          view->others.find(entry.first)->second != entry.second)
        std::fprintf(stderr, "  before: %s = %.80s\n", entry.first.c_str(), entry.second.c_str());
    for (const auto& entry : view->others)
      if (!before.others.contains(entry.first) || before.others.find(entry.first)->second != entry.second)
        std::fprintf(stderr, "  after:  %s = %.80s\n", entry.first.c_str(), entry.second.c_str());
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
  }();
  (void)quiet;
  const std::span<const unsigned char> photo(data, size);
  const auto before = view_of(photo);
  // A date read from the first bytes of a JPEG is the one Exiv2 reads from the whole of it, and is
  // given only where Exiv2 reads the photo at all.
  const auto from_head = exif_layout::read_date_from_jpeg_head(exif_layout::memory_input(photo.first(std::min<std::size_t>(size, 64 * 1024))));
  if (from_head && (!before || *from_head != before->date)) std::abort();
  if (!before) return 0;
  const exif_layout::memory_input in(photo);
  const std::string text = "2001:02:03 04:05:06";
  check_plan(photo, exif_layout::plan_date_write(in, text), text);
  check_plan(photo, exif_layout::plan_date_removal(in), std::nullopt);

  static const std::string path = [] {
    char folder[] = "/tmp/exif-write-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    return std::string(folder) + "/photo.jpg";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  check_write(path, *before, text);
  check_write(path, *before, std::nullopt);
  return 0;
}
