#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/passport.h"
#include "file_test_support.h"
#include "main/time_nodes.h"
#include "platform/file_times.h"

namespace {

using file_tests::node;
using file_tests::temp_folder;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "stat " << path;
  return st;
}

void set_times(const std::string& path, timespec access, timespec write) {
  const timespec times[2] = {access, write};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

engine::value entry_for(const std::string& path, engine::value create, engine::value access, engine::value write) {
  return engine::value(engine::map_entries{{"file_path", path},
                                           {"create_time_node", std::move(create)},
                                           {"access_time_node", std::move(access)},
                                           {"write_time_node", std::move(write)}});
}

class file_times : public ::testing::Test {
 protected:
  void SetUp() override {
    file_tests::use_time_zone(file_tests::zone_plus_8);
    file_tests::write_bytes(file, "content");
  }
  temp_folder temp;
  std::string file = temp / "note.txt";
};

TEST_F(file_times, nodes_are_local_time_with_six_integer_keys_in_order) {
  // 2021-06-30 16:45:30.25 UTC is 2021-07-01 00:45:30 at UTC+8.
  set_times(file, {1625071530, 250'000'000}, {1625071530, 250'000'000});
  const engine::value answer = main_window::get_file_time(file);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.get_array().size(), 3u) << "a text file has no photo date";
  EXPECT_EQ(answer.get_array()[2], node(2021, 7, 1, 0, 45, 30));
  EXPECT_EQ(answer.get_array()[1], node(2021, 7, 1, 0, 45, 30));
  const engine::value& creation = answer.get_array()[0];
  std::vector<std::string> keys;
  for (const auto& [key, field] : creation.get_map()) {
    keys.push_back(key);
    EXPECT_TRUE(field.is_int()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"year", "month", "day", "hour", "min", "sec"}));
}

TEST_F(file_times, zone_is_read_at_each_call) {
  set_times(file, {1625071530, 0}, {1625071530, 0});
  file_tests::use_time_zone("UTC0");
  EXPECT_EQ(main_window::get_file_time(file).get_array()[2], node(2021, 6, 30, 16, 45, 30));
}

// Reading the times and writing the same nodes back keeps every time to the second, in and out
// of daylight time; the fraction of a second is the clock's at the write.
TEST_F(file_times, writing_back_what_was_read_keeps_each_time) {
  file_tests::use_time_zone(file_tests::zone_with_daylight_time);
  const struct {
    timespec access, write;
  } cases[] = {
      {{1625071530, 987'654'321}, {1609459199, 123'456'789}},  // summer access, winter write
      {{946684800, 0}, {1711846799, 500'000'000}},             // the last second before the switch
  };
  for (const auto& c : cases) {
    set_times(file, c.access, c.write);
    const engine::value read = main_window::get_file_time(file);
    ASSERT_TRUE(read.is_array());
    const auto& nodes = read.get_array();
    EXPECT_EQ(main_window::change_file_time(entry_for(file, nodes[0], nodes[1], nodes[2])), engine::value(0));
    const struct stat after = stat_of(file);
    EXPECT_EQ(after.st_atim.tv_sec, c.access.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_sec, c.write.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec % 1'000'000, 0) << "whole milliseconds only";
    EXPECT_EQ(main_window::get_file_time(file), read);
  }
}

