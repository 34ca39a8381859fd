// Where a photo keeps its capture date, and everything else its TIFF structure declares: a
// bounds-checked walk of a JPEG's Exif segment or a TIFF file in either byte order, through every
// directory a reader reaches (IFD0 and the ones after it, the Exif, GPS and Interop directories,
// SubIFDs), noting each byte range that a directory, an entry's value, a strip or tile, the
// thumbnail or the maker note (as a whole) occupies. A write may then change bytes that belong to
// nothing else, or add bytes after all of them.
//
// The directories on the way to the date (IFD0, the Exif sub-IFD) must be whole, hold at most 256
// entries and name each pointer and the date once; anything else is a layout the walk refuses.
// Other directories are taken as far as they lie inside the structure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace exif_layout {

// Bytes of a photo read at offsets.
class input {
 public:
  virtual ~input() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` with the bytes at `offset`; false when the input cannot give all of them.
  virtual bool read(std::uint64_t offset, std::span<unsigned char> into) const = 0;
};

class memory_input final : public input {
 public:
  explicit memory_input(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::span<unsigned char> into) const override;

 private:
  std::span<const unsigned char> bytes_;
};

// An open file, read with pread; its size is taken when constructed.
class file_input final : public input {
 public:
  explicit file_input(int fd);
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<unsigned char> into) const override;

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

struct byte_range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + length; }
  bool overlaps(const byte_range& other) const { return offset < other.end() && other.offset < end(); }
};

inline constexpr std::uint16_t exif_ifd_pointer_tag = 0x8769;
inline constexpr std::uint16_t date_time_original_tag = 0x9003;
inline constexpr std::uint16_t ascii_type = 2;
inline constexpr std::uint16_t long_type = 4;
inline constexpr std::size_t entry_size = 12;
// Exiv2 reads no directory of more entries than this.
inline constexpr std::uint16_t most_entries = 256;

class byte_order {
 public:
  explicit byte_order(bool big_endian = false) : big_(big_endian) {}
  bool big_endian() const { return big_; }
  std::uint16_t u16(const unsigned char* p) const;
  std::uint32_t u32(const unsigned char* p) const;
  void put16(std::string& to, std::uint16_t v) const;
  void put32(std::string& to, std::uint32_t v) const;

 private:
  bool big_;
};

// A directory the walk read whole; offsets count from the start of the TIFF structure.
struct directory {
  std::uint32_t offset = 0;
  std::vector<unsigned char> entries;  // 12 bytes each, as in the file
  std::uint32_t next = 0;              // the link to the next directory
  std::size_t claim = 0;               // index of its own bytes in photo_layout::claims
  std::size_t count() const { return entries.size() / entry_size; }
  const unsigned char* entry(std::size_t i) const { return entries.data() + i * entry_size; }
  byte_range bytes() const { return {offset, 2 + entries.size() + 4}; }
};

// What the walk found.
struct photo_layout {
  bool is_jpeg = false;
  // A JPEG: where its Exif segment's marker stands, and where a new one would go when it has
  // none (after the start marker and any JFIF segments).
  std::optional<std::uint64_t> exif_segment;
  std::uint64_t new_segment_at = 0;
  // A JPEG: the size its frame header gives, when one stands before the Exif segment or the scan.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> frame_width_height;
  // The TIFF structure: the whole of a TIFF file, or what follows "Exif\0\0" in the segment.
  // Empty in a JPEG without an Exif segment.
  bool has_tiff = false;
  std::uint64_t tiff_start = 0;
  std::uint64_t tiff_length = 0;
  byte_order order;
  // Every range that the structure declares, clipped to it; the header is the first.
  std::vector<byte_range> claims;
  // Where the furthest declared range ends, beyond the structure in a damaged file: bytes added
  // after the structure would become part of what a reader takes from there.
  std::uint64_t declared_end = 0;
  directory ifd0;
  std::optional<std::size_t> exif_pointer_entry;  // in ifd0
  std::optional<directory> exif;
  std::optional<std::size_t> date_entry;  // in exif
  std::optional<std::size_t> date_value_claim;

  // True when `range` overlaps no claim but the ones listed.
  bool belongs_to_nothing_but(const byte_range& range, std::initializer_list<std::size_t> own) const;
};

// The walk of a JPEG or TIFF photo; none for another kind of file or a layout the walk refuses.
std::optional<photo_layout> walk_photo(const input& photo);

// Whether the input starts as a JPEG or a TIFF file does: the kinds the walk knows.
bool is_jpeg_or_tiff(const input& photo);

// An entry's value bytes: `count` bytes from `offset` of the input.
struct value_bytes {
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  bool operator==(const value_bytes&) const = default;
};

inline constexpr std::uint32_t date_text_length = 19;

// The 20 value bytes of Exif.Photo.DateTimeOriginal, of which the first 19 take a date text, when
// they can be written over where they are: ASCII, 20 bytes ending in NUL, inside the structure
// and belonging to nothing else it declares. None otherwise.
std::optional<value_bytes> find_date_time_original(const input& photo);

// The date as the walk reads it: the text of the entry up to its first NUL, or no text when the
// photo holds no date entry. None when the walk refuses the photo or cannot read the value.
std::optional<std::optional<std::string>> read_date(const input& photo);

// The capture date of a JPEG read from its first bytes alone, where they answer for the date as a
// reader of the whole file would: every segment up to the scan lies whole in them, the walk takes
// the Exif structure, and the date is the 20-byte ASCII entry camera files hold (its text up to
// the first NUL), or there is no date entry (no text). None where more than these bytes, or
// another reading, would be needed.
std::optional<std::optional<std::string>> read_date_from_jpeg_head(const input& head);

// The index of a multi-picture JPEG (its MPF segment, APP2 "MPF\0", before the scan): where the
// header its offsets count from stands and, for each image it lists, its index entry.
struct multi_picture {
  struct image {
    std::uint64_t entry_at = 0;  // the 16 bytes of its index entry: flags, size, offset, links
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;  // from the header; 0 names the first image, which starts the file
    std::uint64_t start(std::uint64_t header) const { return offset == 0 ? 0 : header + offset; }
  };
  std::uint64_t header = 0;
  byte_order order;
  std::vector<image> images;
};

// The index of a JPEG's images: no index (inner none) for a photo without an MPF segment, none
// when there is one that cannot be read whole.
std::optional<std::optional<multi_picture>> read_multi_picture(const input& photo);

}  // namespace exif_layout
