// A photo's capture date, the EXIF tag "Exif.Photo.DateTimeOriginal", read through Exiv2 (or from
// the first bytes of a JPEG where our own walk of them answers as Exiv2 would) and written by our
// own minimal edit or through Exiv2, and the two methods of the main window that reach it.
//
// Images that Exiv2 cannot read count as having no metadata: files of unknown type, damaged
// images, folders, and the types left out on purpose (PNG, the ISO media formats such as HEIF,
// AVIF and CR3, and video), which fail as unknown types do.
#pragma once

#include <string>

#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"

namespace platform {
class file_content;
class unflushed_volumes;
}

namespace main_window {

// Reads the capture date. True when the metadata was read: `text` then holds the tag's text, or
// stays as given when the tag is absent or empty. False when Exiv2 could not read the file:
// `text` then holds Exiv2's error code as decimal text.
bool read_exif_date(const std::string& path, std::string& text);
// The same, of a file the caller has opened; its content is read now.
bool read_exif_date(platform::file_content& content, const std::string& path, std::string& text);

// Sets the capture date to `text`. A JPEG or TIFF photo is changed by our own edit of its TIFF
// structure (main/exif_edit.h), which moves no byte that exists: the text over the old one's
// bytes where they belong to nothing else (no other byte changes), else a copy of the directory
// holding the new entry added after the structure, the photo then replaced by a new file (see
// platform/file_replacement.h). Only where no such edit applies does Exiv2 rewrite the photo,
// and only when it read the photo without complaint. Every write must read back, through Exiv2
// and through our own walk, with the date and every other entry it held. True when written;
// false leaves the file as it was. A change made in place is flushed before the answer, or, when
// `flushed_later` is given, noted there for the caller's one flush of the volume; a new file
// that replaces the photo is always flushed before it does.
bool write_exif_date(const std::string& path, const std::string& text,
                     platform::unflushed_volumes* flushed_later = nullptr);

// Takes the capture date away, by deleting its entry where it stands (else as above). A photo
// without one is left as it is, but only when Exiv2 and our own walk agree that it has none.
// False when it could not be done, the file then being as it was. Flushed as above.
bool remove_exif_date(const std::string& path, platform::unflushed_volumes* flushed_later = nullptr);

// Answers [] (read, no date), [1, the date text] or [0, Exiv2's error code as text].
engine::value get_exif_time(const std::string& path);

// Asks the page's make_exif_timestring for the text of the entry's exif_time_node and writes it
// to the entry's file_path. Answers 0 when written, -2 when not, with the file as it was. The
// empty text takes the date away; any other text must name a calendar moment or be one of the
// two texts EXIF has for an unknown date ("0000:00:00 00:00:00" and blanks in the date's shape),
// else it is refused. A script error of the page function leaves as engine::script_error,
// nothing written. A change made in place is left for the page's flush where the page keeps its
// written volumes (engine::page_caller::written_volumes).
engine::value set_exif_time(const engine::value& entry, engine::page_caller& page);

// The main window's methods: get_exif_time (path as text) and set_exif_time (the entry record).
// `page` must outlive the method.
engine::method_entry get_exif_time_method();
engine::method_entry set_exif_time_method(engine::page_caller& page);

}  // namespace main_window
