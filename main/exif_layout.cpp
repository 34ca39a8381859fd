/*
 * Finds a photo's TIFF structure (inside the first Exif APP1 segment of a JPEG, or the whole file
 * of a TIFF) and walks it, noting as claims the byte ranges it declares, so that an edit can tell
 * whether the capture date's bytes are shared with anything. walk_photo picks the container,
 * find_exif_segment sets tiff_start and tiff_length, and tiff_walk then reads IFD0 and the Exif
 * directory strictly and every other directory tolerantly. The readers of the date run that walk
 * first and then look at the DateTimeOriginal entry. read_multi_picture parses a JPEG's MPF index
 * on its own walk of the segments.
 */
#include "main/exif_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace exif_layout {

bool memory_input::read(std::uint64_t offset, std::span<unsigned char> into) const {
  // Ordered so that offset plus length never overflows: the offset is checked first, then the
  // length against what remains. With 10 bytes, offset 8 and length 3, 3 > 2 fails.
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
  if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
  return true;
}

file_input::file_input(int fd) : fd_(fd) {
  struct stat st {};
  // Only a regular, non-empty file gets its size; otherwise size_ keeps its default and reads fail
  // beyond it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

bool file_input::read(std::uint64_t offset, std::span<unsigned char> into) const {
  if (offset > size_ || into.size() > size_ - offset) return false;
  std::size_t done = 0;
  while (done < into.size()) {
    // pread may return fewer bytes than asked, so the loop resumes where it stopped. An
    // interrupted call is retried, while end of file (0) or an error fails the whole read.
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::uint16_t byte_order::u16(const unsigned char* p) const {
  // Big-endian bytes 0x12 0x34 give 0x1234; little-endian gives 0x3412.
  return big_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t byte_order::u32(const unsigned char* p) const {
  const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
  return big_ ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

void byte_order::put16(std::string& to, std::uint16_t v) const {
  const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v);
  to += big_ ? std::string{hi, lo} : std::string{lo, hi};
}

void byte_order::put32(std::string& to, std::uint32_t v) const {
  // Halves go high-first for big-endian and low-first for little-endian, and put16 orders each
  // half. 0x11223344 becomes 11 22 33 44 or 44 33 22 11.
  put16(to, static_cast<std::uint16_t>(big_ ? v >> 16 : v));
  put16(to, static_cast<std::uint16_t>(big_ ? v : v >> 16));
}

// True when every claim overlapping `range` is one of the indices in `own`, so a range with no
// claims at all passes.
bool photo_layout::belongs_to_nothing_but(const byte_range& range, std::initializer_list<std::size_t> own) const {
  for (std::size_t i = 0; i < claims.size(); ++i)
    if (claims[i].overlaps(range) && std::find(own.begin(), own.end(), i) == own.end()) return false;
  return true;
}

namespace {

constexpr std::uint16_t gps_ifd_pointer_tag = 0x8825;
constexpr std::uint16_t interop_ifd_pointer_tag = 0xA005;
constexpr std::uint16_t sub_ifds_tag = 0x014A;
// The IFD type, which a pointer to a directory may use instead of LONG.
constexpr std::uint16_t ifd_type = 13;
// Beyond this many directories a walk has gone astray in a damaged file.
constexpr int most_directories = 512;
// Offsets and lengths come in pairs of entries: strips, tiles and the JPEG thumbnail.
constexpr std::uint16_t data_pairs[][2] = {{0x0111, 0x0117}, {0x0144, 0x0145}, {0x0201, 0x0202}};

// Bytes per value of a TIFF type; count times this gives an entry's value size.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED, and types nobody defined
  }
}

// Reads relative to the TIFF structure and fills `layout` in one walk(). visited_ is shared by
// strict and tolerant reads, so no directory is read twice and loops end.
class tiff_walk {
 public:
  tiff_walk(const input& in, photo_layout& layout) : in_(in), layout_(layout) {}

  bool read(std::uint64_t offset, std::span<unsigned char> into) const {
    const std::uint64_t length = layout_.tiff_length;
    // A JPEG's TIFF reads cannot reach past the Exif segment, because offsets beyond tiff_length
    // are refused.
    if (offset > length || into.size() > length - offset) return false;
    return in_.read(layout_.tiff_start + offset, into);
  }

  // Notes a range, cut to the structure; answers its index.
  std::size_t claim(std::uint64_t offset, std::uint64_t length) {
    // declared_end keeps the furthest declared byte even past the structure, while the claim is
    // clipped. Offset 100, length 50 and tiff_length 120 give the claim {100, 20} and a
    // declared_end of at least 150; an offset of 200 gives {120, 0}.
    layout_.declared_end = std::max(layout_.declared_end, offset + length);
    const std::uint64_t end = layout_.tiff_length;
    const std::uint64_t from = std::min(offset, end);
    layout_.claims.push_back({from, std::min(length, end - from)});
    return layout_.claims.size() - 1;
  }

  // A directory on the way to the date: whole, of at most 256 entries.
  std::optional<directory> strict_directory(std::uint32_t offset) {
    auto dir = directory_at(offset, false);
    // A directory already seen fails, e.g. an Exif pointer back at IFD0, so the two directories on
    // the way to the date are distinct.
    if (!dir || !visited_.insert(offset).second) return std::nullopt;
    return dir;
  }

  // Reads a directory. Tolerant: as many whole entries as lie inside, none when not even its
  // count does; its claim covers what it declares.
  std::optional<directory> directory_at(std::uint32_t offset, bool tolerant) {
    unsigned char count_bytes[2];
    if (!read(offset, count_bytes)) return std::nullopt;
    const std::uint16_t count = layout_.order.u16(count_bytes);
    directory dir;
    dir.offset = offset;
    // Count, entries and the 4-byte link to the next directory. With 12-byte entries, 10 entries
    // declare 126 bytes.
    const std::uint64_t declared = 2 + std::uint64_t{count} * entry_size + 4;
    if (!tolerant) {
      // A strict read refuses too many entries, and any entry or link outside the structure.
      if (count > most_entries) return std::nullopt;
      dir.entries.resize(count * entry_size);
      unsigned char link[4];
      if (!read(std::uint64_t{offset} + 2, dir.entries) || !read(std::uint64_t{offset} + 2 + dir.entries.size(), link))
        return std::nullopt;
      dir.next = layout_.order.u32(link);
    } else {
      // The count's read succeeded, so offset + 2 lies inside and this cannot wrap. With 30 bytes
      // of room and 12-byte entries, 2 whole entries are kept. The link is read only when all
      // entries fit; otherwise 0 ends the chain.
      const std::uint64_t room = layout_.tiff_length - offset - 2;
      const std::uint64_t whole = std::min<std::uint64_t>(count, room / entry_size);
      dir.entries.resize(whole * entry_size);
      if (!read(std::uint64_t{offset} + 2, dir.entries)) return std::nullopt;
      unsigned char link[4];
      dir.next = whole == count && read(std::uint64_t{offset} + 2 + dir.entries.size(), link) ? layout_.order.u32(link) : 0;
    }
    // Even a cut-short directory claims its whole declared size, clipped to the structure.
    dir.claim = claim(offset, declared);
    return dir;
  }

  // Claims the values of a directory's entries and the data they point at, and walks the
  // directories they lead to.
  void claim_entries(const directory& dir, bool is_exif) {
    const byte_order& order = layout_.order;
    for (std::size_t i = 0; i < dir.count(); ++i) {
      const unsigned char* entry = dir.entry(i);
      const std::uint16_t tag = order.u16(entry), type = order.u16(entry + 2);
      const std::uint32_t count = order.u32(entry + 4), value = order.u32(entry + 8);
      // At most 8 times a 32-bit count, so no overflow. Values of 4 bytes or fewer sit inside the
      // entry and claim nothing of their own.
      const std::uint64_t size = type_size(type) * count;
      if (size > 4) {
        const std::size_t index = claim(value, size);
        // Remembers which claim holds the date's text, so the overwrite check can exempt just that
        // one.
        if (is_exif && tag == date_time_original_tag) layout_.date_value_claim = index;
      }
      // The Exif pointer in IFD0 was already followed strictly; an Exif pointer tag anywhere else
      // is walked like the other pointers. Only SubIFDs chains are followed through their next
      // links.
      const bool leads_to_directory = tag == gps_ifd_pointer_tag || tag == interop_ifd_pointer_tag ||
                                      tag == sub_ifds_tag || (tag == exif_ifd_pointer_tag && !is_exif_pointer(dir, i));
      if (leads_to_directory && (type == long_type || type == ifd_type))
        for (const std::uint32_t at : values_of(entry)) walk_other(at, tag == sub_ifds_tag);
      // An offsets tag is matched with its length tag in the same directory.
      for (const auto& pair : data_pairs)
        if (tag == pair[0]) claim_data(dir, entry, pair[1]);
    }
  }

  // Walks a directory off the way to the date, and the ones after it when readers follow them.
  void walk_other(std::uint32_t offset, bool follow_next) {
    for (int chain = 0; offset != 0; ++chain) {
      // walked_ caps the directories of all chains together, not of each chain.
      if (++walked_ > most_directories || !visited_.insert(offset).second) return;
      const auto dir = directory_at(offset, true);
      if (!dir) return;
      claim_entries(*dir, false);
      if (!follow_next) return;
      offset = dir->next;
    }
  }

  bool is_exif_pointer(const directory& dir, std::size_t i) const {
    // Compares addresses, so only the layout's own ifd0 object matches; walk() passes layout_.ifd0
    // itself, and a copy would not match.
    return &dir == &layout_.ifd0 && layout_.exif_pointer_entry == i;
  }

  // The SHORT or LONG values of an entry, read as far as they lie inside.
  std::vector<std::uint32_t> values_of(const unsigned char* entry) {
    const byte_order& order = layout_.order;
    const std::uint16_t type = order.u16(entry + 2);
    const std::uint32_t count = order.u32(entry + 4);
    if (type != 3 && type != long_type && type != ifd_type) return {};
    const std::uint64_t each = type_size(type);
    const std::uint64_t size = each * count;
    // Inline values take the entry's 4 value bytes. Out-of-line ones are read as far as they lie
    // inside, cut to whole values: 5 LONGs (20 bytes) starting 10 bytes before the end yield 8
    // bytes, i.e. 2 values.
    std::vector<unsigned char> bytes(size <= 4 ? 4 : 0);
    if (size <= 4) {
      std::memcpy(bytes.data(), entry + 8, 4);
    } else {
      const std::uint32_t at = order.u32(entry + 8);
      if (at >= layout_.tiff_length) return {};
      bytes.resize(std::min<std::uint64_t>(size, layout_.tiff_length - at) / each * each);
      if (!read(at, bytes)) return {};
    }
    std::vector<std::uint32_t> values;
    // The count bounds inline values too: one inline SHORT gives 1 value, not 2.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, bytes.size() / each); ++i)
      values.push_back(each == 2 ? order.u16(&bytes[i * 2]) : order.u32(&bytes[i * 4]));
    return values;
  }

  // Claims the data of offsets in `entry` whose lengths stand in the entry of `length_tag`.
  void claim_data(const directory& dir, const unsigned char* entry, std::uint16_t length_tag) {
    for (std::size_t i = 0; i < dir.count(); ++i) {
      if (layout_.order.u16(dir.entry(i)) != length_tag) continue;
      const auto offsets = values_of(entry), lengths = values_of(dir.entry(i));
      // Pairs the k-th offset with the k-th length, as far as both lists go; each entry carrying
      // the length tag is used.
      for (std::size_t k = 0; k < std::min(offsets.size(), lengths.size()); ++k) claim(offsets[k], lengths[k]);
    }
  }

  // The one entry of `tag` in a directory; false when it is there more than once.
  bool sole_entry(const directory& dir, std::uint16_t tag, std::optional<std::size_t>& found) const {
    for (std::size_t i = 0; i < dir.count(); ++i) {
      if (layout_.order.u16(dir.entry(i)) != tag) continue;
      // `found` comes in empty from the callers. A second occurrence makes the walk refuse the
      // photo, since the right one could not be told.
      if (found) return false;
      found = i;
    }
    return true;
  }

  bool walk() {
    unsigned char header[8];
    if (!read(0, header)) return false;
    // Anything but MM or II is refused; for II the order keeps the layout's default.
    if (header[0] == 'M' && header[1] == 'M') layout_.order = byte_order(true);
    else if (header[0] != 'I' || header[1] != 'I') return false;
    // 42 is the TIFF magic number in the header's byte order.
    if (layout_.order.u16(header + 2) != 42) return false;
    claim(0, 8);

    auto ifd0 = strict_directory(layout_.order.u32(header + 4));
    if (!ifd0) return false;
    layout_.ifd0 = std::move(*ifd0);
    if (!sole_entry(layout_.ifd0, exif_ifd_pointer_tag, layout_.exif_pointer_entry)) return false;
    if (layout_.exif_pointer_entry) {
      const unsigned char* pointer = layout_.ifd0.entry(*layout_.exif_pointer_entry);
      const std::uint16_t type = layout_.order.u16(pointer + 2);
      // The Exif pointer must be a single LONG or IFD value.
      if ((type != long_type && type != ifd_type) || layout_.order.u32(pointer + 4) != 1) return false;
      auto exif = strict_directory(layout_.order.u32(pointer + 8));
      if (!exif) return false;
      layout_.exif = std::move(*exif);
      // A DateTimeOriginal tag listed twice makes the walk refuse the photo.
      if (!sole_entry(*layout_.exif, date_time_original_tag, layout_.date_entry)) return false;
    }
    // Claims start only after both strict reads, so visited_ already holds both directories and no
    // other pointer re-walks them tolerantly.
    claim_entries(layout_.ifd0, false);
    if (layout_.exif) claim_entries(*layout_.exif, true);
    // IFD1 and the directories chained after it are walked tolerantly.
    walk_other(layout_.ifd0.next, true);
    return true;
  }

 private:
  const input& in_;
  photo_layout& layout_;
  std::set<std::uint32_t> visited_;
  int walked_ = 0;
};

bool is_jpeg(const input& in) {
  unsigned char start[2];
  return in.read(0, start) && start[0] == 0xFF && start[1] == 0xD8;
}

bool is_tiff(const input& in) {
  unsigned char start[4];
  return in.read(0, start) && (std::memcmp(start, "II*\0", 4) == 0 || std::memcmp(start, "MM\0*", 4) == 0);
}

// A marker segment of a JPEG's head: its kind, where its marker stands and where its data lie.
struct segment {
  unsigned char kind = 0;
  std::uint64_t at = 0;
  std::uint64_t data = 0;
  std::uint64_t data_length = 0;
  std::uint64_t end() const { return data + data_length; }
};

enum class visit { go_on, stop };

// Calls `each` with every segment from the start marker to the scan, and answers whether the
// head reached the scan (or an earlier stop) without anything that is no marker segment with a
// length on the way.
template <typename Each>
bool walk_segments(const input& in, Each each) {
  // Any number of fill bytes may precede a marker; more than this is no photo worth walking.
  constexpr int most_fill_bytes = 1024;
  // The segment walk starts just after the 2-byte start-of-image marker.
  std::uint64_t at = 2;
  for (int fill = 0;;) {
    unsigned char marker[2];
    if (!in.read(at, marker) || marker[0] != 0xFF) return false;
    // Each extra 0xFF before a marker is skipped one byte at a time.
    if (marker[1] == 0xFF) {
      if (++fill > most_fill_bytes) return false;
      ++at;
      continue;
    }
    fill = 0;
    const unsigned char kind = marker[1];
    if (kind == 0xDA) return true;  // the scan
    // Stuffing, TEM, RST0–7, SOI and EOI carry no length; meeting one before the scan fails the
    // walk.
    const bool has_length = kind != 0x00 && kind != 0x01 && !(kind >= 0xD0 && kind <= 0xD9);
    if (!has_length) return false;
    unsigned char length_bytes[2];
    if (!in.read(at + 2, length_bytes)) return false;
    // The big-endian length counts its own two bytes: a length of 16 means 14 data bytes starting
    // at at + 4.
    const std::uint64_t length = std::uint64_t{length_bytes[0]} << 8 | length_bytes[1];
    if (length < 2) return false;
    const segment seg{kind, at, at + 4, length - 2};
    // The segment's data must lie wholly inside the input.
    if (seg.data > in.size() || seg.data_length > in.size() - seg.data) return false;
    if (each(seg) == visit::stop) return true;
    at = seg.end();
  }
}

bool starts_with(const input& in, const segment& seg, std::span<const unsigned char> signature) {
  if (seg.data_length < signature.size()) return false;
  unsigned char first[8];
  // `first` has room for signatures of up to 8 bytes; the two used have 6 and 4.
  return in.read(seg.data, std::span(first, signature.size())) && std::memcmp(first, signature.data(), signature.size()) == 0;
}

bool is_frame_header(unsigned char kind) {
  // SOF markers are C0–CF, less DHT (C4), JPG (C8) and DAC (CC).
  return kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
}

// Finds the first APP1 segment that starts with "Exif\0\0", the one readers take, before the
// scan; false for anything that is no marker segment with a length on the way.
bool find_exif_segment(const input& in, photo_layout& layout) {
  static constexpr unsigned char exif_signature[6] = {'E', 'x', 'i', 'f', 0, 0};
  bool past_jfif = false;
  // A new Exif segment goes after the leading APP0 segments, or right after SOI when there are
  // none.
  layout.new_segment_at = 2;
  return walk_segments(in, [&](const segment& seg) {
    if (seg.kind == 0xE1 && starts_with(in, seg, exif_signature)) {
      layout.exif_segment = seg.at;
      layout.has_tiff = true;
      layout.tiff_start = seg.data + sizeof exif_signature;
      layout.tiff_length = seg.data_length - sizeof exif_signature;
      return visit::stop;
    }
    unsigned char size[5];
    // A frame header holds precision, then height and width, stored here as width, height. Only
    // one met before the Exif segment is seen, since the walk stops there.
    if (is_frame_header(seg.kind) && !layout.frame_width_height && seg.data_length >= sizeof size &&
        in.read(seg.data, size))
      layout.frame_width_height = {static_cast<std::uint16_t>(size[3] << 8 | size[4]),
                                   static_cast<std::uint16_t>(size[1] << 8 | size[2])};
    if (seg.kind != 0xE0) past_jfif = true;
    if (!past_jfif) layout.new_segment_at = seg.end();
    return visit::go_on;
  });
}

// Reads the index that follows "MPF\0" in `seg`; none when any of it lies outside the segment.
std::optional<multi_picture> index_in(const input& in, const segment& seg) {
  constexpr std::uint16_t entries_tag = 0xB002;
  constexpr std::uint64_t image_entry_size = 16;
  multi_picture index;
  // MPF offsets are relative to the header just after the 4-byte "MPF\0"; starts_with has ensured
  // those 4 bytes exist.
  index.header = seg.data + 4;
  const std::uint64_t length = seg.data_length - 4;
  const auto read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return offset <= length && into.size() <= length - offset && in.read(index.header + offset, into);
  };
  unsigned char header[8];
  if (!read(0, header)) return std::nullopt;
  if (header[0] == 'M' && header[1] == 'M') index.order = byte_order(true);
  else if (header[0] != 'I' || header[1] != 'I') return std::nullopt;
  const byte_order& order = index.order;
  if (order.u16(header + 2) != 42) return std::nullopt;
  const std::uint32_t directory_at = order.u32(header + 4);
  unsigned char count_bytes[2];
  if (!read(directory_at, count_bytes)) return std::nullopt;
  std::vector<unsigned char> entries(std::size_t{order.u16(count_bytes)} * entry_size);
  if (!read(std::uint64_t{directory_at} + 2, entries)) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> listed;  // count and offset of the entries
  for (std::size_t i = 0; i < entries.size(); i += entry_size) {
    if (order.u16(&entries[i]) != entries_tag) continue;
    if (listed) return std::nullopt;
    listed = {order.u32(&entries[i + 4]), order.u32(&entries[i + 8])};
  }
  // The entry's count is a byte size: a multiple of 16 above 4 means at least one 16-byte image
  // entry, and it must fit in the segment.
  if (!listed || listed->first % image_entry_size != 0 || listed->first <= 4 || listed->first > length) return std::nullopt;
  std::vector<unsigned char> images(listed->first);
  if (!read(listed->second, images)) return std::nullopt;
  for (std::size_t i = 0; i < images.size(); i += image_entry_size)
    index.images.push_back({index.header + listed->second + i, order.u32(&images[i]), order.u32(&images[i + 4]),
                            order.u32(&images[i + 8])});
  return index;
}

}  // namespace

std::optional<std::optional<std::string>> read_date_from_jpeg_head(const input& head) {
  if (!is_jpeg(head)) return std::nullopt;
  // Never told to stop, the walk of the segments answers true only where it reached the scan.
  if (!walk_segments(head, [](const segment&) { return visit::go_on; })) return std::nullopt;
  // `head` may be just the file's start; reaching the scan above shows the whole head is there.
  const auto layout = walk_photo(head);
  if (!layout) return std::nullopt;
  // No Exif directory or no date entry: an answer of no date, not a failure.
  if (!layout->exif || !layout->date_entry) return std::optional<std::string>();
  const unsigned char* entry = layout->exif->entry(*layout->date_entry);
  const byte_order& order = layout->order;
  const std::uint32_t value = order.u32(entry + 8);
  // Only an ASCII entry of exactly the date's length plus its terminator, lying inside the
  // structure, is read.
  if (order.u16(entry + 2) != ascii_type || order.u32(entry + 4) != date_text_length + 1 ||
      value > layout->tiff_length || date_text_length + 1 > layout->tiff_length - value)
    return std::nullopt;
  std::string text(date_text_length + 1, '\0');
  if (!head.read(layout->tiff_start + value, std::span(reinterpret_cast<unsigned char*>(text.data()), text.size())) ||
      text.back() != '\0')
    return std::nullopt;
  // The text is cut at its first NUL, so an early NUL gives a shorter string.
  return std::optional<std::string>(text.substr(0, text.find('\0')));
}

std::optional<std::optional<multi_picture>> read_multi_picture(const input& photo) {
  static constexpr unsigned char mpf_signature[4] = {'M', 'P', 'F', 0};
  // A photo that is no JPEG, or has no MPF segment, lists no images; only an MPF index that cannot
  // be read fails.
  if (!is_jpeg(photo)) return std::optional<multi_picture>();
  std::optional<segment> found;
  if (!walk_segments(photo, [&](const segment& seg) {
        if (seg.kind != 0xE2 || !starts_with(photo, seg, mpf_signature)) return visit::go_on;
        found = seg;
        return visit::stop;
      }))
    return std::optional<multi_picture>();  // a head the walk cannot follow lists no images
  if (!found) return std::optional<multi_picture>();
  auto index = index_in(photo, *found);
  if (!index) return std::nullopt;
  return std::optional<multi_picture>(std::move(*index));
}

std::optional<photo_layout> walk_photo(const input& photo) {
  photo_layout layout;
  if (is_jpeg(photo)) {
    layout.is_jpeg = true;
    if (!find_exif_segment(photo, layout)) return std::nullopt;
    // A JPEG without an Exif segment is a valid layout with has_tiff false.
    if (!layout.has_tiff) return layout;
  } else if (is_tiff(photo)) {
    layout.has_tiff = true;
    // The TIFF structure is the whole file, so tiff_start keeps its default.
    layout.tiff_length = photo.size();
  } else {
    return std::nullopt;
  }
  if (!tiff_walk(photo, layout).walk()) return std::nullopt;
  return layout;
}

bool is_jpeg_or_tiff(const input& photo) { return is_jpeg(photo) || is_tiff(photo); }

namespace {

// The date entry's type, count and value offset.
struct date_entry_fields {
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};

std::optional<date_entry_fields> date_entry_of(const photo_layout& layout) {
  if (!layout.exif || !layout.date_entry) return std::nullopt;
  const unsigned char* entry = layout.exif->entry(*layout.date_entry);
  return date_entry_fields{layout.order.u16(entry + 2), layout.order.u32(entry + 4), layout.order.u32(entry + 8)};
}

}  // namespace

std::optional<value_bytes> find_date_time_original(const input& photo) {
  const auto layout = walk_photo(photo);
  if (!layout) return std::nullopt;
  const auto date = date_entry_of(*layout);
  // Only an ASCII value of the exact length, held out of line and therefore claimed, can be
  // written over.
  if (!date || date->type != ascii_type || date->count != date_text_length + 1 || !layout->date_value_claim)
    return std::nullopt;
  const byte_range value{date->value, date->count};
  // Refused when any other claim overlaps the text's bytes.
  if (value.end() > layout->tiff_length || !layout->belongs_to_nothing_but(value, {*layout->date_value_claim}))
    return std::nullopt;
  // The text ends within the entry: only then do 19 new bytes make the whole new text.
  unsigned char last = 0xFF;
  if (!photo.read(layout->tiff_start + value.offset + date_text_length, std::span(&last, 1)) || last != 0)
    return std::nullopt;
  // Answers the offset in the whole photo, not in the TIFF structure.
  return value_bytes{layout->tiff_start + value.offset, date->count};
}

std::optional<std::optional<std::string>> read_date(const input& photo) {
  const auto layout = walk_photo(photo);
  if (!layout) return std::nullopt;
  const auto date = date_entry_of(*layout);
  if (!date) return std::optional<std::string>();
  // Any type and count is read: up to 4 bytes from inside the entry, more from where the value
  // points.
  const std::uint64_t size = type_size(date->type) * date->count;
  std::string value(size, '\0');
  if (size <= 4) {
    std::memcpy(value.data(), layout->exif->entry(*layout->date_entry) + 8, size);
  } else if (date->value > layout->tiff_length || size > layout->tiff_length - date->value ||
             !photo.read(layout->tiff_start + date->value,
                         std::span(reinterpret_cast<unsigned char*>(value.data()), value.size()))) {
    return std::nullopt;
  }
  // Cut at the first NUL; a value without one is returned whole.
  return std::optional<std::string>(value.substr(0, value.find('\0')));
}

}  // namespace exif_layout
