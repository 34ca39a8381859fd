// The whole updater, end to end, in its real window: the real worker fetches a package that the
// test builds with minizip from a loopback HTTPS server (certificates of the test's own, its CA
// handed to the worker), clears a temporary installation folder that is the current directory and
// unpacks into it, while the progress page shows each phase. A success ends on the success page,
// whose "确定" starts the new main program; a failure ends in the message box and the window closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/test_driver.h"
#include "tests/support/page_time.h"
#include "platform/code_pages.h"
#include "tests/update/https_server.h"
#include "tests/update/support.h"
#include "update/frame.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/worker.h"

namespace {

namespace fs = std::filesystem;
namespace driver = engine::test_driver;
using namespace std::chrono_literals;
using namespace update_test;
using strings = std::vector<std::string>;

// What the installation folder holds before every update: the updater, a zlib library, the old
// main program, files kept by the package's keep list ("config/user.ini", everything in "data")
// and files that no list spares.
const strings old_files = {"update",           "zlibwapi.dll",     "朗拓时戳工坊", "a.txt",
                           "config/user.ini",  "config/other.ini", "data/history.db",
                           "data/cache/x.bin", "old/lib.so"};
const strings tree_before = {"a.txt",           "config/",      "config/other.ini", "config/user.ini",
                             "data/",           "data/cache/",  "data/cache/x.bin", "data/history.db",
                             "logs/",           "old/",         "old/lib.so",       "update",
                             "zlibwapi.dll",    "朗拓时戳工坊"};

// The new main program: a script that leaves a marker beside itself when it is started.
const std::string main_program_stub = "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n";

// Incompressible, so that the download takes more than one block.
std::string payload(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Names as a release package carries them, GBK without the UTF-8 flag; the program with its
// execute bits recorded, as a package made on Linux holds them.
std::vector<zip_entry> release_package() {
  return {
      {*platform::utf8_to_gbk(update::main_program_name), main_program_stub, false, false, 0755},
      {"lang/zh.txt", "中文"},
      {*platform::utf8_to_gbk("说明.txt"), "readme"},
      {"payload.bin", payload(3 << 20), false, true},
      {"rmpt.cmq", "config/user.ini\r\ndata\r\n"},
  };
}

strings texts_of(const engine::value& list) {
  strings texts;
  if (!list.is_array()) return {"<" + list.to_text() + ">"};
  for (const auto& item : list.get_array()) texts.push_back(item.is_string() ? item.get_string() : item.to_text());
  return texts;
}

// Records every text that the progress page's status line and percentage show, with the bar's
// width at each percentage. The record lives in window.name, which outlasts the progress page when
// the success page of the same origin replaces it.
constexpr const char* record_progress_page = R"JS(
(() => {
  const seen = { status: [], percent: [] };
  const status = document.getElementById('progress_text');
  const percent = document.getElementById('progress');
  const bar = document.getElementById('progressbar');
  const keep = () => { window.name = JSON.stringify(seen); };
  const watch = (element, list, describe) => {
    list.push(describe(element.textContent));
    new MutationObserver(records => {
      for (const record of records)
        for (const node of record.addedNodes) list.push(describe(node.textContent));
      keep();
    }).observe(element, { childList: true, characterData: true, subtree: true });
  };
  watch(status, seen.status, text => text);
  watch(percent, seen.percent, text => text + ' ' + bar.style.width);
  keep();
  return true;
})()
)JS";

// The worker thread of one update, joined before the window it talks to goes away.
class worker_thread {
 public:
  worker_thread(update::frame& page, update::update_queues& queues, std::string address,
                strings keep_list, update::worker_settings settings)
      : thread_(update::update_worker, std::ref(page), std::ref(queues), std::move(address),
                std::move(keep_list), std::move(settings)) {}
  ~worker_thread() { join(); }
  worker_thread(const worker_thread&) = delete;
  worker_thread& operator=(const worker_thread&) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

class updater_e2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Snapshots must never land in an installation folder that the test compares.
    if (!std::getenv("LTQ_SNAPSHOT_DIR"))
      setenv("LTQ_SNAPSHOT_DIR", (fs::current_path() / "snapshots").c_str(), 1);
    served_ = new temp_folder;
    certificates_ = make_certificates(served_->path() / "certs");
    fs::create_directories(www());
    server_ = new https_server(www(), certificates_, {"--stall", "/stalled.zip"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete served_;
  }
  static fs::path www() { return served_->path() / "www"; }

  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "no display";
    for (const auto& name : old_files) write_file(install() / name, "old " + name);
    fs::create_directories(install() / "logs");
    ASSERT_EQ(tree_of(install()), tree_before);
  }