TEST_F(file_times, writes_new_times_and_keeps_the_record) {
  const engine::value entry = entry_for(file, main_window::get_file_time(file).get_array()[0], node(2001, 2, 3, 4, 5, 6),
                                        node(1999, 12, 31, 23, 59, 59));
  const engine::value before = entry;
  EXPECT_EQ(main_window::change_file_time(entry), engine::value(0));
  EXPECT_EQ(entry, before);
  const engine::value read = main_window::get_file_time(file);
  EXPECT_EQ(read.get_array()[1], node(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(read.get_array()[2], node(1999, 12, 31, 23, 59, 59));
  EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 946655999);  // 1999-12-31 15:59:59 UTC
}

TEST_F(file_times, folders_have_three_times_and_can_be_written) {
  const std::string folder = temp / "album";
  std::filesystem::create_directory(folder);
  const engine::value read = main_window::get_file_time(folder);
  ASSERT_TRUE(read.is_array());
  ASSERT_EQ(read.get_array().size(), 3u);
  EXPECT_EQ(main_window::change_file_time(entry_for(folder, read.get_array()[0], node(2010, 1, 1, 0, 0, 0),
                                            node(2011, 1, 1, 0, 0, 0))),
            engine::value(0));
  EXPECT_EQ(main_window::get_file_time(folder).get_array()[2], node(2011, 1, 1, 0, 0, 0));
}

TEST_F(file_times, missing_paths_answer_file_or_path_not_found) {
  EXPECT_EQ(main_window::get_file_time(temp / "absent.txt"), engine::value(2));
  EXPECT_EQ(main_window::get_file_time(temp / "absent/absent.txt"), engine::value(3));
  EXPECT_EQ(main_window::get_file_time(""), engine::value(3));
  const engine::value some = node(2001, 2, 3, 4, 5, 6);
  EXPECT_EQ(main_window::change_file_time(entry_for(temp / "absent.txt", some, some, some)), engine::value(2));
  EXPECT_EQ(main_window::change_file_time(entry_for(temp / "absent/absent.txt", some, some, some)), engine::value(3));
  EXPECT_EQ(main_window::change_file_time(engine::value(engine::map_entries{})), engine::value(3));
  EXPECT_EQ(main_window::change_file_time(engine::value("not a record")), engine::value(3));
}

// The page's node for "no value" (all zero) leaves its time as it was; the other times are
// written.
TEST_F(file_times, nodes_of_no_value_leave_their_time_alone) {
  const engine::value creation = main_window::get_file_time(file).get_array()[0];
  const struct {
    const char* what;
    engine::value none;
  } cases[] = {
      {"all-zero node", node(0, 0, 0, 0, 0, 0)},
      {"all-zero node of script numbers", engine::value(engine::map_entries{
                                              {"year", 0.0}, {"month", 0.0}, {"day", 0.0},
                                              {"hour", 0.0}, {"min", 0.0}, {"sec", 0.0}})},
      {"missing", engine::value()},
  };
  for (const auto& c : cases) {
    set_times(file, {1000000000, 0}, {1000000000, 0});
    EXPECT_EQ(main_window::change_file_time(entry_for(file, creation, c.none, node(2012, 5, 6, 7, 8, 9))), engine::value(0))
        << c.what;
    EXPECT_EQ(stat_of(file).st_atim.tv_sec, 1000000000) << c.what;
    EXPECT_EQ(main_window::get_file_time(file).get_array()[2], node(2012, 5, 6, 7, 8, 9)) << c.what;

    set_times(file, {1000000000, 0}, {1000000000, 0});
    EXPECT_EQ(main_window::change_file_time(entry_for(file, c.none, node(2012, 5, 6, 7, 8, 9), c.none)), engine::value(0))
        << c.what;
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1000000000) << c.what;
    EXPECT_EQ(main_window::get_file_time(file).get_array()[1], node(2012, 5, 6, 7, 8, 9)) << c.what;
  }
}

