#include "update/worker.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "platform/code_pages.h"
#include "tests/update/https_server.h"
#include "tests/update/support.h"
#include "update/keep_list.h"
#include "update/queues.h"

namespace {

using namespace update_test;

// A whole update, end to end: packages served over loopback HTTPS into a temporary installation
// folder that holds the updater, kept and unkept files and folders.
class update_worker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new temp_folder;
    certificates_ = make_certificates(served_->path() / "certs");
    fs::create_directories(www());
    server_ = new https_server(www(), certificates_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete served_;
  }
  static fs::path www() { return served_->path() / "www"; }

  void SetUp() override {
    for (const char* name : {"update", "zlibwapi.dll", "朗拓时戳工坊", "a.txt", "config/user.ini",
                             "config/other.ini", "data/history.db", "data/cache/x.bin", "old/lib.so"})
      write_file(install() / name, std::string("old ") + name);
    fs::create_directories(install() / "logs");
    settings.download.ca_file = certificates_.ca_file.string();
    settings.download.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
    settings.updater_folder = install();
  }

  const fs::path& install() const { return folder.path(); }

  // Serves `entries` as a package under a name of its own and runs the whole update.
  void run_update(const std::vector<zip_entry>& entries) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    write_zip(www() / (name + ".zip"), entries);
    package_size = fs::file_size(www() / (name + ".zip"));
    run_update_from(server_->url("/" + name + ".zip"));
  }
  void run_update_from(const std::string& address) {
    update::update_worker(page, queues, address, update::initial_keep_list(settings.updater_folder / "update"),
                          settings);
  }

  static temp_folder* served_;
  static https_server* server_;
  static test_certificates certificates_;

  temp_folder folder;
  current_directory inside{folder.path()};
  update::update_queues queues;
  recording_page page;
  update::worker_settings settings;
  std::uintmax_t package_size = 0;
  const std::vector<std::string> tree_before = {
      "a.txt",      "config/",          "config/other.ini", "config/user.ini", "data/",   "data/cache/",
      "data/cache/x.bin", "data/history.db", "logs/",      "old/",            "old/lib.so", "update",
      "zlibwapi.dll", "朗拓时戳工坊"};
};

temp_folder* update_worker::served_ = nullptr;
https_server* update_worker::server_ = nullptr;
test_certificates update_worker::certificates_;

const std::vector<zip_entry> release = {
    {"朗拓时戳工坊", "new program", true, false, 0755},
    {"lang/zh.txt", "中文"},
    {*platform::utf8_to_gbk("说明.txt"), "readme"},
    {"rmpt.cmq", "config/user.ini\r\ndata\r\n"},
};

TEST_F(update_worker, full_run_replaces_the_release_and_spares_the_keep_list) {
  run_update(release);
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
  EXPECT_EQ(page.calls, (std::vector<std::string>{
                            "update_progress 100", "download_tips", "ziping_tips", "zipname_display 朗拓时戳工坊",
                            "zipname_display lang/zh.txt", "zipname_display 说明.txt", "zipname_display rmpt.cmq",
                            "done_tips", "load_success_page"}));
  EXPECT_EQ(tree_of("."), (std::vector<std::string>{"config/", "config/user.ini", "data/", "data/cache/",
                                                    "data/cache/x.bin", "data/history.db", "lang/", "lang/zh.txt",
                                                    "logs/", "old/", "update", "zlibwapi.dll", "朗拓时戳工坊",
                                                    "说明.txt"}));
  EXPECT_EQ(read_file("朗拓时戳工坊"), "new program");
  EXPECT_EQ(read_file("config/user.ini"), "old config/user.ini");
  EXPECT_EQ(read_file("update"), "old update");
}