  void TearDown() override {
    driver::clear_window_handlers();
    worker.reset();
    window.reset();
    queues.reset();
    inside.reset();
  }

  const fs::path& install() const { return folder.path(); }
  engine::window& view() { return window->window(); }

  // Opens the updater's window with `own_folder` as the updater's folder and starts the worker on
  // `address` from the installation folder as current directory, as the updater's start-up does:
  // the page is shown before the worker runs.
  void start_update(const std::string& address, const fs::path& own_folder, long stall_seconds = 60) {
    queues = std::make_unique<update::update_queues>();
    window = std::make_unique<update::frame>(update::ui_archive(), *queues, own_folder);
    window->show_progress_page();
    ASSERT_TRUE(driver::wait_for_load(view()));
    ASSERT_EQ(driver::run_script(view(), record_progress_page), engine::value(true));

    ASSERT_NO_FATAL_FAILURE(enter_installation());
    worker = std::make_unique<worker_thread>(*window, *queues, address,
                                             update::initial_keep_list(own_folder / "update"),
                                             settings_for(own_folder, stall_seconds));
  }

  void enter_installation() {
    inside = std::make_unique<current_directory>(install());
    // The clean-up deletes nearly everything below the current directory: never anywhere but here.
    ASSERT_TRUE(fs::equivalent(fs::current_path(), install()));
  }

  update::worker_settings settings_for(const fs::path& own_folder, long stall_seconds = 60) const {
    update::worker_settings settings;
    settings.download.ca_file = certificates_.ca_file.string();
    settings.download.stall_seconds = stall_seconds;
    if (free_space) settings.download.free_space = [space = *free_space](const fs::path&) { return std::optional(space); };
    settings.updater_folder = own_folder;
    return settings;
  }

  // Answers the message box with "确定" once it shows, remembering its text.
  void answer_message_box(const std::string& snapshot_name) {
    driver::on_window_opened("messagebox.htm", [this, snapshot_name](engine::window& box) {
      shown_messages.push_back(driver::run_script(box, "document.getElementById('info').textContent").to_text());
      driver::snapshot(box, snapshot_name);
      driver::run_script(box, "setTimeout(() => document.getElementById('ok').click(), 0)");
    });
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    return driver::wait_for(done, deadline);
  }
  bool wait_for_close() { return wait_for([this] { return view().is_closed(); }); }

  // What the progress page showed, read from the document now shown.
  strings recorded(const std::string& list) {
    return texts_of(driver::run_script(view(), "JSON.parse(window.name)." + list));
  }

  static temp_folder* served_;
  static https_server* server_;
  static test_certificates certificates_;

