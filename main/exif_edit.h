// Changes of a photo's capture date that move nothing that exists, planned on the walk of its
// TIFF structure (main/exif_layout.h):
// - a date whose value bytes belong to nothing else and have room for the text is written over;
// - a date is taken away by deleting its entry from the Exif directory where it stands;
// - any other date is added by putting a copy of the Exif directory that holds the new entry,
//   and the text, after the end of the TIFF structure (inside the Exif segment of a JPEG, at the
//   end of a TIFF file) and pointing IFD0's Exif pointer at the copy; without an Exif directory
//   IFD0 is copied with a pointer to a new one, and the header points at the copy; a JPEG
//   without an Exif segment gets a new one with the entries EXIF requires.
// A copy this writer added before, left at the end of the structure as a removal left it (the
//   freed entry's cleared bytes, then the old text that nothing names any more), is taken back by
//   the next addition: the new copy goes where it stood, so that setting and taking away a date
//   again and again does not grow the photo.
// Offsets inside maker notes and everything else the file declares stay valid; so do the offsets
// of the further images of a multi-picture JPEG, which are moved with the bytes added before them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/exif_layout.h"

namespace exif_layout {

// Bytes overwritten where they are, and at most one run of bytes, from one offset, replaced by
// new bytes (of another length, or none taken out: an insertion).
struct edit {
  struct patch {
    std::uint64_t offset = 0;
    std::string bytes;
  };
  std::vector<patch> patches;  // offsets in the photo as it is, outside the replaced run
  std::uint64_t insert_at = 0;
  std::uint64_t replaced = 0;  // bytes from insert_at that `inserted` takes the place of
  std::string inserted;
  // Whether `inserted` is a whole new Exif segment, whose entries beside the date are new too.
  bool new_segment = false;

  // Whether the edit is more than bytes overwritten: the whole photo is then written anew.
  bool rewrites_a_run() const { return !inserted.empty() || replaced > 0; }
  bool changes_size() const { return inserted.size() != replaced; }
  bool changes_nothing() const { return patches.empty() && !rewrites_a_run(); }
};

// Where a new date may go: over the old one's bytes when they allow it, or only added.
enum class date_placement { over_old_bytes_if_free, added };

// Sets the capture date to `text`. None where no such edit applies: the walk refuses the photo,
// a directory would pass 256 entries, or an Exif segment 64 KiB.
std::optional<edit> plan_date_write(const input& photo, std::string_view text,
                                    date_placement placement = date_placement::over_old_bytes_if_free);

// Takes the capture date away; an edit that changes nothing when the photo holds none. None
// where the walk refuses the photo or the directory's bytes belong to something else as well.
std::optional<edit> plan_date_removal(const input& photo);

// The photo's bytes with the edit made.
std::vector<unsigned char> edited(std::span<const unsigned char> photo, const edit& change);

}  // namespace exif_layout