// The installation's own settings (the service's certificates, the product serial, the CA of the
// downloads, WeChat's folder) are no part of any release: an update that does not name them in its
// keep list leaves them exactly as they were.
TEST_F(update_worker, installation_settings_survive_an_update_whose_keep_list_does_not_name_them) {
  const std::string settings_json = "{\"update_ca_file\": \"ca.pem\",\r\n \"page_settings\": {\"serial\": \"X\"}}\n";
  const std::string registry = "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/opt/\xce\xa2\xd0\xc5\r\n";
  write_file(install() / "settings.json", settings_json);
  write_file(install() / "registry.txt", registry);
  run_update(release);
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
  EXPECT_EQ(page.calls.back(), "load_success_page");
  EXPECT_EQ(read_file(install() / "settings.json"), settings_json);
  EXPECT_EQ(read_file(install() / "registry.txt"), registry);
  EXPECT_EQ(read_file("朗拓时戳工坊"), "new program");
}

struct refused_case {
  const char* what;
  std::vector<zip_entry> entries;
  bool damage;
  std::vector<std::string> staged;  // the entries named while unpacking before the refusal
};

// A package that cannot be installed whole is refused while the installation is still intact.
TEST_F(update_worker, uninstallable_package_is_refused_before_anything_is_deleted) {
  const std::vector<refused_case> cases = {
      {"climbing name", {{"a.exe", "a"}, {"../evil.dll", "evil"}, {"rmpt.cmq", ""}}, false, {}},
      {"absolute name", {{"/tmp/evil.dll", "evil"}, {"rmpt.cmq", ""}}, false, {}},
      {"folder entry", {{"docs/", ""}, {"rmpt.cmq", ""}}, false, {}},
      // Found while the entries are written beside their targets, still before the clean-up.
      {"damaged entry", {{"rmpt.cmq", ""}, {"big.dll", "bytes of the new library", false, true}}, true,
       {"ziping_tips", "zipname_display rmpt.cmq", "zipname_display big.dll"}},
      {"records sharing their data", {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page.calls.clear();
    const std::string name = std::string("refused_") + std::to_string(&c - cases.data()) + ".zip";
    if (std::string(c.what) == "records sharing their data") {
      // Forty records of one 1 MiB entry: each would be inflated anew, a package of kilobytes
      // unpacking into forty times the size its records share.
      std::vector<std::string> names;
      for (int i = 0; i < 40; ++i) names.push_back("copy" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".b");
      write_overlapping_zip(www() / name, {"rmpt.cmq", ""}, names, 1u << 20);
    } else {
      write_zip(www() / name, c.entries);
    }
    if (c.damage) damage_content(www() / name, "bytes of the new library");
    run_update_from(server_->url("/" + name));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_of("."), tree_before);
    EXPECT_FALSE(fs::exists(install().parent_path() / "evil.dll"));
    std::vector<std::string> calls = {"update_progress 100", "download_tips"};
    calls.insert(calls.end(), c.staged.begin(), c.staged.end());
    EXPECT_EQ(page.calls, calls);
  }
}

// The running updater's own file cannot be replaced (the system refuses to write a program that
// runs), and the package being unpacked must not be overwritten while it is read: a package that
// names either is refused while the installation is still whole.
TEST_F(update_worker, package_that_would_overwrite_the_updater_or_itself_is_refused_before_anything_is_deleted) {
  // The updater's file in the installation, running as a program.
  fs::copy_file("/bin/sleep", install() / "update", fs::copy_options::overwrite_existing);
  std::string program = (install() / "update").string();
  std::string seconds = "60";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t running = 0;
  ASSERT_EQ(posix_spawn(&running, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const std::vector<std::vector<zip_entry>> packages = {
      {{"a.exe", "a"}, {"update", "new updater"}, {"rmpt.cmq", ""}},
      {{"package.zip", "not the package"}, {"a.exe", "a"}, {"rmpt.cmq", ""}},
      {{"./package.zip", "not the package"}, {"a.exe", "a"}, {"rmpt.cmq", ""}},
  };
  const auto before = tree_of(".");
  for (const auto& entries : packages) {
    SCOPED_TRACE(entries.front().name + " " + entries[1].name);
    run_update(entries);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_of("."), before);
  }
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

TEST_F(update_worker, missing_package_changes_nothing) {
  run_update_from(server_->url("/no_such_package.zip"));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"错误代码：404 "});
  EXPECT_EQ(tree_of("."), tree_before);
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(update_worker, too_little_free_space_changes_nothing) {
  settings.download.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(100); };
  run_update(release);
  EXPECT_EQ(drain_messages(queues),
            std::vector<std::string>{"磁盘空间不足，本次更新大约需要" +
                                     update::megabytes_text(static_cast<double>(package_size) * 3.0) + "MB"});
  EXPECT_EQ(tree_of("."), tree_before);
}

// Without a keep list the update cannot tell what to spare: it stops, and says so.
TEST_F(update_worker, package_without_keep_list_stops_with_a_message_and_removes_what_it_wrote) {
  write_file("rmpt.cmq", "left from before");
  run_update({{"朗拓时戳工坊", "new"}, {"RMPT.CMQ", "a.txt\n"}});
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_of("."), tree_before);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"update_progress 100", "download_tips"}));
}