  temp_folder folder;
  std::unique_ptr<update::update_queues> queues;  // fresh for every update, as in a new process
  std::unique_ptr<update::frame> window;
  std::unique_ptr<current_directory> inside;
  std::unique_ptr<worker_thread> worker;
  strings shown_messages;
  std::optional<std::uintmax_t> free_space;  // what the disk is said to hold; none: what it holds
};

temp_folder* updater_e2e::served_ = nullptr;
https_server* updater_e2e::server_ = nullptr;
test_certificates updater_e2e::certificates_;

TEST_F(updater_e2e, full_update_ends_on_the_success_page_which_starts_the_new_program) {
  write_zip(www() / "release.zip", release_package());
  ASSERT_NO_FATAL_FAILURE(start_update(server_->url("/release.zip"), install()));
  ASSERT_TRUE(wait_for([this] { return view().url().find("success.htm") != std::string::npos; }));
  ASSERT_TRUE(driver::wait_for_load(view()));
  ASSERT_TRUE(driver::wait_until(view(), "document.getElementById('btn_ok') !== null"));
  worker->join();
  EXPECT_EQ(driver::run_script(view(), "document.getElementById('heading').textContent"),
            engine::value("更新完成"));
  driver::snapshot(view(), "updater_e2e_success");

  // Names show at most once a frame, the latest each time: those shown are some of the entries,
  // in archive order.
  strings status = recorded("status");
  ASSERT_GE(status.size(), 4u);
  EXPECT_EQ(strings(status.begin(), status.begin() + 3), (strings{"下载更新包中...", "下载完成", "正在解压......"}));
  EXPECT_EQ(status.back(), "解压完成");
  const strings entry_names = {"正在解压:朗拓时戳工坊", "正在解压:lang/zh.txt", "正在解压:说明.txt",
                               "正在解压:payload.bin", "正在解压:rmpt.cmq"};
  auto next_name = entry_names.begin();
  for (auto shown = status.begin() + 3; shown + 1 != status.end(); ++shown) {
    next_name = std::find(next_name, entry_names.end(), *shown);
    ASSERT_NE(next_name, entry_names.end()) << *shown << " out of order: " << ::testing::PrintToString(status);
    ++next_name;
  }
  const strings percents = recorded("percent");
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), "0% ");
  EXPECT_EQ(percents.back(), "100% 538px");
  std::vector<int> numbers;
  for (const auto& p : percents) numbers.push_back(std::atoi(p.c_str()));
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << ::testing::PrintToString(percents);

  // Kept: the updater, the zlib library, the keep list's file and folder; the rest is the new
  // release. The package and its keep list are gone; old folders stay, emptied.
  EXPECT_EQ(tree_of(install()),
            (strings{"config/", "config/user.ini", "data/", "data/cache/", "data/cache/x.bin", "data/history.db",
                     "lang/", "lang/zh.txt", "logs/", "old/", "payload.bin", "update", "zlibwapi.dll",
                     "朗拓时戳工坊", "说明.txt"}));
  EXPECT_EQ(read_file(install() / "朗拓时戳工坊"), main_program_stub);
  EXPECT_EQ(read_file(install() / "config/user.ini"), "old config/user.ini");
  EXPECT_EQ(read_file(install() / "data/cache/x.bin"), "old data/cache/x.bin");
  EXPECT_EQ(read_file(install() / "update"), "old update");
  EXPECT_EQ(fs::file_size(install() / "payload.bin"), 3u << 20);
  EXPECT_TRUE(shown_messages.empty());

  // A message queued now finds no timer on the success page.
  queues->push_message(update::texts::update_failed);
  ASSERT_TRUE(test_support::page_timers_ran(view(), 8, 50));  // the progress page polls every 50 ms
  EXPECT_FALSE(view().is_closed());
  EXPECT_EQ(queues->getinfo(), update::texts::update_failed);

  driver::run_script(view(), "setTimeout(() => document.getElementById('btn_ok').click(), 0)");
  ASSERT_TRUE(wait_for_close());
  ASSERT_TRUE(wait_for([this] { return fs::exists(install() / "started"); }, 10s));
  EXPECT_EQ(read_file(install() / "started"), "new\n");
}

