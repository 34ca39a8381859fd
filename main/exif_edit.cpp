#include "main/exif_edit.h"

#include <algorithm>
#include <limits>

namespace exif_layout {

namespace {

constexpr std::uint64_t largest_segment = 0xFFFF;
constexpr std::uint64_t largest_offset = std::numeric_limits<std::uint32_t>::max();

std::string entry_bytes(const byte_order& order, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                        std::string_view value) {
  std::string entry;
  order.put16(entry, tag);
  order.put16(entry, type);
  order.put32(entry, count);
  entry += value;
  entry.resize(entry_size, '\0');
  return entry;
}

std::string offset_bytes(const byte_order& order, std::uint32_t offset) {
  std::string bytes;
  order.put32(bytes, offset);
  return bytes;
}

// The entries of a directory with `added` put in tag order (a reader may insist on it) and every
// entry of `replaced` left out.
std::vector<std::string> entries_with(const byte_order& order, const directory& dir, const std::string& added,
                                      std::uint16_t replaced) {
  std::vector<std::string> entries;
  const std::uint16_t added_tag = order.u16(reinterpret_cast<const unsigned char*>(added.data()));
  bool placed = false;
  for (std::size_t i = 0; i < dir.count(); ++i) {
    const std::uint16_t tag = order.u16(dir.entry(i));
    if (tag == replaced) continue;
    if (!placed && tag > added_tag) {
      entries.push_back(added);
      placed = true;
    }
    entries.emplace_back(reinterpret_cast<const char*>(dir.entry(i)), entry_size);
  }
  if (!placed) entries.push_back(added);
  return entries;
}

std::string directory_bytes(const byte_order& order, const std::vector<std::string>& entries, std::uint32_t next) {
  std::string bytes;
  order.put16(bytes, static_cast<std::uint16_t>(entries.size()));
  for (const auto& entry : entries) bytes += entry;
  order.put32(bytes, next);
  return bytes;
}

// The date entry whose value, when it does not fit the entry, follows a directory of `entries`
// entries placed at `directory_at`.
struct date_block {
  std::string value;  // the text and its NUL
  std::uint32_t count() const { return static_cast<std::uint32_t>(value.size()); }
  bool inline_value() const { return value.size() <= 4; }
  std::string entry(const byte_order& order, std::uint32_t value_at) const {
    return entry_bytes(order, date_time_original_tag, ascii_type, count(),
                       inline_value() ? value : offset_bytes(order, value_at));
  }
  std::string after_directory() const { return inline_value() ? std::string() : value; }
};

std::uint64_t directory_size(std::size_t entries) { return 2 + entries * entry_size + 4; }

// The new structure put from `from` on: a copy of the Exif directory
// with the new date, or a copy of IFD0 with a pointer to a new Exif directory; the offset of the
// directory that the 4-byte pointer (or the header) must name.
struct appended {
  std::string bytes;
  std::uint32_t first_directory = 0;
};

std::optional<appended> appended_structure(const photo_layout& layout, const date_block& date, std::uint64_t from) {
  const byte_order& order = layout.order;
  appended out;
  // A damaged structure that declares bytes beyond its end would take some of the new ones as
  // its own: what a reader takes from there would change.
  if (layout.declared_end > layout.tiff_length) return std::nullopt;
  const std::uint64_t start = from + (from & 1);  // directories start on a word boundary
  out.bytes.assign(start - from, '\0');
  if (layout.exif) {
    const std::size_t count = layout.exif->count() + (layout.date_entry ? 0 : 1);
    if (count > most_entries) return std::nullopt;
    const std::uint64_t value_at = start + directory_size(count);
    if (value_at + date.value.size() > largest_offset) return std::nullopt;
    const auto entries = entries_with(order, *layout.exif, date.entry(order, static_cast<std::uint32_t>(value_at)),
                                      date_time_original_tag);
    out.bytes += directory_bytes(order, entries, layout.exif->next) + date.after_directory();
  } else {
    const std::size_t count = layout.ifd0.count() + 1;
    if (count > most_entries) return std::nullopt;
    const std::uint64_t exif_at = start + directory_size(count);
    const std::uint64_t value_at = exif_at + directory_size(1);
    if (value_at + date.value.size() > largest_offset) return std::nullopt;
    const std::string pointer =
        entry_bytes(order, exif_ifd_pointer_tag, long_type, 1, offset_bytes(order, static_cast<std::uint32_t>(exif_at)));
    out.bytes += directory_bytes(order, entries_with(order, layout.ifd0, pointer, exif_ifd_pointer_tag), layout.ifd0.next);
    out.bytes += directory_bytes(order, {date.entry(order, static_cast<std::uint32_t>(value_at))}, 0);
    out.bytes += date.after_directory();
  }
  out.first_directory = static_cast<std::uint32_t>(start);
  return out;
}

// A whole new Exif segment holding what EXIF requires of a JPEG's metadata beside the date: in
// IFD0 the resolution (72 dots an inch, as nothing else is known), the chroma positioning and the
// Exif pointer; in the Exif directory the versions, the component order, the colour space and,
// where the frame header gives it, the image size. The date's text comes last, after the Exif
// directory, as in a copy this writer adds, so that the next addition can take the place back.
std::string new_exif_segment(const date_block& date, const std::optional<std::pair<std::uint16_t, std::uint16_t>>& size) {
  constexpr std::uint16_t short_type = 3, rational_type = 5, undefined_type = 7;
  const byte_order order(false);
  const auto short_value = [&](std::uint16_t v) {
    std::string bytes;
    order.put16(bytes, v);
    return bytes;
  };
  std::string tiff = "II*";
  tiff += '\0';
  order.put32(tiff, 8);
  constexpr std::uint32_t ifd0_at = 8, ifd0_entries = 5;
  const std::uint32_t resolution_at = ifd0_at + static_cast<std::uint32_t>(directory_size(ifd0_entries));
  const std::uint32_t exif_at = resolution_at + 16;
  const std::size_t exif_entries = size ? 7 : 5;
  const std::uint32_t value_at = exif_at + static_cast<std::uint32_t>(directory_size(exif_entries));
  tiff += directory_bytes(order,
                          {entry_bytes(order, 0x011A, rational_type, 1, offset_bytes(order, resolution_at)),
                           entry_bytes(order, 0x011B, rational_type, 1, offset_bytes(order, resolution_at + 8)),
                           entry_bytes(order, 0x0128, short_type, 1, short_value(2)),  // inches
                           entry_bytes(order, 0x0213, short_type, 1, short_value(1)),  // centred
                           entry_bytes(order, exif_ifd_pointer_tag, long_type, 1, offset_bytes(order, exif_at))},
                          0);
  for (int axis = 0; axis < 2; ++axis) {
    order.put32(tiff, 72);
    order.put32(tiff, 1);
  }
  std::vector<std::string> exif = {entry_bytes(order, 0x9000, undefined_type, 4, "0230"), date.entry(order, value_at),
                                   entry_bytes(order, 0x9101, undefined_type, 4, std::string("\1\2\3\0", 4)),
                                   entry_bytes(order, 0xA000, undefined_type, 4, "0100"),
                                   entry_bytes(order, 0xA001, short_type, 1, short_value(1))};  // sRGB
  if (size) {
    exif.push_back(entry_bytes(order, 0xA002, short_type, 1, short_value(size->first)));
    exif.push_back(entry_bytes(order, 0xA003, short_type, 1, short_value(size->second)));
  }
  tiff += directory_bytes(order, exif, 0);
  tiff += date.after_directory();
  const std::size_t length = 2 + 6 + tiff.size();
  std::string segment{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length)};
  return segment + std::string("Exif\0\0", 6) + tiff;
}

// The bytes of the date texts EXIF knows, known dates and unknown ones alike, by their shape.
bool has_date_shape(const unsigned char* text) {
  for (const std::size_t at : {4, 7, 13, 16})
    if (text[at] != ':') return false;
  return text[10] == ' ' && text[date_text_length] == 0;
}

// An Exif directory this writer added, as a removal left it: at the end of the structure after
// everything else it declares, followed only by the cleared bytes of the entry taken out and the
// old text that nothing names any more. Where it starts, for the next copy to take its place;
// none when the end of the structure looks any other way, as nothing may be lost that some
// reader could still find there.
std::optional<std::uint64_t> own_leftover_copy(const photo_layout& layout, const input& photo) {
  if (!layout.exif || layout.date_entry) return std::nullopt;
  const directory& exif = *layout.exif;
  constexpr std::uint64_t leftover = entry_size + date_text_length + 1;
  if (exif.offset & 1 || exif.bytes().end() + leftover != layout.tiff_length) return std::nullopt;
  for (std::size_t i = 0; i < layout.claims.size(); ++i)
    if (i != exif.claim && layout.claims[i].length > 0 && layout.claims[i].end() > exif.offset) return std::nullopt;
  unsigned char tail[leftover];
  if (!photo.read(layout.tiff_start + exif.bytes().end(), tail)) return std::nullopt;
  if (std::any_of(tail, tail + entry_size, [](unsigned char b) { return b != 0; })) return std::nullopt;
  if (!has_date_shape(tail + entry_size)) return std::nullopt;
  return exif.offset;
}

// A multi-picture JPEG's index counts the offsets of its further images from its own header, and
// the first image's size: bytes added to the first image before those images move them away
// from a header that stands before the added bytes (when the header stands after them, it moves
// with the images). Adds the index patches that keep every image where the index says; false
// where the index cannot be read or an image would be cut by the change.
bool keep_further_images_found(const input& photo, edit& change) {
  const auto index = read_multi_picture(photo);
  if (!index) return false;
  if (!*index) return true;
  const std::int64_t growth = static_cast<std::int64_t>(change.inserted.size()) - static_cast<std::int64_t>(change.replaced);
  if (growth == 0) return true;
  const std::uint64_t from = change.insert_at, to = change.insert_at + change.replaced;
  const std::uint64_t header = (*index)->header;
  const byte_order& order = (*index)->order;
  const auto patch = [&](std::uint64_t at, std::uint32_t old_value) {
    const std::int64_t value = static_cast<std::int64_t>(old_value) + growth;
    if (value < 0 || value > static_cast<std::int64_t>(largest_offset)) return false;
    change.patches.push_back({at, offset_bytes(order, static_cast<std::uint32_t>(value))});
    return true;
  };
  for (const auto& image : (*index)->images) {
    const std::uint64_t start = image.start(header), end = start + image.size;
    if (image.offset == 0) {
      if (start > from || end < to || !patch(image.entry_at + 4, image.size)) return false;
    } else if (to <= start) {
      if (header < from && !patch(image.entry_at + 8, image.offset)) return false;
      if (header >= from && header < to) return false;
    } else if (end > from) {
      return false;
    }
  }
  return true;
}

std::optional<edit> overwrite_in_place(const photo_layout& layout, const input& photo, const date_block& date) {
  if (!layout.exif || !layout.date_entry || !layout.date_value_claim || date.inline_value()) return std::nullopt;
  const unsigned char* entry = layout.exif->entry(*layout.date_entry);
  const byte_order& order = layout.order;
  if (order.u16(entry + 2) != ascii_type || order.u32(entry + 4) != date.count()) return std::nullopt;
  const byte_range value{order.u32(entry + 8), date.count()};
  if (value.end() > layout.tiff_length || !layout.belongs_to_nothing_but(value, {*layout.date_value_claim}))
    return std::nullopt;
  // The old text ends where the new one does, so the bytes written make the whole new text.
  unsigned char last = 0xFF;
  if (!photo.read(layout.tiff_start + value.end() - 1, std::span(&last, 1)) || last != 0) return std::nullopt;
  edit change;
  change.patches.push_back({layout.tiff_start + value.offset, date.value.substr(0, date.value.size() - 1)});
  return change;
}

}  // namespace