// A folder that happens to hold the keep list's or the package's name is the user's, not a file
// the updater wrote: a refusal leaves it and everything in it.
TEST_F(update_worker, refusal_leaves_a_folder_of_the_updaters_file_names) {
  const std::vector<std::vector<zip_entry>> packages = {
      {{"a.exe", "a"}, {"rmpt.cmq", "a.txt\n"}},  // the keep list cannot be written over the folder
      {{"a.exe", "a"}},                           // no keep list: the update stops
  };
  for (const auto& entries : packages) {
    SCOPED_TRACE(entries.size());
    write_file("rmpt.cmq/mine.txt", "the user's own file");
    const auto before = contents_of(".");
    run_update(entries);
    EXPECT_EQ(contents_of("."), before);
    fs::remove_all("rmpt.cmq");
  }
}

// Started in another folder than its own, the updater would fill and clear a folder that is no
// installation: it stops before it writes or deletes anything there, files of its own names too.
TEST_F(update_worker, update_runs_only_beside_the_updater) {
  temp_folder elsewhere;
  settings.updater_folder = elsewhere.path();
  write_file("package.zip", "the user's own package.zip");
  write_file("rmpt.cmq", "the user's own rmpt.cmq");
  const auto before = tree_of(".");
  run_update(release);
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
  EXPECT_EQ(tree_of("."), before);
  EXPECT_EQ(read_file("package.zip"), "the user's own package.zip");
  EXPECT_EQ(read_file("rmpt.cmq"), "the user's own rmpt.cmq");
  EXPECT_TRUE(page.calls.empty());
}