// A failure, as the user meets it: one message in the message box, the window closes after "确定",
// and the installation folder lost nothing beyond what the failed phase deletes.
struct failure_case {
  const char* what;
  std::vector<zip_entry> package;   // served as NAME.zip; none: the address names no file
  bool damage = false;              // flip a byte of the entry "payload.bin"
  bool updater_elsewhere = false;   // the updater's folder is not the current directory
  std::string message;
  strings left_behind;              // files the failure leaves in the installation folder
  std::string address;              // given to the updater instead of the served NAME.zip
};

TEST_F(updater_e2e, failures_end_in_the_message_box_and_lose_nothing) {
  const std::vector<failure_case> cases = {
      {"missing package", {}, false, false, "错误代码：404 ", {}},
      // Refused before the clean-up, so nothing of the installation is lost.
      {"damaged entry", release_package(), true, false, update::texts::update_failed, {}},
      // Away from the updater's folder nothing is written or deleted at all.
      {"updater elsewhere", release_package(), false, true, update::texts::update_failed, {}},
      // An address the updater takes no download from is no network failure: it cannot update.
      {"address not https", {}, false, false, update::texts::update_failed, {}, "http://127.0.0.1:1/package.zip"},
      {"address with a blank", {}, false, false, update::texts::update_failed, {}, "https://127.0.0.1:1/a b.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "failure_" + std::to_string(&c - cases.data()) + ".zip";
    if (!c.package.empty()) {
      write_zip(www() / name, c.package);
      if (c.damage) damage_content(www() / name, payload(3 << 20).substr(1 << 20, 64));
    }
    temp_folder elsewhere;
    shown_messages.clear();
    answer_message_box("updater_e2e_message_" + std::to_string(&c - cases.data()));
    const fs::path own_folder = c.updater_elsewhere ? elsewhere.path() : install();
    ASSERT_NO_FATAL_FAILURE(start_update(c.address.empty() ? server_->url("/" + name) : c.address, own_folder));
    ASSERT_TRUE(wait_for_close());
    worker->join();
    EXPECT_EQ(shown_messages, strings{c.message});
    EXPECT_EQ(queues->getinfo(), "");

    strings expected = tree_before;
    expected.insert(expected.end(), c.left_behind.begin(), c.left_behind.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree_of(install()), expected);
    EXPECT_TRUE(tree_of(elsewhere.path()).empty());
    for (const auto& file : c.left_behind) fs::remove(install() / file);
    TearDown();
  }
}

std::string gbk(const std::string& utf8) { return *platform::utf8_to_gbk(utf8); }

std::vector<zip_entry> release_with(std::vector<zip_entry> extra, std::string keep_list = "config/user.ini\r\ndata\r\n") {
  std::vector<zip_entry> entries = release_package();
  entries.back().content = std::move(keep_list);
  entries.insert(entries.end() - 1, extra.begin(), extra.end());
  return entries;
}

// A package, and the installation folder arranged around it, that either installs whole or is
// refused before anything in the installation changes, the message box saying why.
struct package_case {
  const char* what;
  std::vector<zip_entry> package;
  std::function<void(const fs::path& install, const fs::path& outside)> arrange;  // beside the usual files
  std::function<void(const fs::path& zip)> spoil;                                 // after the zip is written
  std::optional<std::uintmax_t> free_space;
  std::string message;  // empty: the update completes
};

TEST_F(updater_e2e, packages_are_installed_whole_or_refused_before_anything_changes) {
  const auto hard_links_at_own_names = [](const fs::path& install, const fs::path& outside) {
    write_file(outside / "old_package", "outside package");
    write_file(outside / "old_keep_list", "outside keep list");
    fs::create_hard_link(outside / "old_package", install / "package.zip");
    fs::create_hard_link(outside / "old_keep_list", install / "rmpt.cmq");
  };
  const auto kept_link = [](const fs::path& install, const fs::path& outside) {
    fs::create_directory_symlink(outside, install / "shortcut");
  };
  std::string long_name;
  for (int i = 0; i < 90; ++i) long_name += "长";
  const std::string refused = update::texts::update_failed;
  const std::vector<package_case> cases = {
      {"hard links at the updater's own names", release_package(), hard_links_at_own_names, {}, {}, ""},
      {"file then a path through it", release_with({{"lib", "1"}, {"lib/x.so", "2"}}), {}, {}, {}, refused},
      {"link entry then an entry beneath it",
       release_with({{"lib.so", "lib.so.1", false, false, 0120777}, {"lib.so/x", "x"}}), {}, {}, {}, refused},
      {"beneath the running updater", release_with({{"update/evil", "evil"}}), {}, {}, {}, refused},
      {"beneath a kept link", release_with({{"shortcut/evil", "evil"}}, "data\r\nshortcut\r\n"), kept_link, {}, {},
       refused},
      {"file named like a kept folder", release_with({{"data", "x"}}), {}, {}, {}, refused},
      {"beneath the package", release_with({{"package.zip/readme.txt", "x"}}), {}, {}, {}, refused},
      {"GBK name too long in UTF-8", release_with({{gbk(long_name), "x"}}), {}, {}, {}, refused},
      {"recorded size larger than the data", release_with({{"short.bin", "twelve bytes"}}), {},
       [](const fs::path& zip) { misstate_size(zip, "short.bin", 4096); }, {}, refused},
      {"entries beyond the free space",
       {{"big.bin", "", false, false, 0, 64u << 20}, {"rmpt.cmq", "data\n"}}, {}, {}, 16u << 20,
       "磁盘空间不足，本次更新大约需要64.0MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case_" + std::to_string(&c - cases.data()) + ".zip";
    write_zip(www() / name, c.package);
    if (c.spoil) c.spoil(www() / name);
    temp_folder outside;
    if (c.arrange) c.arrange(install(), outside.path());
    const strings before = contents_of(install());
    const strings outside_before = contents_of(outside.path());

    shown_messages.clear();
    free_space = c.free_space;
    answer_message_box("updater_e2e_package_" + std::to_string(&c - cases.data()));
    ASSERT_NO_FATAL_FAILURE(start_update(server_->url("/" + name), install()));
    if (c.message.empty()) {
      ASSERT_TRUE(wait_for([this] { return view().url().find("success.htm") != std::string::npos; }));
      worker->join();
      EXPECT_EQ(tree_of(install()),
                (strings{"config/", "config/user.ini", "data/", "data/cache/", "data/cache/x.bin", "data/history.db",
                         "lang/", "lang/zh.txt", "logs/", "old/", "payload.bin", "update", "zlibwapi.dll",
                         "朗拓时戳工坊", "说明.txt"}));
      EXPECT_TRUE(shown_messages.empty());
    } else {
      ASSERT_TRUE(wait_for_close());
      worker->join();
      EXPECT_EQ(shown_messages, strings{c.message});
      EXPECT_EQ(queues->getinfo(), "");  // queued once
      EXPECT_EQ(contents_of(install()), before);
    }
    EXPECT_EQ(contents_of(outside.path()), outside_before);

    TearDown();
    fs::remove_all(install());
    fs::create_directory(install());
    SetUp();
  }
}

// A download that stops half-way: the progress page stands in the middle, then the transfer is
// given up; the partial package stays and nothing else changes.
TEST_F(updater_e2e, stalled_download_is_given_up_and_keeps_its_partial_package) {
  write_zip(www() / "stalled.zip", release_package());
  const std::string served = read_file(www() / "stalled.zip");
  answer_message_box("updater_e2e_message_stalled");
  ASSERT_NO_FATAL_FAILURE(start_update(server_->url("/stalled.zip"), install(), 1));
  ASSERT_TRUE(driver::wait_until(
      view(), "(n => n > 0 && n < 100)(parseInt(document.getElementById('progress').textContent))"));
  EXPECT_EQ(driver::run_script(view(), "document.getElementById('progress_text').textContent"),
            engine::value("下载更新包中..."));
  driver::snapshot(view(), "updater_e2e_progress");

  ASSERT_TRUE(wait_for_close());
  worker->join();
  EXPECT_EQ(shown_messages, strings{"网络连接失败，请稍后再试"});
  strings expected = tree_before;
  expected.push_back("package.zip");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree_of(install()), expected);
  EXPECT_EQ(read_file(install() / "package.zip"), served.substr(0, served.size() / 2));
}

// The clean-up meets a file it cannot delete: that is found before the first deletion, after the
// entries were unpacked beside their targets. The message box says why, and the installation is
// exactly as it was: nothing deleted, no unpacked file left, the package and keep list removed.
TEST_F(updater_e2e, file_that_cannot_be_deleted_stops_the_update_in_the_message_box) {
  locked_file lock(install() / "old/lib.so");
  if (!lock.locked()) GTEST_SKIP() << "this file system cannot lock a file";
  write_zip(www() / "locked.zip", release_package());
  answer_message_box("updater_e2e_message_locked");
  const strings before = contents_of(install());
  ASSERT_NO_FATAL_FAILURE(start_update(server_->url("/locked.zip"), install()));
  ASSERT_TRUE(wait_for_close());
  worker->join();
  EXPECT_EQ(shown_messages, strings{"软件正在运行，更新时请关闭软件"});
  EXPECT_EQ(contents_of(install()), before);
}

// A package without a keep list cannot be installed: the message box says so, the window closes,
// and the package and whatever keep list lay there are removed.
TEST_F(updater_e2e, package_without_keep_list_ends_in_the_message_box) {
  write_file(install() / "rmpt.cmq", "left from before");
  write_zip(www() / "no_keep_list.zip", {{"a.exe", "a"}, {"docs/rmpt.cmq", "a.txt\n"}});
  answer_message_box("updater_e2e_message_no_keep_list");
  ASSERT_NO_FATAL_FAILURE(start_update(server_->url("/no_keep_list.zip"), install()));
  ASSERT_TRUE(wait_for_close());
  worker->join();
  EXPECT_EQ(shown_messages, strings{update::texts::update_failed});
  EXPECT_EQ(tree_of(install()), tree_before);
}

// The updater's own start: the progress page is asked for and the worker started from there,
// without waiting for the page here. A download quicker than the page's load must still reach it.
TEST_F(updater_e2e, quick_download_reaches_the_progress_page_when_started_as_the_program_starts) {
  write_zip(www() / "quick.zip", {{"a.exe", "a"}, {"rmpt.cmq", "config/user.ini\ndata\n"}});
  queues = std::make_unique<update::update_queues>();
  window = std::make_unique<update::frame>(update::ui_archive(), *queues, install());
  ASSERT_NO_FATAL_FAILURE(enter_installation());
  const auto start_worker = [this] {
    // Recording starts as the page becomes ready, just before the worker does.
    driver::run_script(view(), record_progress_page);
    worker = std::make_unique<worker_thread>(*window, *queues, server_->url("/quick.zip"),
                                             update::initial_keep_list(install() / "update"),
                                             settings_for(install()));
  };
  window->show_progress_page(start_worker);
  ASSERT_TRUE(wait_for([this] { return worker != nullptr; }));
  worker->join();
  ASSERT_TRUE(wait_for([this] { return view().url().find("success.htm") != std::string::npos; }));
  ASSERT_TRUE(driver::wait_for_load(view()));
  const strings status = recorded("status");
  EXPECT_NE(std::find(status.begin(), status.end(), "下载完成"), status.end()) << ::testing::PrintToString(status);
  EXPECT_EQ(status.back(), "解压完成");
  EXPECT_EQ(recorded("percent").back(), "100% 538px");
  EXPECT_EQ(read_file(install() / "a.exe"), "a");
}

}  // namespace