// Any other node that names no valid moment is refused with 87 in whichever slot it stands, and
// none of the three times is written. What the page never sends is no node either: every field
// must be there, a whole number, and fit its 16 bits as it is, rather than be read as 0 or cut to
// another moment.
TEST_F(file_times, nodes_without_a_valid_moment_are_refused_and_nothing_is_written) {
  const engine::value creation = main_window::get_file_time(file).get_array()[0];
  const engine::value good = node(2012, 5, 6, 7, 8, 9);
  const auto without = [](const char* key) {
    const engine::value whole = node(2020, 5, 6, 7, 8, 9);
    engine::value partial = engine::value::make_map();
    for (const auto& [name, field] : whole.get_map())
      if (name != key) partial.set(name, field);
    return partial;
  };
  const auto with = [](const char* key, engine::value field) {
    engine::value changed = node(2020, 5, 6, 7, 8, 9);
    changed.set(key, std::move(field));
    return changed;
  };
  const struct {
    const char* what;
    engine::value bad;
  } cases[] = {
      {"month 0", node(2020, 0, 1, 0, 0, 0)},
      {"month 13", node(2020, 13, 1, 0, 0, 0)},
      {"day 0", node(2020, 1, 0, 0, 0, 0)},
      {"31st of a 30-day month", node(2020, 4, 31, 0, 0, 0)},
      {"31 February", node(2020, 2, 31, 0, 0, 0)},
      {"29 February of a common year", node(2021, 2, 29, 0, 0, 0)},
      {"year before Windows file times", node(1600, 12, 31, 0, 0, 0)},
      {"year 0 of an otherwise valid date", node(0, 1, 1, 0, 0, 0)},
      {"hour 24", node(2020, 1, 1, 24, 0, 0)},
      {"hour 25", node(2020, 1, 1, 25, 0, 0)},
      {"minute 60", node(2020, 1, 1, 0, 60, 0)},
      {"negative second", node(2020, 1, 1, 0, 0, -1)},
      {"missing fields", engine::value(engine::map_entries{{"year", 2020}, {"month", 1}})},
      {"only the year zero", node(0, 5, 6, 7, 8, 9)},
      {"no hour, minute or second", engine::value(engine::map_entries{{"year", 2020}, {"month", 5}, {"day", 6}})},
      {"no hour", without("hour")},
      {"no minute", without("min")},
      {"no second", without("sec")},
      {"no year", without("year")},
      {"year 67556, 2020 in its low 16 bits", with("year", 67556)},
      {"month 65541, 5 in its low 16 bits", with("month", 65541)},
      {"fields whose low 16 bits are zero", node(65536, 65536, 0, 0, 0, 0)},
      {"day 2^32 + 6", with("day", engine::value(std::int64_t{4294967302}))},
      {"a fraction of a second", with("sec", 8.5)},
      {"a number as text", with("hour", "7")},
      {"a field of null", with("min", nullptr)},
      {"a field of true", with("sec", true)},
      {"a node as text", engine::value("2020-05-06 07:08:09")},
      {"the empty text", engine::value("")},
      {"null", engine::value(nullptr)},
      {"a number", engine::value(0)},
      {"an empty map", engine::value::make_map()},
      {"an array of the six numbers", engine::value(std::vector<engine::value>{2020, 5, 6, 7, 8, 9})},
  };
  for (const auto& c : cases) {
    const engine::value entries[] = {entry_for(file, c.bad, good, good), entry_for(file, creation, c.bad, good),
                                     entry_for(file, creation, good, c.bad)};
    for (std::size_t slot = 0; slot < std::size(entries); ++slot) {
      set_times(file, {1000000000, 0}, {1000000000, 0});
      EXPECT_EQ(main_window::change_file_time(entries[slot]).as_int(-1), 87) << c.what << ", slot " << slot;
      EXPECT_EQ(stat_of(file).st_atim.tv_sec, 1000000000) << c.what << ", slot " << slot;
      EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1000000000) << c.what << ", slot " << slot;
    }
  }
}


