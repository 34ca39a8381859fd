// A photo's capture date, the EXIF tag "Exif.Photo.DateTimeOriginal", read and written through
// Exiv2, and the two methods of the main window that reach it.
//
// Images that Exiv2 cannot read count as having no metadata: files of unknown type, damaged
// images, folders, and the types left out on purpose (PNG, the ISO media formats such as HEIF,
// AVIF and CR3, and video), which fail as unknown types do.
#pragma once

#include <string>

#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"

namespace main_window {

// Reads the capture date. True when the metadata was read: `text` then holds the tag's text, or
// stays as given when the tag is absent or empty. False when Exiv2 could not read the file:
// `text` then holds Exiv2's error code as decimal text.
bool read_exif_date(const std::string& path, std::string& text);

// Sets the capture date to `text` and rewrites the file with all its other metadata kept.
// True when written, false when Exiv2 failed.
bool write_exif_date(const std::string& path, const std::string& text);

// Takes the capture date away, keeping all other metadata; a photo without one is left as it is.
// False when Exiv2 failed.
bool remove_exif_date(const std::string& path);

// Answers [] (read, no date), [1, the date text] or [0, Exiv2's error code as text].
engine::value get_exif_time(const std::string& path);

// Asks the page's make_exif_timestring for the text of the entry's exif_time_node and writes it
// to the entry's file_path. Answers 0 when written, -2 when not: a text that names no calendar
// moment (the empty text included) is refused rather than written over the photo's date. A
// script error of the page function leaves as engine::script_error, nothing written.
engine::value set_exif_time(const engine::value& entry, engine::page_caller& page);

// The main window's methods: get_exif_time (path as text) and set_exif_time (the entry record).
// `page` must outlive the method.
engine::method_entry get_exif_time_method();
engine::method_entry set_exif_time_method(engine::page_caller& page);

}  // namespace main_window