std::optional<edit> plan_date_write(const input& photo, std::string_view text, date_placement placement) {
  const auto layout = walk_photo(photo);
  if (!layout) return std::nullopt;
  date_block date{std::string(text) + '\0'};
  if (date.value.size() > largest_segment) return std::nullopt;
  if (!layout->has_tiff) {
    edit change;
    change.insert_at = layout->new_segment_at;
    change.inserted = new_exif_segment(date, layout->frame_width_height);
    change.new_segment = true;
    if (change.inserted.size() - 2 > largest_segment) return std::nullopt;
    if (!keep_further_images_found(photo, change)) return std::nullopt;
    return change;
  }
  if (placement == date_placement::over_old_bytes_if_free)
    if (auto in_place = overwrite_in_place(*layout, photo, date)) return in_place;

  const std::uint64_t from = own_leftover_copy(*layout, photo).value_or(layout->tiff_length);
  const auto added = appended_structure(*layout, date, from);
  if (!added) return std::nullopt;
  edit change;
  // The 4 bytes that name the directory replaced, which may belong to nothing but their own.
  const byte_order& order = layout->order;
  if (layout->exif) {
    const std::uint64_t pointer = layout->ifd0.offset + 2 + *layout->exif_pointer_entry * entry_size + 8;
    if (!layout->belongs_to_nothing_but({pointer, 4}, {layout->ifd0.claim})) return std::nullopt;
    change.patches.push_back({layout->tiff_start + pointer, offset_bytes(order, added->first_directory)});
  } else {
    if (!layout->belongs_to_nothing_but({4, 4}, {0})) return std::nullopt;
    change.patches.push_back({layout->tiff_start + 4, offset_bytes(order, added->first_directory)});
  }
  if (layout->is_jpeg) {
    const std::uint64_t length = 2 + 6 + from + added->bytes.size();
    if (length > largest_segment) return std::nullopt;
    change.patches.push_back({*layout->exif_segment + 2, std::string{static_cast<char>(length >> 8), static_cast<char>(length)}});
  }
  change.insert_at = layout->tiff_start + from;
  change.replaced = layout->tiff_length - from;
  change.inserted = added->bytes;
  if (layout->is_jpeg && !keep_further_images_found(photo, change)) return std::nullopt;
  return change;
}