// A local time means the same instant whatever was converted before it. In the hour that the
// return to standard time repeats, the earlier of its two instants (still daylight time) is
// meant; a time that the change to daylight time skips names no moment and is refused.
TEST_F(file_times, local_times_convert_the_same_way_for_every_call) {
  const engine::value winter = node(2026, 1, 15, 12, 0, 0);
  const engine::value summer = node(2026, 7, 1, 12, 0, 0);
  const struct {
    const char* zone;
    engine::value before;  // written just before, to catch state carried between conversions
    engine::value asked;
    int answer;
    time_t stored;  // UTC seconds when written
  } cases[] = {
      {"Europe/Berlin", winter, node(2026, 10, 25, 2, 30, 0), 0, 1792888200},  // 00:30 UTC, summer time
      {"Europe/Berlin", summer, node(2026, 10, 25, 2, 30, 0), 0, 1792888200},
      {file_tests::zone_with_daylight_time, winter, node(2026, 10, 25, 2, 30, 0), 0, 1792888200},
      {file_tests::zone_with_daylight_time, summer, node(2026, 10, 25, 2, 30, 0), 0, 1792888200},
      {"Europe/Berlin", summer, node(2026, 10, 25, 1, 59, 59), 0, 1792886399},
      {"Europe/Berlin", summer, node(2026, 10, 25, 3, 0, 0), 0, 1792893600},
      {"Europe/Berlin", winter, node(2026, 3, 29, 2, 30, 0), 87, 0},
      {"Europe/Berlin", summer, node(2026, 3, 29, 2, 0, 0), 87, 0},
      {"Europe/Berlin", summer, node(2026, 3, 29, 2, 59, 59), 87, 0},
      {file_tests::zone_with_daylight_time, winter, node(2026, 3, 29, 2, 30, 0), 87, 0},
      {"Europe/Berlin", winter, node(2026, 3, 29, 1, 59, 59), 0, 1774745999},
      {"Europe/Berlin", winter, node(2026, 3, 29, 3, 0, 0), 0, 1774746000},
      // Half an hour of daylight time, south of the equator.
      {"Australia/Lord_Howe", winter, node(2026, 4, 5, 1, 45, 0), 0, 1775313900},
      {"Australia/Lord_Howe", summer, node(2026, 10, 4, 2, 15, 0), 87, 0},
      // Samoa crossed the date line: 30 December 2011 never happened there.
      {"Pacific/Apia", winter, node(2011, 12, 30, 12, 0, 0), 87, 0},
      {"Pacific/Apia", winter, node(2011, 12, 31, 0, 0, 0), 0, 1325239200},
  };
  for (const auto& c : cases) {
    file_tests::use_time_zone(c.zone);
    const engine::value creation = main_window::get_file_time(file).get_array()[0];
    set_times(file, {1000000000, 0}, {1000000000, 0});
    ASSERT_EQ(main_window::change_file_time(entry_for(file, creation, c.before, c.before)), engine::value(0));
    const struct stat before = stat_of(file);
    const std::string what = std::string(c.zone) + " " + c.asked.to_text();
    EXPECT_EQ(main_window::change_file_time(entry_for(file, creation, c.asked, c.asked)).as_int(-1), c.answer) << what;
    const struct stat after = stat_of(file);
    if (c.answer == 0) {
      EXPECT_EQ(after.st_mtim.tv_sec, c.stored) << what;
      EXPECT_EQ(after.st_atim.tv_sec, c.stored) << what;
    } else {
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << what;
      EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << what;
    }
  }
}

// ext4 keeps times from 1901-12-13 20:45:52 to 2446-05-10 22:38:55 UTC and cuts anything beyond
// to that range without an error. Up to the limit the times are stored; one second past it the
// call answers 87 and the file keeps its times.
TEST(file_times_on_ext4, times_at_the_limits_are_stored_or_refused) {
  const file_tests::scratch_volume volume(file_tests::scratch_volume::kind::ext4, "rw");
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not_mounted();
  file_tests::use_time_zone("UTC0");
  const std::string file = volume / "note.txt";
  file_tests::write_bytes(file, "content");
  const engine::value creation = main_window::get_file_time(file).get_array()[0];
  const struct {
    engine::value asked;
    int answer;
  } cases[] = {
      {node(2446, 5, 10, 22, 38, 55), 0},  {node(2446, 5, 10, 22, 38, 56), 87}, {node(2446, 5, 11, 12, 0, 0), 87},
      {node(2446, 5, 12, 0, 0, 0), 87},    {node(1901, 12, 13, 20, 45, 52), 0}, {node(1901, 12, 13, 20, 45, 51), 87},
      {node(1901, 12, 12, 12, 0, 0), 87},  {node(2038, 1, 19, 3, 14, 8), 0},
  };
  for (const auto& c : cases) {
    set_times(file, {1000000000, 0}, {1000000000, 0});
    const std::string what = c.asked.to_text();
    EXPECT_EQ(main_window::change_file_time(entry_for(file, creation, c.asked, c.asked)).as_int(-1), c.answer) << what;
    if (c.answer == 0) {
      const engine::value stored = main_window::get_file_time(file);
      EXPECT_EQ(stored.get_array()[1], c.asked) << what;
      EXPECT_EQ(stored.get_array()[2], c.asked) << what;
    } else {
      EXPECT_EQ(stat_of(file).st_atim.tv_sec, 1000000000) << what;
      EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1000000000) << what;
    }
  }
}

