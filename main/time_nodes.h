// Time nodes, the script form of a local wall-clock moment, and the two methods of the main
// window that read and write a file's or folder's times with them.
//
// A time node is a map of six integers in this key order: year, month (1-12), day, hour, min,
// sec, in the machine's time zone (TZ honoured), to the second.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"

namespace main_window {

// A calendar moment field by field, each field 16 bits wide as script numbers are taken into it.
struct systemtime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day_of_week = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// A new node from the calendar fields; day of the week and milliseconds are dropped.
engine::value systemtime_to_time_node(const systemtime& time);

// Sets day, month, year, hour, minute and second from a node, each from the low 16 bits of the
// field; a missing field or one without a number reads 0, a value that is no map reads all 0.
// Day of the week and milliseconds keep what they held.
void time_node_to_systemtime(const engine::value& node, systemtime& time);

// The fields of a node that holds each of its six keys with a whole number from 0 to 65535 (an
// integer, or a script number without fraction); nothing for any other value. Day of the week
// and milliseconds keep what `time` held.
std::optional<systemtime> exact_time_node_fields(const engine::value& node, systemtime time);

// The local calendar form of a moment; all zero when the moment has none.
systemtime local_systemtime_from(const timespec& moment);

// The moment of a local calendar time, milliseconds included; none when the fields name no valid
// moment (month 0 or 13, the 31st of a 30-day month, a year outside 1601-30827, a moment before
// 1601-01-01 00:00 UTC, where file times begin, ...) or a time that the local clock skips when it
// moves forward (02:30 on a night that jumps from 02:00 to 03:00). A time that the clock shows twice, when it moves back, means the earlier of the two
// instants, the one still on daylight time: 02:30 on the night Berlin goes from 03:00 summer time
// back to 02:00 is 00:30 UTC, never 01:30 UTC. The answer depends on nothing but the fields and
// the zone's rules, never on an earlier conversion.
std::optional<timespec> moment_from_local_systemtime(const systemtime& time);

// The node of an EXIF date text "YYYY:MM:DD hh:mm:ss": for exactly 19 bytes a node of the six
// numbers found at their positions (separators and ranges are not examined), else "".
engine::value exif_string_to_time_node(std::string_view text);

// Whether a text is an EXIF date text that names a calendar moment: "YYYY:MM:DD hh:mm:ss" with
// digits, colons and the blank in place, month 1-12, a day of that month, hour 0-23, minute and
// second 0-59, year 0001-9999.
bool is_exif_date_text(std::string_view text);

// Answers [creation, last access, last write] as nodes, plus the photo's capture date as a
// fourth element when its metadata can be read (a node, or "" without a 19-character date), or
// the Windows error number of the failed read.
engine::value get_file_time(const std::string& path);

// Writes the entry's create_time_node, access_time_node and write_time_node to its file_path.
// The all-zero node (the page's "no value") and a key the entry lacks leave that time as it is;
// any other value answers 87 and nothing is written unless it is a whole node (every field
// present and a whole number that fits its 16 bits) that names a moment, which a skipped local
// time does not. Times the file
// system cannot store as asked answer 87 too (platform::write_file_times). Answers 0 or a Windows
// error number; on an error nothing is written. An entry of the file list (one that holds an
// exif_time_node) whose path has become a folder answers 5, as opening a folder as a file does
// on Windows, and the folder keeps its times. With `flushed_later`, the file's volume is noted
// there before the write, for the caller's one flush of the run.
engine::value change_file_time(const engine::value& entry, platform::unflushed_volumes* flushed_later = nullptr);

// The main window's methods: get_file_time (path as text), change_file_time (the entry record).
engine::method_entry get_file_time_method();
// change_file_time notes its volumes where `page` keeps them; `page` must outlive the method.
engine::method_entry change_file_time_method(engine::page_caller& page);

}  // namespace main_window
