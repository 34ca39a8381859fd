#include "main/exif_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace exif_layout {

bool memory_input::read(std::uint64_t offset, std::span<unsigned char> into) const {
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
  std::memcpy(into.data(), bytes_.data() + offset, into.size());
  return true;
}

file_input::file_input(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

bool file_input::read(std::uint64_t offset, std::span<unsigned char> into) const {
  if (offset > size_ || into.size() > size_ - offset) return false;
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

constexpr std::uint16_t exif_ifd_pointer_tag = 0x8769;
constexpr std::uint16_t date_time_original_tag = 0x9003;
constexpr std::uint16_t ascii_type = 2;
constexpr std::uint16_t long_type = 4;
constexpr std::uint16_t ifd_type = 13;
constexpr std::uint32_t date_entry_count = date_text_length + 1;
// Exiv2 reads no directory of more entries than this; a walk that finds more has gone astray.
constexpr std::uint16_t most_entries = 256;
constexpr std::size_t entry_size = 12;

struct byte_range {
  std::uint64_t offset;
  std::uint64_t length;
  bool overlaps(const byte_range& other) const {
    return offset < other.offset + other.length && other.offset < offset + length;
  }
};

// The TIFF structure within its window of the input: the whole of a TIFF file, or what follows
// "Exif\0\0" in a JPEG's segment. Offsets in the structure count from the window's start.
class tiff_window {
 public:
  tiff_window(const input& in, std::uint64_t start, std::uint64_t length) : in_(in), start_(start), length_(length) {}

  // Reads bytes wholly inside the window and remembers them as structure.
  bool read(std::uint64_t offset, std::span<unsigned char> into) {
    if (offset > length_ || into.size() > length_ - offset) return false;
    if (!in_.read(start_ + offset, into)) return false;
    structure_.push_back({offset, into.size()});
    return true;
  }

  // Remembers bytes as structure without reading them: a directory's link to the next one, which
  // a reader follows whether or not this walk needs it.
  void note_structure(const byte_range& range) { structure_.push_back(range); }

  bool set_byte_order(const unsigned char* mark) {
    if (mark[0] == 'I' && mark[1] == 'I') big_endian_ = false;
    else if (mark[0] == 'M' && mark[1] == 'M') big_endian_ = true;
    else return false;
    return true;
  }
  std::uint16_t u16(const unsigned char* p) const {
    return big_endian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const unsigned char* p) const {
    const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return big_endian_ ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
  }

  bool inside(std::uint64_t offset, std::uint64_t length) const { return offset <= length_ && length <= length_ - offset; }
  bool touches_structure(const byte_range& range) const {
    for (const auto& read : structure_)
      if (read.overlaps(range)) return true;
    return false;
  }
  std::uint64_t start() const { return start_; }

 private:
  const input& in_;
  std::uint64_t start_;
  std::uint64_t length_;
  bool big_endian_ = false;
  std::vector<byte_range> structure_;
};

// The 12 bytes of the one entry of `tag` in the directory at `offset`; none when the directory
// cannot be read whole or holds the tag other than once.
std::optional<std::array<unsigned char, entry_size>> sole_entry(tiff_window& tiff, std::uint32_t offset,
                                                                std::uint16_t tag) {
  unsigned char count_bytes[2];
  if (!tiff.read(offset, count_bytes)) return std::nullopt;
  const std::uint16_t count = tiff.u16(count_bytes);
  if (count == 0 || count > most_entries) return std::nullopt;
  std::vector<unsigned char> entries(count * entry_size);
  if (!tiff.read(std::uint64_t{offset} + 2, entries)) return std::nullopt;
  tiff.note_structure({std::uint64_t{offset} + 2 + entries.size(), 4});
  std::optional<std::array<unsigned char, entry_size>> found;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* entry = entries.data() + i * entry_size;
    if (tiff.u16(entry) != tag) continue;
    if (found) return std::nullopt;
    found.emplace();
    std::memcpy(found->data(), entry, entry_size);
  }
  return found;
}

std::optional<value_bytes> date_in_tiff(tiff_window& tiff) {
  unsigned char header[8];
  if (!tiff.read(0, header) || !tiff.set_byte_order(header) || tiff.u16(header + 2) != 42) return std::nullopt;

  const auto pointer = sole_entry(tiff, tiff.u32(header + 4), exif_ifd_pointer_tag);
  if (!pointer) return std::nullopt;
  const std::uint16_t pointer_type = tiff.u16(pointer->data() + 2);
  if ((pointer_type != long_type && pointer_type != ifd_type) || tiff.u32(pointer->data() + 4) != 1)
    return std::nullopt;

  const auto date = sole_entry(tiff, tiff.u32(pointer->data() + 8), date_time_original_tag);
  if (!date || tiff.u16(date->data() + 2) != ascii_type || tiff.u32(date->data() + 4) != date_entry_count)
    return std::nullopt;
  const byte_range value{tiff.u32(date->data() + 8), date_entry_count};
  if (!tiff.inside(value.offset, value.length) || tiff.touches_structure(value)) return std::nullopt;

  // The text ends within the entry: only then do 19 new bytes make the whole new text.
  unsigned char last = 0xFF;
  if (!tiff.read(value.offset + date_text_length, std::span(&last, 1)) || last != 0) return std::nullopt;
  return value_bytes{tiff.start() + value.offset, date_entry_count};
}

bool is_jpeg(const input& in) {
  unsigned char start[2];
  return in.read(0, start) && start[0] == 0xFF && start[1] == 0xD8;
}

bool is_tiff(const input& in) {
  unsigned char start[4];
  return in.read(0, start) && (std::memcmp(start, "II*\0", 4) == 0 || std::memcmp(start, "MM\0*", 4) == 0);
}

// The first APP1 segment that starts with "Exif\0\0", the one Exiv2 reads; the walk ends at the
// start of the scan or at anything that is no marker segment with a length.
std::optional<value_bytes> date_in_jpeg(const input& in) {
  static constexpr unsigned char exif_signature[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Any number of fill bytes may precede a marker; more than this is no photo worth walking.
  constexpr int most_fill_bytes = 1024;
  std::uint64_t at = 2;
  for (int fill = 0;;) {
    unsigned char marker[2];
    if (!in.read(at, marker) || marker[0] != 0xFF) return std::nullopt;
    if (marker[1] == 0xFF) {
      if (++fill > most_fill_bytes) return std::nullopt;
      ++at;
      continue;
    }
    fill = 0;
    const unsigned char kind = marker[1];
    const bool has_length = kind != 0x00 && kind != 0x01 && !(kind >= 0xD0 && kind <= 0xDA);
    if (!has_length) return std::nullopt;
    unsigned char length_bytes[2];
    if (!in.read(at + 2, length_bytes)) return std::nullopt;
    const std::uint64_t length = std::uint64_t{length_bytes[0]} << 8 | length_bytes[1];
    if (length < 2) return std::nullopt;
    const std::uint64_t data = at + 4;
    const std::uint64_t data_length = length - 2;
    if (kind == 0xE1 && data_length >= sizeof exif_signature) {
      unsigned char signature[sizeof exif_signature];
      if (!in.read(data, signature)) return std::nullopt;
      if (std::memcmp(signature, exif_signature, sizeof signature) == 0) {
        if (data > in.size() || data_length > in.size() - data) return std::nullopt;
        tiff_window tiff(in, data + sizeof exif_signature, data_length - sizeof exif_signature);
        return date_in_tiff(tiff);
      }
    }
    at = data + data_length;
  }
}

}  // namespace

std::optional<value_bytes> find_date_time_original(const input& photo) {
  if (is_jpeg(photo)) return date_in_jpeg(photo);
  if (is_tiff(photo)) {
    tiff_window tiff(photo, 0, photo.size());
    return date_in_tiff(tiff);
  }
  return std::nullopt;
}

}  // namespace exif_layout