// A file the clean-up cannot delete, or a kept file a new one cannot replace, is found before
// the first deletion: the installation stays exactly as it was.
TEST_F(update_worker, file_that_cannot_be_deleted_or_replaced_stops_the_update_before_anything_changes) {
  struct locked_case {
    const char* what;
    const char* locked;
    std::vector<zip_entry> package;
  };
  const std::vector<locked_case> cases = {
      {"deleted by the clean-up", "old/lib.so", release},
      {"kept, replaced by an entry", "config/user.ini",
       {{"a.exe", "a"}, {"config/user.ini", "new"}, {"rmpt.cmq", "config/user.ini\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page.calls.clear();
    locked_file lock(install() / c.locked);
    ASSERT_TRUE(lock.locked());
    const auto before = contents_of(".");
    run_update(c.package);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"软件正在运行，更新时请关闭软件"});
    EXPECT_EQ(contents_of("."), before);
    EXPECT_EQ(page.calls.back(), "zipname_display rmpt.cmq");
  }
}

// Keep lines written as on Windows, "\" between folder parts, spare what they name.
TEST_F(update_worker, keep_lines_with_backslashes_spare_what_they_name) {
  run_update({{"a.exe", "a"}, {"rmpt.cmq", "config\\user.ini\r\ndata\\cache\r\n"}});
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
  EXPECT_EQ(read_file("config/user.ini"), "old config/user.ini");
  EXPECT_EQ(read_file("data/cache/x.bin"), "old data/cache/x.bin");
  EXPECT_FALSE(fs::exists("config/other.ini"));
  EXPECT_FALSE(fs::exists("data/history.db"));
}

// Staged files that a killed run listed in its staging record are gone once the updater runs
// again, before anything else; a name the record does not list stays, however staged it looks,
// and a listed path through a link or out of the folder touches nothing there.
TEST_F(update_worker, staged_files_of_a_killed_run_are_removed_when_the_updater_runs_again) {
  temp_folder outside;
  write_file(outside.path() / ".ltq-unpack-0123456789ab", "outside, behind a link");
  fs::create_directory_symlink(outside.path(), "shortcut");
  const std::vector<std::string> listed = {".ltq-unpack-0123456789ab", "config/.ltq-unpack-aaaaaaaaaaaa",
                                           "data/cache/.ltq-unpack-bbbbbbbbbbbbbbbbbbbbbbbb",
                                           ".ltq-unpack-cccccccccccc"};
  for (const char* leftover : {".ltq-unpack-0123456789ab", "config/.ltq-unpack-aaaaaaaaaaaa",
                               "data/cache/.ltq-unpack-bbbbbbbbbbbbbbbbbbbbbbbb", ".ltq-unpack-cccccccccccc/x/y.dll",
                               ".ltq-unpack-dddddddddddd", "config/.ltq-unpack-notes.txt"})
    write_file(leftover, "staged");
  std::string record;
  for (const auto& path : listed) record += path + '\0';
  for (const std::string& hostile : std::vector<std::string>{"shortcut/.ltq-unpack-0123456789ab", "../.ltq-unpack-0123456789ab",
                                    outside.path().string() + "/.ltq-unpack-0123456789ab", "config", "a.txt"})
    record += hostile + '\0';
  write_file(".ltq-staging", record + "config/.ltq-unpack-notes");  // a last name cut while it was added
  write_file(".ltq-unpacked-by-the-user", "not staged");
  run_update_from(server_->url("/no_such_package.zip"));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"错误代码：404 "});
  std::vector<std::string> expected = tree_before;
  expected.insert(expected.end(), {".ltq-unpacked-by-the-user", ".ltq-unpack-dddddddddddd",
                                   "config/.ltq-unpack-notes.txt", "shortcut -> " + outside.path().string()});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree_of("."), expected);
  EXPECT_EQ(tree_of(outside.path()), std::vector<std::string>{".ltq-unpack-0123456789ab"});
}

// The disk fills while the package arrives: the user is told the disk is full, not that the
// network failed.
TEST_F(update_worker, download_that_fills_the_disk_says_so) {
  mount_point small({}, install() / "small", "size=1m");
  if (!small.mounted()) GTEST_SKIP() << "mounting needs privileges this run lacks";
  current_directory on_small(install() / "small");
  settings.updater_folder = install() / "small";
  std::string incompressible(3 << 20, '\0');
  std::uint32_t state = 1;
  for (auto& byte : incompressible) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  run_update({{"big.bin", incompressible, false, true}, {"rmpt.cmq", ""}});
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"磁盘空间不足，本次更新大约需要" +
                                                              update::megabytes_text(package_size * 3.0) + "MB"});
}


// The installation as the user sees it: everything but the updater's two working files (the
// package and its keep list, which the next run writes afresh) and staged files.
std::vector<std::string> user_contents(const fs::path& folder) {
  auto contents = contents_of(folder);
  std::erase_if(contents, [](const std::string& entry) {
    return entry.rfind("package.zip", 0) == 0 || entry.rfind("rmpt.cmq", 0) == 0 ||
           entry.find(".ltq-unpack-") != std::string::npos;
  });
  return contents;
}