// Valid moments beyond what the file system can store (ext4 keeps 1901 to 2446, vfat 1980 to
// 2107) are cut to its range by the kernel without an error. An answer of 0 must mean the times
// asked for are stored; otherwise the answer is 87 and the file keeps its times.
TEST_F(file_times, times_the_file_system_cannot_hold_are_refused_not_cut) {
  const engine::value creation = main_window::get_file_time(file).get_array()[0];
  for (const int year : {1700, 2600, 9999}) {
    set_times(file, {1000000000, 0}, {1000000000, 0});
    const engine::value far = node(year, 5, 6, 7, 8, 9);
    const engine::value answer = main_window::change_file_time(entry_for(file, creation, far, far));
    if (answer == engine::value(0)) {
      const engine::value stored = main_window::get_file_time(file);
      EXPECT_EQ(stored.get_array()[1], far) << year;
      EXPECT_EQ(stored.get_array()[2], far) << year;
    } else {
      EXPECT_EQ(answer, engine::value(87)) << year;
      EXPECT_EQ(stat_of(file).st_atim.tv_sec, 1000000000) << year;
      EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1000000000) << year;
    }
  }
}

// Where the file system keeps no writable creation time, changing it is refused as a whole.
TEST_F(file_times, changed_creation_time_is_refused_and_nothing_is_written) {
  const engine::value creation = main_window::get_file_time(file).get_array()[0];
  set_times(file, {1000000000, 0}, {1000000000, 0});
  engine::value other_day = creation;
  other_day.set("day", engine::read_int(creation, "day") == 1 ? 2 : 1);
  EXPECT_EQ(main_window::change_file_time(entry_for(file, other_day, node(2012, 5, 6, 7, 8, 9), node(2012, 5, 6, 7, 8, 9))),
            engine::value(50));
  EXPECT_EQ(stat_of(file).st_atim.tv_sec, 1000000000);
  EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(main_window::get_file_time(file).get_array()[0], creation);
  // The same creation time to the second is no change: the other times are written.
  EXPECT_EQ(main_window::change_file_time(entry_for(file, creation, node(2012, 5, 6, 7, 8, 9), node(2012, 5, 6, 7, 8, 9))),
            engine::value(0));
  EXPECT_EQ(main_window::get_file_time(file).get_array()[2], node(2012, 5, 6, 7, 8, 9));
}

TEST_F(file_times, no_permission_answers_access_denied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user on the test's own files";
  const std::string secret = temp / "secret.txt";
  file_tests::write_bytes(secret, "x");
  ::chmod(secret.c_str(), 0600);
  const int read_answer = file_tests::run_unprivileged([&] { return static_cast<int>(main_window::get_file_time(secret).as_int(-1)); });
  EXPECT_EQ(read_answer, 5);
  const std::string readable = file;  // readable by everyone, owned by another user
  const engine::value some = node(2001, 2, 3, 4, 5, 6);
  const int write_answer = file_tests::run_unprivileged(
      [&] { return static_cast<int>(main_window::change_file_time(entry_for(readable, some, some, some)).as_int(-1)); });
  // Whoever cannot write the times either cannot change the creation time: both answers refuse.
  EXPECT_TRUE(write_answer == 5 || write_answer == 50) << write_answer;
  const engine::value creation = main_window::get_file_time(readable).get_array()[0];
  const int same_creation = file_tests::run_unprivileged(
      [&] { return static_cast<int>(main_window::change_file_time(entry_for(readable, creation, some, some)).as_int(-1)); });
  EXPECT_EQ(same_creation, 5);
}

