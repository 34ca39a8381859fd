#include "main/time_nodes.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "main/page_paths.h"
#include "main/photo_dates.h"
#include "platform/errors.h"
#include "platform/file_times.h"
#include "platform/open_file.h"
#include "platform/reading_files.h"
#include "platform/volume_flushes.h"

namespace main_window {

namespace {

// The years that Windows file times cover; the screens and stored entries expect no others.
constexpr int first_year = 1601;
constexpr int last_year = 30827;

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

bool names_valid_moment(const systemtime& t) {
  return t.year >= first_year && t.year <= last_year && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= days_in_month(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59 &&
         t.milliseconds <= 999;
}

// Days from 1970-01-01 to a date of the Gregorian calendar, also for years before 1970.
std::int64_t days_from_civil(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// Whether the local clock shows exactly these calendar fields at `moment`.
bool shows(time_t moment, const systemtime& t) {
  std::tm local{};
  if (!::localtime_r(&moment, &local)) return false;
  return local.tm_year + 1900L == t.year && local.tm_mon + 1 == t.month && local.tm_mday == t.day &&
         local.tm_hour == t.hour && local.tm_min == t.minute && local.tm_sec == t.second;
}

// The page's node for "no value" has every field zero.
bool is_no_value(const systemtime& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0;
}

std::uint16_t low_16_bits(const engine::value* field) {
  return static_cast<std::uint16_t>(field ? field->as_int(0) : 0);
}

// A field as the page makes it: a whole number that fits the 16-bit field unchanged.
std::optional<std::uint16_t> exact_field(const engine::value* field) {
  if (!field) return std::nullopt;
  double number = 0;
  if (field->is_int()) number = static_cast<double>(field->get_int());
  else if (field->is_float()) number = field->get_float();
  else return std::nullopt;
  if (!(number >= 0 && number <= 65535) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

// A leading decimal integer of `text`: white space skipped, an optional sign, the digits up to
// the first other character; no digits read 0.
int leading_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) number = number * 10 + (text[i] - '0');
  return negative ? -number : number;
}

engine::value make_node(int year, int month, int day, int hour, int minute, int second) {
  return engine::value(engine::map_entries{{"year", year},  {"month", month}, {"day", day},
                                           {"hour", hour},  {"min", minute},  {"sec", second}});
}

const engine::value& field_or_undefined(const engine::value& record, std::string_view key) {
  static const engine::value undefined;
  const engine::value* found = record.find(key);
  return found ? *found : undefined;
}

}  // namespace

engine::value systemtime_to_time_node(const systemtime& time) {
  return make_node(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

void time_node_to_systemtime(const engine::value& node, systemtime& time) {
  time.day = low_16_bits(node.find("day"));
  time.month = low_16_bits(node.find("month"));
  time.year = low_16_bits(node.find("year"));
  time.hour = low_16_bits(node.find("hour"));
  time.minute = low_16_bits(node.find("min"));
  time.second = low_16_bits(node.find("sec"));
}

std::optional<systemtime> exact_time_node_fields(const engine::value& node, systemtime time) {
  const auto year = exact_field(node.find("year")), month = exact_field(node.find("month")),
             day = exact_field(node.find("day")), hour = exact_field(node.find("hour")),
             minute = exact_field(node.find("min")), second = exact_field(node.find("sec"));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  time.year = *year;
  time.month = *month;
  time.day = *day;
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  return time;
}

systemtime local_systemtime_from(const timespec& moment) {
  std::tm local{};
  if (!::localtime_r(&moment.tv_sec, &local)) return {};
  const long year = local.tm_year + 1900L;
  if (year < first_year || year > last_year) return {};
  return systemtime{static_cast<std::uint16_t>(year),          static_cast<std::uint16_t>(local.tm_mon + 1),
                    static_cast<std::uint16_t>(local.tm_wday), static_cast<std::uint16_t>(local.tm_mday),
                    static_cast<std::uint16_t>(local.tm_hour), static_cast<std::uint16_t>(local.tm_min),
                    static_cast<std::uint16_t>(local.tm_sec),  static_cast<std::uint16_t>(moment.tv_nsec / 1'000'000)};
}

std::optional<timespec> moment_from_local_systemtime(const systemtime& time) {
  if (!names_valid_moment(time)) return std::nullopt;
  // mktime cannot serve here: glibc starts each conversion from the offset of the one before, so
  // an hour that the clock shows twice came out as either instant, and it moves a time that the
  // clock skips to the next hour instead of failing. Every instant that can show this wall-clock
  // time lies within a day of it read as UTC; the offsets in force a day either side and at that
  // point cover them, as zones change their offset at most once in two days.
  constexpr std::int64_t seconds_per_day = 24 * 60 * 60;
  const std::int64_t as_if_utc = days_from_civil(time.year, time.month, time.day) * seconds_per_day +
                                 time.hour * 3600 + time.minute * 60 + time.second;
  std::optional<time_t> earliest;
  for (const std::int64_t probe : {as_if_utc - seconds_per_day, as_if_utc, as_if_utc + seconds_per_day}) {
    const auto probe_seconds = static_cast<time_t>(probe);
    std::tm local{};
    if (!::localtime_r(&probe_seconds, &local)) continue;
    const auto candidate = static_cast<time_t>(as_if_utc - local.tm_gmtoff);
    if (shows(candidate, time) && (!earliest || candidate < *earliest)) earliest = candidate;
  }
  // East of Greenwich the first hours of 1601 still lie in 1600 as UTC, before any file time.
  constexpr time_t first_file_time = -11'644'473'600;  // 1601-01-01 00:00:00 UTC
  if (!earliest || *earliest < first_file_time) return std::nullopt;
  return timespec{*earliest, static_cast<long>(time.milliseconds) * 1'000'000};
}

engine::value exif_string_to_time_node(std::string_view text) {
  if (text.size() != 19) return engine::value("");
  return make_node(leading_integer(text.substr(0, 4)), leading_integer(text.substr(5, 2)),
                   leading_integer(text.substr(8, 2)), leading_integer(text.substr(11, 2)),
                   leading_integer(text.substr(14, 2)), leading_integer(text.substr(17, 2)));
}

bool is_exif_date_text(std::string_view text) {
  static constexpr std::string_view form = "dddd:dd:dd dd:dd:dd";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool wanted = form[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == form[i];
    if (!wanted) return false;
  }
  const int year = leading_integer(text.substr(0, 4));
  const int month = leading_integer(text.substr(5, 2));
  const int day = leading_integer(text.substr(8, 2));
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) &&
         leading_integer(text.substr(11, 2)) <= 23 && leading_integer(text.substr(14, 2)) <= 59 &&
         leading_integer(text.substr(17, 2)) <= 59;
}

engine::value get_file_time(const std::string& path) {
  // One open for the times and the photo date: on a virtual machine each system call is dear,
  // and a folder of 100,000 files pays them all. The times are read before any byte is.
  platform::file_content file(path);
  if (!file.is_open()) return engine::value(platform::windows_error_for_path(file.open_error(), path));
  platform::file_times times;
  if (const int failure = platform::read_file_times_of_open_file(file.fd(), times)) return engine::value(failure);
  ::tzset();  // the zone as it is now, once for the three conversions
  engine::value answer = engine::value::make_array();
  answer.push(systemtime_to_time_node(local_systemtime_from(times.creation)));
  answer.push(systemtime_to_time_node(local_systemtime_from(times.last_access)));
  answer.push(systemtime_to_time_node(local_systemtime_from(times.last_write)));
  std::string capture_date;
  if (read_exif_date(file, path, capture_date)) answer.push(exif_string_to_time_node(capture_date));
  return answer;
}

namespace {

// Makes a file's new times durable by a flush of the file. Answers 0 or a Windows error number.
int flush_file(const std::string& path) {
  const platform::open_file file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.is_open() || ::fsync(file.fd()) != 0) return platform::windows_error_for_path(errno, path);
  return platform::error_success;
}

}  // namespace

engine::value change_file_time(const engine::value& entry, platform::unflushed_volumes* flushed_later) {
  const std::string path = host_path(entry, "file_path");
  // Nodes carry no fraction of a second: the written times take the clock's milliseconds.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::tzset();
  bool refused = false;
  const auto moment_of = [&](std::string_view key) -> std::optional<timespec> {
    const engine::value& node = field_or_undefined(entry, key);
    // An entry without the key asks nothing of that time, like the page's all-zero node. What
    // the page does send must be a whole node: a field missing, of another kind or too wide for
    // its 16 bits would otherwise be written as some other moment.
    if (node.is_undefined()) return std::nullopt;
    const std::optional<systemtime> time = exact_time_node_fields(node, local_systemtime_from(now));
    if (time && is_no_value(*time)) return std::nullopt;
    auto moment = time ? moment_from_local_systemtime(*time) : std::nullopt;
    if (!moment) refused = true;
    return moment;
  };
  platform::file_times_change change;
  change.creation = moment_of("create_time_node");
  change.last_access = moment_of("access_time_node");
  change.last_write = moment_of("write_time_node");
  // Only an entry of the file list holds a photo date slot: what it names must still be a file.
  change.refuse_folder = entry.find("exif_time_node") != nullptr;
  if (refused) return engine::value(platform::error_invalid_parameter);
  // A volume the run's one flush cannot reach (a FUSE driver's) has the file flushed now instead.
  const bool flush_now = flushed_later && !flushed_later->note(path);
  const int written = platform::write_file_times(path, change);
  return engine::value(written == 0 && flush_now ? flush_file(path) : written);
}

engine::method_entry get_file_time_method() {
  return {"get_file_time", {engine::arg_kind::utf16_text}, engine::result_kind::script_value,
          [](std::vector<engine::value> args) { return get_file_time(host_path(args.at(0))); }};
}

engine::method_entry change_file_time_method(engine::page_caller& page) {
  engine::method_entry method{
      "change_file_time", {engine::arg_kind::script_value}, engine::result_kind::script_value,
      [&page](std::vector<engine::value> args) { return change_file_time(args.at(0), page.written_volumes()); }};
  // What change_file_time reads of the entry record; the rest of it need not be read at all. The
  // photo date slot tells an entry of the file list, whose path must still name a file.
  method.record_members = {"file_path", "create_time_node", "access_time_node", "write_time_node", "exif_time_node"};
  return method;
}

}  // namespace main_window
