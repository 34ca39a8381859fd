// Where a photo keeps its capture date: the bytes of the EXIF entry DateTimeOriginal inside a
// JPEG's Exif segment or a TIFF file, found by walking the TIFF structure (header, IFD0, Exif
// sub-IFD) in either byte order with every offset and count checked against the input.
//
// Only an entry that can take a new date by overwriting its value bytes is answered: ASCII, 20
// bytes, ending in NUL, each of its tags found once, and its value apart from every structure
// read on the way to it and from the directories' links to the next ones (so writing the value
// cannot change what a later walk finds).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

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

// An entry's value bytes: `count` bytes from `offset` of the input.
struct value_bytes {
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  bool operator==(const value_bytes&) const = default;
};

inline constexpr std::uint32_t date_text_length = 19;

// The 20 value bytes of Exif.Photo.DateTimeOriginal, of which the first 19 take a date text; none
// when the input is no JPEG or TIFF, holds no such entry, or anything on the way is out of bounds,
// repeated or shaped otherwise.
std::optional<value_bytes> find_date_time_original(const input& photo);

}  // namespace exif_layout