// Every instant read as a local time converts back to itself, or, in an hour that the clock shows
// twice, to the earlier instant showing the same time; never to another time of day, whatever
// was converted before.
TEST(time_nodes, local_times_convert_back_to_the_earliest_instant_showing_them) {
  const struct {
    const char* zone;
    time_t from;  // a year, in steps of a quarter hour
  } cases[] = {
      {"Europe/Berlin", 1767225600},      {"Australia/Lord_Howe", 1767225600}, {"America/St_Johns", 1767225600},
      {"Pacific/Apia", 1293840000},       {"Asia/Shanghai", 1767225600},       {"UTC0", 1767225600},
      {file_tests::zone_with_daylight_time, 1767225600},
  };
  for (const auto& c : cases) {
    file_tests::use_time_zone(c.zone);
    int earlier_instants = 0;
    for (time_t t = c.from; t < c.from + 366 * 86400; t += 900) {
      // A conversion of a time a season away first, which must leave no trace in the next one.
      (void)main_window::moment_from_local_systemtime(main_window::local_systemtime_from({t + 91 * 86400, 0}));
      const main_window::systemtime local = main_window::local_systemtime_from({t, 0});
      const std::optional<timespec> back = main_window::moment_from_local_systemtime(local);
      ASSERT_TRUE(back.has_value()) << c.zone << " " << t;
      if (back->tv_sec == t) continue;
      ++earlier_instants;
      const time_t shift = t - back->tv_sec;
      ASSERT_TRUE(shift == 1800 || shift == 3600) << c.zone << " " << t << " came back as " << back->tv_sec;
      const main_window::systemtime shown = main_window::local_systemtime_from(*back);
      EXPECT_TRUE(shown.year == local.year && shown.month == local.month && shown.day == local.day &&
                  shown.hour == local.hour && shown.minute == local.minute)
          << c.zone << " " << t;
    }
    const bool has_daylight_time = std::string(c.zone) != "Asia/Shanghai" && std::string(c.zone) != "UTC0";
    EXPECT_EQ(earlier_instants > 0, has_daylight_time) << c.zone;
  }
}

TEST(time_nodes, exif_texts_become_nodes_by_position_only) {
  const struct {
    std::string text;
    engine::value expected;
  } cases[] = {
      {"2021:03:04 05:06:07", node(2021, 3, 4, 5, 6, 7)},
      {"    :  :     :  :  ", node(0, 0, 0, 0, 0, 0)},
      {"2021-13-04T05.06.07", node(2021, 13, 4, 5, 6, 7)},
      {"20x1:0a:-4 +5:06:07", node(20, 0, -4, 5, 6, 7)},
      {"2021:03:04 05:06:07 ", engine::value("")},
      {"2021:03:04 05:06", engine::value("")},
      {"", engine::value("")},
  };
  for (const auto& c : cases) EXPECT_EQ(main_window::exif_string_to_time_node(c.text), c.expected) << '"' << c.text << '"';
}

TEST(time_nodes, exif_date_texts_that_name_a_moment) {
  for (const char* good : {"2021:03:04 05:06:07", "2024:02:29 23:59:59", "0001:01:01 00:00:00"})
    EXPECT_TRUE(main_window::is_exif_date_text(good)) << good;
  for (const char* bad : {"", "0000:00:00 00:00:00", "2021:02:29 00:00:00", "2021:13:01 00:00:00",
                          "2021:01:01 24:00:00", "2021:01:01 00:60:00", "2021-01-01 00:00:00",
                          "2021:01:01 00:00:00 ", "    :  :     :  :  ", "2021:01:0a 00:00:00"})
    EXPECT_FALSE(main_window::is_exif_date_text(bad)) << bad;
}

// Through the binding, as the page calls them: the path arrives as text (a number is looked up
// by its text), the entry record as the record itself.
TEST_F(file_times, methods_take_their_arguments_as_the_page_hands_them_over) {
  const engine::method_entry read = main_window::get_file_time_method();
  const engine::value five = 5;
  EXPECT_EQ(engine::invoke(read, std::span<const engine::value>(&five, 1)), engine::value(2));
  const engine::value path = file;
  const engine::value before = engine::invoke(read, std::span<const engine::value>(&path, 1));
  ASSERT_EQ(before, main_window::get_file_time(file));

  file_tests::fake_page page;
  const engine::method_entry write = main_window::change_file_time_method(page);
  const engine::value entry = entry_for(file, before.get_array()[0], node(2001, 2, 3, 4, 5, 6), node(1999, 12, 31, 23, 59, 59));
  EXPECT_EQ(engine::invoke(write, std::span<const engine::value>(&entry, 1)), engine::value(0));
  EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 946655999);  // 1999-12-31 15:59:59 UTC
}

}  // namespace
