// The switch that a kill cannot break, and the staging record that lets the next run remove only
// what an earlier run staged.
#include "update/switch_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tests/update/support.h"
#include "update/cleanup.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/worker.h"

namespace {

using namespace update_test;

// Nothing listens there: a start that tried to download would fail at once.
constexpr const char* unreachable_address = "https://127.0.0.1:1/package.zip";

bool holds_update_traces(const fs::path& folder) {
  for (const auto& entry : tree_of(folder))
    if (entry.find(".ltq-") != std::string::npos) return true;
  return false;
}

// A switch child started in `install`, stepped to its `stop_at`-th change and killed there; false
// when it ended before.
bool kill_inside_switch(const fs::path& install, const std::string& mode, int stop_at) {
  return kill_at_switch_change({LTQ_UPDATE_SWITCH_CHILD, mode, install.string(), "https://example.com/release/p.zip"},
                               stop_at);
}

class update_switch : public ::testing::Test {
 protected:
  temp_folder folder;
  current_directory inside{folder.path()};
  update::update_queues queues;
  recording_page page;
};

// A kill at any change of the switch (before the first rename, between renames, between the
// deletions, before the record goes) is finished by the next start, with the download address
// unreachable: the tree is the new installation, and nothing of the update's own is left. The
// next start may itself be killed inside the switch it finishes; the one after finishes it then.
TEST_F(update_switch, kill_inside_the_switch_is_finished_by_the_next_start_offline) {
  temp_folder reference;
  make_installation_with_package(reference.path());
  stepped_child whole({LTQ_UPDATE_SWITCH_CHILD, "install", reference.path().string(), "https://example.com/p.zip"});
  const auto lines = whole.run_to_end("switch");
  const auto changes = std::count(lines.begin(), lines.end(), "switch");
  ASSERT_GT(changes, 10);
  ASSERT_EQ(lines.back(), "load_success_page");
  const auto new_installation = contents_of(reference.path());
  ASSERT_FALSE(holds_update_traces(reference.path()));

  std::mt19937 random(20261217);
  for (int round = 0; round < 10; ++round) {
    temp_folder install;
    make_installation_with_package(install.path());
    const int stop_at = std::uniform_int_distribution<int>(1, static_cast<int>(changes))(random);
    const bool kill_the_next_start_too = round % 2 == 1;
    SCOPED_TRACE("killed at change " + std::to_string(stop_at) + (kill_the_next_start_too ? ", and again" : ""));
    ASSERT_TRUE(kill_inside_switch(install.path(), "install", stop_at));
    ASSERT_TRUE(fs::exists(install.path() / ".ltq-switch"));
    if (kill_the_next_start_too) {
      const int again = std::uniform_int_distribution<int>(1, static_cast<int>(changes) - stop_at + 1)(random);
      kill_inside_switch(install.path(), "start", again);
    }
    stepped_child next_start({LTQ_UPDATE_SWITCH_CHILD, "start", install.path().string(), unreachable_address});
    const auto told = next_start.run_to_end("switch");
    std::vector<std::string> without_steps = told;
    std::erase(without_steps, "switch");
    EXPECT_EQ(without_steps, (std::vector<std::string>{"done_tips", "load_success_page"}));
    EXPECT_EQ(contents_of(install.path()), new_installation);
    EXPECT_FALSE(holds_update_traces(install.path())) << ::testing::PrintToString(tree_of(install.path()));
  }
}

// The record reads back as written; damage of any kind leaves the moves that can still be read
// and no deletion at all, so what the record no longer names for certain stays.
TEST_F(update_switch, damaged_record_reads_as_its_moves_alone) {
  const update::switch_record record{"https://example.com/p.zip",
                                     {{"", ".ltq-unpack-aaaa", "a.exe", false}, {"lib", ".ltq-unpack-bbbb", "x", true}},
                                     {{"", "old.dll"}, {"config", "other.ini"}}};
  const std::string text = update::switch_record_text(record);
  const auto whole = update::parse_switch_record(text);
  EXPECT_TRUE(whole.whole);
  EXPECT_EQ(whole.record.address, record.address);
  EXPECT_EQ(whole.record.moves.size(), 2u);
  EXPECT_EQ(whole.record.deletions.size(), 2u);
  EXPECT_EQ(whole.record.deletions[1].name, "other.ini");

  struct damage_case {
    const char* what;
    std::function<std::string(std::string)> damage;
    std::size_t moves;
  };
  const std::vector<damage_case> cases = {
      {"cut before its end", [](std::string t) { return t.substr(0, t.size() - 12); }, 2},
      {"cut inside a move", [](std::string t) { return t.substr(0, t.find("lib") + 2); }, 1},
      {"a byte of a deletion changed", [](std::string t) { t[t.find("old.dll")] = 'g'; return t; }, 2},
      {"a byte of the check sum changed", [](std::string t) { t[t.size() - 2] ^= 1; return t; }, 2},
      {"bytes after its end", [](std::string t) { return t + "d"; }, 2},
      {"another header", [](std::string t) { t[0] = 'L'; return t; }, 0},
      {"empty", [](std::string) { return std::string(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = update::parse_switch_record(c.damage(text));
    EXPECT_FALSE(read.whole);
    EXPECT_EQ(read.record.moves.size(), c.moves);
    EXPECT_TRUE(read.record.deletions.empty());
  }
}

// A record that names things outside the folder, through a link, or that are not staged names,
// changes nothing there; a staged file that is gone is passed over; the rest is finished and the
// record goes. Files the record does not name stay.
TEST_F(update_switch, hostile_record_changes_nothing_outside_the_folder) {
  temp_folder outside;
  write_file(outside.path() / "victim.txt", "outside");
  write_file(outside.path() / ".ltq-unpack-1111", "outside, staged-looking");
  fs::create_directory_symlink(outside.path(), "shortcut");
  write_file(".ltq-unpack-2222", "new a");
  write_file("a.exe", "old a");
  write_file("kept.txt", "not named");
  write_file("config/other.ini", "old");
  write_file("plain.txt", "not a staged name");
  const update::switch_record record{
      "x",
      {{"", ".ltq-unpack-2222", "a.exe", false},
       {"", ".ltq-unpack-gone", "b.exe", false},
       {"shortcut", ".ltq-unpack-1111", "victim.txt", false},
       {"..", ".ltq-unpack-1111", "victim.txt", false},
       {outside.path().string(), ".ltq-unpack-1111", "victim.txt", false},
       {"", "plain.txt", "a.exe", false},
       {"", ".ltq-unpack-2222", "../escaped", false}},
      {{"shortcut", "victim.txt"}, {"..", "victim.txt"}, {"", "../victim.txt"}, {"", "shortcut"},
       {"config", "other.ini"}, {"", "config"}}};
  write_file(".ltq-switch", update::switch_record_text(record));
  EXPECT_EQ(update::finish_recorded_switch(), update::switch_outcome::partly);
  EXPECT_EQ(tree_of(outside.path()), (std::vector<std::string>{".ltq-unpack-1111", "victim.txt"}));
  EXPECT_EQ(read_file(outside.path() / "victim.txt"), "outside");
  EXPECT_EQ(tree_of("."), (std::vector<std::string>{"a.exe", "config/", "kept.txt", "plain.txt"}));
  EXPECT_EQ(read_file("a.exe"), "new a");
  EXPECT_EQ(update::finish_recorded_switch(), update::switch_outcome::none);
}

// A file the clean-up lists at a path where the switch puts a new file or folder is not deleted
// after the rename; where the folder finds "A" under "a", not in other letters either.
TEST_F(update_switch, deletions_where_a_move_puts_something_are_left_out) {
  update::cleanup_list doomed{{"", "lib"}, {{0, "a.exe"}, {0, "README.TXT"}, {0, "old.dll"}, {1, "x.so"}, {0, "lang"}}};
  const std::vector<update::switch_move> moves = {{"", ".ltq-unpack-1", "a.exe", false},
                                                  {"", ".ltq-unpack-2", "readme.txt", false},
                                                  {"lib", ".ltq-unpack-3", "X.so", false},
                                                  {"", ".ltq-unpack-4", "lang", true}};
  const auto names = [](const update::switch_record& r) {
    std::vector<std::string> out;
    for (const auto& d : r.deletions) out.push_back(d.folder.empty() ? d.name : d.folder + "/" + d.name);
    return out;
  };
  EXPECT_EQ(names(update::make_switch_record("", moves, doomed, false)),
            (std::vector<std::string>{"README.TXT", "old.dll", "lib/x.so"}));
  EXPECT_EQ(names(update::make_switch_record("", moves, doomed, true)), (std::vector<std::string>{"old.dll"}));
}

// The leftover clean-up removes only what a run staged: a user's ".ltq-unpack-" file that the keep
// list names survives two updates and the starts between them, and a package entry of such a name
// is installed and kept like any other.
TEST_F(update_switch, staged_looking_names_of_the_user_and_the_package_stay) {
  update::worker_settings settings;
  settings.updater_folder = folder.path();
  settings.download.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
  write_file("update", "the updater");
  write_file(".ltq-unpack-notes.txt", "the user's notes");
  write_file("data/.ltq-unpack-cache", "the user's, in a kept folder");
  for (int update_number = 1; update_number <= 2; ++update_number) {
    SCOPED_TRACE("update " + std::to_string(update_number));
    write_zip("package.zip", {{"rmpt.cmq", ".ltq-unpack-notes.txt\r\ndata\r\n.ltq-unpack-readme.txt\r\n"},
                              {"program", "version " + std::to_string(update_number)},
                              {".ltq-unpack-readme.txt", "from the package"}});
    ASSERT_TRUE(update::install_package(page, queues, update::initial_keep_list("update"), settings));
    // The next start cannot reach the service: it only cleans up what runs left.
    update::update_worker(page, queues, unreachable_address, update::initial_keep_list("update"), settings);
    drain_messages(queues);
    EXPECT_EQ(read_file(".ltq-unpack-notes.txt"), "the user's notes");
    EXPECT_EQ(read_file("data/.ltq-unpack-cache"), "the user's, in a kept folder");
    EXPECT_EQ(read_file(".ltq-unpack-readme.txt"), "from the package");
    EXPECT_EQ(read_file("program"), "version " + std::to_string(update_number));
  }
  EXPECT_EQ(tree_of("."), (std::vector<std::string>{".ltq-unpack-notes.txt", ".ltq-unpack-readme.txt", "data/",
                                                    "data/.ltq-unpack-cache", "program", "update"}));
}

}  // namespace
