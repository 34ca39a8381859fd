// Keep lines as people write them spare what they name: blanks around them, "./" or ".\" in
// front, a separator after a folder.
#include <gtest/gtest.h>

#include "tests/update/support.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/worker.h"

namespace {

using namespace update_test;

struct form_case {
  std::string line;
  std::vector<std::string> kept;  // of data/history.db, data/cache/x.bin, config/user.ini, config/other.ini
};

TEST(keep_forms, each_form_of_a_line_spares_what_it_names) {
  const std::vector<std::string> user_files = {"data/history.db", "data/cache/x.bin", "config/user.ini",
                                               "config/other.ini"};
  // Trailing separators, doubled slashes, surrounding blanks and a leading "./" or ".\" all name
  // the same entry. A partial name such as "conf" matches nothing.
  const std::vector<form_case> cases = {
      {"data", {"data/history.db", "data/cache/x.bin"}},
      {"data/", {"data/history.db", "data/cache/x.bin"}},
      {"data\\", {"data/history.db", "data/cache/x.bin"}},
      {"data//", {"data/history.db", "data/cache/x.bin"}},
      {"  data\t", {"data/history.db", "data/cache/x.bin"}},
      {"data/cache/", {"data/cache/x.bin"}},
      {"./config/user.ini", {"config/user.ini"}},
      {".\\config\\user.ini", {"config/user.ini"}},
      {"\t.\\config\\user.ini  ", {"config/user.ini"}},
      {" ./data/ ", {"data/history.db", "data/cache/x.bin"}},
      // Not a form of any of them: nothing is spared, nothing outside is named.
      {"/", {}},
      {"./", {}},
      {"conf", {}},
      {"config/user", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    // Each case gets a fresh folder as the current directory, so files removed by one case cannot
    // affect the next.
    temp_folder folder;
    current_directory inside(folder.path());
    write_file("update", "the updater");
    for (const auto& name : user_files) write_file(name, "the user's " + name);
    // The line goes into rmpt.cmq with a CRLF ending; "program" is there to show the install
    // itself ran.
    write_zip("package.zip", {{"rmpt.cmq", c.line + "\r\n"}, {"program", "new"}});
    update::update_queues queues;
    silent_page page;
    update::worker_settings settings;
    settings.updater_folder = folder.path();
    // Free space is reported as 1 << 40 bytes (1 TiB), so the space check never refuses the
    // package.
    settings.download.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
    // initial_keep_list("update") spares only the updater and fixed names, so the case's line
    // alone decides which user files survive.
    ASSERT_TRUE(update::install_package(page, queues, update::initial_keep_list("update"), settings));
    for (const auto& name : user_files) {
      // A file must exist exactly when the case lists it, so sparing too much fails as well as
      // sparing too little.
      const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      EXPECT_EQ(fs::exists(name), kept) << name;
    }
    EXPECT_EQ(read_file("program"), "new");
  }
}

}  // namespace