bool holds_staged_files(const fs::path& folder) {
  for (const auto& entry : tree_of(folder))
    if (entry.find(".ltq-unpack-") != std::string::npos) return true;
  return false;
}

// The worker in a process of its own, stepped entry by entry through its page.
class worker_process : public stepped_child {
 public:
  worker_process(const fs::path& install, const std::string& address, const fs::path& ca)
      : stepped_child({LTQ_UPDATE_WORKER_CHILD, install.string(), address, ca.string()}) {}
  std::vector<std::string> run_to_end() { return stepped_child::run_to_end("zipname_display "); }
};

// A kill at any point of the unpacking (waiting before an entry, or in the middle of writing one)
// leaves the installation as it was; the next run removes the staged files before anything else.
TEST_F(update_worker, kill_at_any_point_before_the_switch_leaves_the_installation_as_it_was) {
  std::vector<zip_entry> entries = {{"rmpt.cmq", "config/user.ini\ndata\n"}, {"朗拓时戳工坊", "new program", true}};
  for (int i = 0; i < 24; ++i) entries.push_back({"lib/part" + std::to_string(i) + ".so", std::string(5000 + i, 'p')});
  entries.push_back({"old/lib.so", "replaced"});
  entries.push_back({"a.txt/now_a_folder.txt", "x"});
  entries.push_back({"big.bin", "", false, false, 0, 64u << 20});
  entries.push_back({"last.txt", "last"});
  write_zip(www() / "killed.zip", entries);
  const auto before = contents_of(".");

  std::mt19937 random(20261217);
  for (int round = 0; round < 8; ++round) {
    const int stop_at = std::uniform_int_distribution<int>(1, static_cast<int>(entries.size()) - 1)(random);
    const bool while_writing = round % 2 == 1;
    SCOPED_TRACE("entry " + std::to_string(stop_at) + (while_writing ? ", while it is written" : ", before it"));
    {
      worker_process worker(install(), server_->url("/killed.zip"), certificates_.ca_file);
      int named = 0;
      for (std::string line = worker.next_line(); !line.empty(); line = worker.next_line()) {
        ASSERT_EQ(line.rfind("zipname_display ", 0), 0u) << line;
        if (named++ == stop_at) break;
        worker.go_on();
      }
      ASSERT_EQ(named, stop_at + 1);
      if (while_writing) worker.go_on();
      worker.kill_now();
    }
    auto after_kill = user_contents(".");
    auto expected = before;
    std::erase_if(expected, [](const std::string& entry) { return entry.rfind("package.zip", 0) == 0; });
    EXPECT_EQ(after_kill, expected);

    // The updater runs again (its package now missing): the staged files go first.
    worker_process again(install(), server_->url("/no_such_package.zip"), certificates_.ca_file);
    EXPECT_EQ(again.run_to_end(), std::vector<std::string>{"message 错误代码：404 "});
    EXPECT_FALSE(holds_staged_files(".")) << ::testing::PrintToString(tree_of("."));
    EXPECT_EQ(user_contents("."), expected);
  }

  // Run to its end, the same package installs whole.
  worker_process whole(install(), server_->url("/killed.zip"), certificates_.ca_file);
  const auto lines = whole.run_to_end();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "load_success_page");
  EXPECT_EQ(read_file("old/lib.so"), "replaced");
  EXPECT_EQ(read_file("a.txt/now_a_folder.txt"), "x");
  EXPECT_EQ(fs::file_size("big.bin"), 64u << 20);
  EXPECT_FALSE(holds_staged_files("."));
}

