#include "update/worker.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/code_pages.h"
#include "tests/update/https_server.h"
#include "tests/update/support.h"
#include "update/keep_list.h"
#include "update/queues.h"

namespace {

using namespace update_test;

// A whole update, end to end: packages served over loopback HTTPS into a temporary installation
// folder that holds the updater, kept and unkept files and folders.
class UpdateWorker : public ::testing::Test {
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
    update::update_worker(page, queues, address, update::initial_keep_list(install() / "update"), settings);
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

temp_folder* UpdateWorker::served_ = nullptr;
https_server* UpdateWorker::server_ = nullptr;
test_certificates UpdateWorker::certificates_;

const std::vector<zip_entry> release = {
    {"朗拓时戳工坊", "new program", true, false, 0755},
    {"lang/zh.txt", "中文"},
    {*platform::utf8_to_gbk("说明.txt"), "readme"},
    {"rmpt.cmq", "config/user.ini\r\ndata\r\n"},
};

TEST_F(UpdateWorker, FullRunReplacesTheReleaseAndSparesTheKeepList) {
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
TEST_F(UpdateWorker, InstallationSettingsSurviveAnUpdateWhoseKeepListDoesNotNameThem) {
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
};

// A package that cannot be installed whole is refused while the installation is still intact.
TEST_F(UpdateWorker, UninstallablePackageIsRefusedBeforeAnythingIsDeleted) {
  const std::vector<refused_case> cases = {
      {"climbing name", {{"a.exe", "a"}, {"../evil.dll", "evil"}, {"rmpt.cmq", ""}}, false},
      {"absolute name", {{"/tmp/evil.dll", "evil"}, {"rmpt.cmq", ""}}, false},
      {"folder entry", {{"docs/", ""}, {"rmpt.cmq", ""}}, false},
      {"damaged entry", {{"rmpt.cmq", ""}, {"big.dll", "bytes of the new library", false, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page.calls.clear();
    const std::string name = std::string("refused_") + std::to_string(&c - cases.data()) + ".zip";
    write_zip(www() / name, c.entries);
    if (c.damage) damage_content(www() / name, "bytes of the new library");
    run_update_from(server_->url("/" + name));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{update::texts::update_failed});
    EXPECT_EQ(tree_of("."), tree_before);
    EXPECT_FALSE(fs::exists(install().parent_path() / "evil.dll"));
    EXPECT_EQ(page.calls, (std::vector<std::string>{"update_progress 100", "download_tips"}));
  }
}

// The running updater's own file cannot be replaced (the system refuses to write a program that
// runs), and the package being unpacked must not be overwritten while it is read: a package that
// names either is refused while the installation is still whole.
TEST_F(UpdateWorker, PackageThatWouldOverwriteTheUpdaterOrItselfIsRefusedBeforeAnythingIsDeleted) {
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

TEST_F(UpdateWorker, MissingPackageChangesNothing) {
  run_update_from(server_->url("/no_such_package.zip"));
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"错误代码：404 "});
  EXPECT_EQ(tree_of("."), tree_before);
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(UpdateWorker, TooLittleFreeSpaceChangesNothing) {
  settings.download.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(100); };
  run_update(release);
  EXPECT_EQ(drain_messages(queues),
            std::vector<std::string>{"磁盘空间不足，本次更新大约需要" +
                                     update::megabytes_text(static_cast<double>(package_size) * 3.0) + "MB"});
  EXPECT_EQ(tree_of("."), tree_before);
}

TEST_F(UpdateWorker, PackageWithoutKeepListStopsSilentlyAndRemovesWhatItWrote) {
  write_file("rmpt.cmq", "left from before");
  run_update({{"朗拓时戳工坊", "new"}, {"RMPT.CMQ", "a.txt\n"}});
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
  EXPECT_EQ(tree_of("."), tree_before);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"update_progress 100", "download_tips"}));
}

// A folder that happens to hold the keep list's or the package's name is the user's, not a file
// the updater wrote: a refusal leaves it and everything in it.
TEST_F(UpdateWorker, RefusalLeavesAFolderOfTheUpdatersFileNames) {
  const std::vector<std::vector<zip_entry>> packages = {
      {{"a.exe", "a"}, {"rmpt.cmq", "a.txt\n"}},  // the keep list cannot be written over the folder
      {{"a.exe", "a"}},                           // no keep list: the update stops silently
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
TEST_F(UpdateWorker, UpdateRunsOnlyBesideTheUpdater) {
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

TEST_F(UpdateWorker, FileThatCannotBeDeletedStopsTheUpdate) {
  locked_file lock(install() / "old/lib.so");
  ASSERT_TRUE(lock.locked());
  run_update(release);
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"软件正在运行，更新时请关闭软件"});
  EXPECT_FALSE(fs::exists("package.zip"));
  EXPECT_TRUE(fs::exists("old/lib.so"));
  EXPECT_TRUE(fs::exists("config/user.ini"));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"update_progress 100", "download_tips"}));
}

TEST_F(UpdateWorker, UnpackingThatFailsAfterTheCleanUpIsReportedAndThePackageRemoved) {
  locked_file lock(install() / "config/user.ini");  // kept, so the clean-up passes it by
  ASSERT_TRUE(lock.locked());
  run_update({{"a.exe", "a"}, {"config/user.ini", "new"}, {"rmpt.cmq", "config/user.ini\n"}});
  EXPECT_EQ(drain_messages(queues),
            (std::vector<std::string>{update::texts::update_failed, update::texts::update_failed}));
  EXPECT_FALSE(fs::exists("package.zip"));
  EXPECT_EQ(read_file("a.exe"), "a");
  EXPECT_EQ(read_file("config/user.ini"), "old config/user.ini");
  EXPECT_EQ(page.calls.back(), "zipname_display config/user.ini");
}

}  // namespace