std::optional<edit> plan_date_removal(const input& photo) {
  const auto layout = walk_photo(photo);
  if (!layout) return std::nullopt;
  if (!layout->exif || !layout->date_entry) return edit{};
  const directory& exif = *layout->exif;
  if (!layout->belongs_to_nothing_but(exif.bytes(), {exif.claim})) return std::nullopt;
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < exif.count(); ++i)
    if (i != *layout->date_entry) entries.emplace_back(reinterpret_cast<const char*>(exif.entry(i)), entry_size);
  std::string bytes = directory_bytes(layout->order, entries, exif.next);
  bytes.resize(exif.bytes().length, '\0');  // the freed entry's 12 bytes cleared
  edit change;
  change.patches.push_back({layout->tiff_start + exif.offset, std::move(bytes)});
  return change;
}

std::vector<unsigned char> edited(std::span<const unsigned char> photo, const edit& change) {
  std::vector<unsigned char> bytes(photo.begin(), photo.end());
  for (const auto& patch : change.patches)
    std::copy(patch.bytes.begin(), patch.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
  const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(change.insert_at);
  const auto kept = bytes.erase(at, at + static_cast<std::ptrdiff_t>(change.replaced));
  bytes.insert(kept, change.inserted.begin(), change.inserted.end());
  return bytes;
}

}  // namespace exif_layout