// On a small volume, files (inodes) or space that run out while the update is written, whether
// the plan foresaw it or another process took them after the plan, leave the installation as it
// was and say that the disk is full.
TEST_F(update_worker, disk_or_files_running_out_leave_the_installation_as_it_was) {
  struct volume_case {
    const char* what;
    std::string options;
    bool plan_sees_the_room;  // false: the plan is told of far more room than there is
    std::vector<zip_entry> package;
  };
  std::vector<zip_entry> many = {{"rmpt.cmq", "config/user.ini\ndata\n"}};
  for (int i = 0; i < 60; ++i) many.push_back({"parts/p" + std::to_string(i) + ".so", "part"});
  const std::vector<zip_entry> large = {{"rmpt.cmq", "data\n"},
                                        {"a.bin", "", false, false, 0, 3u << 20},
                                        {"b.bin", "", false, false, 0, 3u << 20}};
  const std::vector<volume_case> cases = {
      {"files run out, foreseen", "size=16m,nr_inodes=48", true, many},
      {"files run out after the plan", "size=16m,nr_inodes=48", false, many},
      {"space runs out after the plan", "size=4m", false, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path small = install() / ("small" + std::to_string(&c - cases.data()));
    mount_point volume({}, small, c.options);
    if (!volume.mounted()) GTEST_SKIP() << "mounting needs privileges this run lacks";
    for (const char* name : {"update", "朗拓时戳工坊", "a.txt", "config/user.ini", "config/other.ini", "data/history.db",
                             "old/lib.so"})
      write_file(small / name, std::string("old ") + name);
    current_directory on_small(small);
    settings.updater_folder = small;
    settings.download.free_files = update::available_files;
    if (!c.plan_sees_the_room)
      settings.download.free_files = [](const fs::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
    const auto before = contents_of(".");
    page.calls.clear();
    run_update(c.package);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::disk_full});
    EXPECT_EQ(user_contents("."), before);
    EXPECT_FALSE(holds_staged_files("."));
    EXPECT_NE(page.calls.back(), "load_success_page");
  }
}

// A FAT stick finds "LIB" under "lib": the plan compares names as the folder does, so what would
// clash, or land on the updater's own files, is refused before anything changes.
TEST_F(update_worker, case_folding_folder_is_planned_as_it_compares_names) {
  temp_folder images;
  fat_volume stick(images.path() / "stick.img", install() / "stick");
  if (!stick.mounted()) GTEST_SKIP() << "fusefat or the right to mount is missing";
  const fs::path root = install() / "stick";
  // (fusefat takes names in ASCII only)
  for (const char* name : {"update", "program", "a.txt", "config/user.ini", "data/history.db", "Lib/old.so"})
    write_file(root / name, std::string("old ") + name);
  current_directory on_stick(root);
  settings.updater_folder = root;
  struct folding_case {
    const char* what;
    std::vector<zip_entry> entries;
  };
  const std::vector<folding_case> refused = {
      {"a file, then a folder of its name in capitals", {{"LIB2", "1"}, {"lib2/x", "2"}}},
      {"a file, then a path through it in capitals", {{"x", "1"}, {"X/y", "2"}}},
      {"beneath the updater in capitals", {{"UPDATE/evil", "evil"}}},
      {"the updater's file in other letters", {{"Update", "not the updater"}}},
      {"the package in capitals", {{"PACKAGE.ZIP", "not the package"}}},
      {"the keep list in capitals", {{"RMPT.CMQ", "not the keep list"}}},
      {"a file where a folder stays, in other letters", {{"LIB", "x"}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    std::vector<zip_entry> entries = c.entries;
    entries.push_back({"rmpt.cmq", "config/user.ini\ndata\n"});
    const auto before = contents_of(".");
    run_update(entries);
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(user_contents("."), before);
  }
  // Names in other letters reach the folders that are there. (New folders are not made here:
  // fusefat loses what a folder holds when the folder is renamed.)
  run_update({{"LIB/new.so", "new"}, {"CONFIG/new.ini", "new ini"}, {"rmpt.cmq", "config/user.ini\n"}});
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
  EXPECT_EQ(read_file("lib/new.so"), "new");
  EXPECT_EQ(read_file("config/NEW.INI"), "new ini");
  EXPECT_EQ(read_file("config/user.ini"), "old config/user.ini");
  EXPECT_FALSE(fs::exists("a.txt"));
  EXPECT_FALSE(holds_staged_files("."));
}

}  // namespace
