/*
 * Checks the package download over loopback HTTPS against one server shared by the suite, which
 * serves files with special behaviours named by path. The pure pieces come first: percentage
 * reporting, the lowest-speed watch, the megabyte text and the settings loader. Then whole
 * downloads are checked for a complete file, rising percentages and the page calls. Failures are
 * checked for exactly one queued text, no page calls, and whether a partial file remains. Further
 * tests cover the free-space rule, certificate checks, unresponsive servers, and links or locked
 * files at "package.zip".
 */
#include "update/download.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tests/update/https_server.h"
#include "tests/update/support.h"
#include "update/queues.h"

namespace {

using namespace update_test;

// Files served over loopback HTTPS, and an installation folder entered as the current directory.
class downloading : public ::testing::Test {
 protected:
  // The server and its files are built once for the whole suite. served_ and server_ are heap
  // objects, so they live until TearDownTestSuite.
  static void SetUpTestSuite() {
    served_ = new temp_folder;
    certificates_ = make_certificates(served_->path() / "certs");
    fs::create_directories(served_->path() / "www");
    payload_ = std::string(1 << 20, '\0');
    // Each byte depends on its position, so a truncated, shifted or reordered copy never compares
    // equal to the payload.
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>((i * 7919) >> 3);
    write_file(www() / "package.zip", payload_);
    write_file(www() / "unsized.zip", payload_);
    write_file(www() / "stalled.zip", payload_);
    write_file(www() / "drip.zip", payload_);
    write_file(www() / "kilo.zip", std::string(1000, 'k'));
    write_file(www() / "ten_mib.zip", "");
    // This makes a 10485760-byte (10 MiB) file without writing its content, for the free-space
    // case.
    fs::resize_file(www() / "ten_mib.zip", 10485760);
    // Each flag names a path the server treats specially. "/moved.zip" redirects to
    // "/package.zip", while "/loop.zip" redirects to itself.
    server_ = new https_server(www(), certificates_,
                               {"--no-length", "/unsized.zip", "--stall", "/stalled.zip", "--silent", "/silent.zip", "--drip", "/drip.zip", "--redirect",
                                "/moved.zip", "/package.zip", "--redirect", "/loop.zip", "/loop.zip"});
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from.
    delete server_;
    delete served_;
  }
  static fs::path www() { return served_->path() / "www"; }

  void SetUp() override {
    settings.ca_file = certificates_.ca_file.string();
    // 1 << 40 bytes (1 TiB) of free space lets every download through, unless a test sets its own
    // figure.
    settings.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
  }

  bool download(const std::string& path) {
    return update::download_package(server_->url(path), page, queues, settings);
  }

  static temp_folder* served_;
  static https_server* server_;
  static test_certificates certificates_;
  static std::string payload_;

  temp_folder folder;
  current_directory inside{folder.path()};
  update::update_queues queues;
  recording_page page;
  update::download_settings settings;
};

temp_folder* downloading::served_ = nullptr;
https_server* downloading::server_ = nullptr;
test_certificates downloading::certificates_;
std::string downloading::payload_;

// These are the page calls that a package which arrived whole produces, in this order.
const std::vector<std::string> arrived_calls = {"update_progress 100", "download_tips"};

TEST(download_progress, queues_each_whole_percentage_once_and_nothing_before_the_size_is_known) {
  update::update_queues queues;
  update::download_progress progress(queues);
  // With a total of 0 nothing is queued. At 1000, done 0 gives 0%, 5 and 9 still round down to 0
  // and queue nothing, 10 gives 1%, and 19 is still 1%. 1000 gives 100%, and the second 1000
  // repeats it, so the queue ends as {0, 1, 100}. Each call returns 0.
  for (auto [total, done] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 0}, {1000, 0}, {1000, 5}, {1000, 9}, {1000, 10}, {1000, 19}, {1000, 1000}, {1000, 1000}})
    EXPECT_EQ(progress.on_download_progress(total, done), 0);
  EXPECT_EQ(queues.queued_percents(), (std::vector<int>{0, 1, 100}));
}

// Each case: the bytes that have arrived at each moment (ms after the first report), and the
// first report that is too slow (-1: none).
TEST(download_progress, lowest_speed_is_the_average_over_each_whole_window) {
  struct speed_case {
    const char* what;
    long bytes_per_second;
    long window_seconds;
    std::vector<std::pair<int, std::int64_t>> reports;
    int too_slow_at;
  };
  // For example, "one byte short" needs 1000 × 2 = 2000 bytes within 2000 ms but has 1999, so
  // report 2 fails. In "a late window falls short", the window from 2000 to 4000 ms adds only 5200
  // − 5000 = 200 bytes, so report 3 fails. A zero speed or a zero window never fails.
  const std::vector<speed_case> cases = {
      {"slow but the window is not over", 1000, 2, {{0, 0}, {1000, 10}, {1999, 20}}, -1},
      {"one byte short over the window", 1000, 2, {{0, 0}, {1000, 1500}, {2000, 1999}}, 2},
      {"exactly the lowest speed", 1000, 2, {{0, 0}, {2000, 2000}, {4000, 4000}}, -1},
      {"a late window falls short", 1000, 2, {{0, 0}, {2000, 5000}, {3000, 5100}, {4000, 5200}}, 3},
      {"a late report averages over its whole stretch", 1000, 2, {{0, 0}, {3000, 2999}}, 1},
      {"bytes before the first report do not count", 1000, 2, {{0, 1 << 20}, {2000, (1 << 20) + 10}}, 1},
      {"no lowest speed", 0, 2, {{0, 0}, {60000, 0}}, -1},
      {"no window", 1000, 0, {{0, 0}, {60000, 0}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    update::lowest_speed_watch watch(c.bytes_per_second, c.window_seconds);
    // The start is a fixed instant an hour past the clock's epoch, so the cases depend on neither
    // the real clock nor a zero time.
    const auto start = update::lowest_speed_watch::clock::time_point() + std::chrono::hours(1);
    int too_slow_at = -1;
    for (std::size_t i = 0; i < c.reports.size() && too_slow_at < 0; ++i)
      if (watch.too_slow(c.reports[i].second, start + std::chrono::milliseconds(c.reports[i].first)))
        too_slow_at = static_cast<int>(i);
    EXPECT_EQ(too_slow_at, c.too_slow_at);
  }
}

TEST(download_progress, space_need_is_cut_after_one_decimal) {
  // 31457280 bytes ÷ 1048576 gives "30.0". 3000 bytes is about 0.003 MB, which gives "0.0". 1.99
  // MB is cut rather than rounded, so it gives "1.9".
  EXPECT_EQ(update::megabytes_text(10485760.0 * 3.0), "30.0");
  EXPECT_EQ(update::megabytes_text(3000.0), "0.0");
  EXPECT_EQ(update::megabytes_text(1048576.0 * 1.99), "1.9");
}

// The CA file comes from "update_ca_file" in the settings.json beside the updater (a relative
// name counts from that folder); LTQ_UPDATE_CA_FILE, when set, wins. Nothing else is read there.
TEST(download_settings, ca_file_from_the_settings_beside_the_updater_unless_the_environment_names_one) {
  temp_folder updater;
  struct settings_case {
    const char* what;
    std::optional<std::string> file;  // settings.json's content; none: no file
    const char* environment;          // nullptr: not set
    std::string ca_file;
  };
  const std::string absolute = (updater.path() / "certs/ca.pem").string();
  // "certs/ca.pem" resolves against the updater folder to the same path as the absolute case. An
  // empty name, a non-text value, text that is not JSON and a JSON array all give no CA file.
  const std::vector<settings_case> cases = {
      {"no settings file", std::nullopt, nullptr, ""},
      {"absolute name", R"({"update_ca_file": ")" + absolute + R"("})", nullptr, absolute},
      {"relative name", R"({"update_ca_file": "certs/ca.pem", "other": 1})", nullptr, absolute},
      {"environment wins", R"({"update_ca_file": "certs/ca.pem"})", "/env/ca.pem", "/env/ca.pem"},
      {"environment alone", std::nullopt, "/env/ca.pem", "/env/ca.pem"},
      {"empty name", R"({"update_ca_file": ""})", nullptr, ""},
      {"not a text", R"({"update_ca_file": 7})", nullptr, ""},
      {"not JSON", "update_ca_file=/x", nullptr, ""},
      {"not an object", R"(["update_ca_file"])", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings file is removed first, so a previous case's file never carries over.
    fs::remove(updater.path() / "settings.json");
    if (c.file) write_file(updater.path() / "settings.json", *c.file);
    if (c.environment) setenv("LTQ_UPDATE_CA_FILE", c.environment, 1);
    else unsetenv("LTQ_UPDATE_CA_FILE");
    EXPECT_EQ(update::load_download_settings(updater.path()).ca_file, c.ca_file);
  }
  // The variable is unset so that later tests load settings without it.
  unsetenv("LTQ_UPDATE_CA_FILE");
}

TEST_F(downloading, package_arrives_whole_with_rising_percentages_ending_at100) {
  ASSERT_TRUE(download("/package.zip"));
  EXPECT_EQ(read_file("package.zip"), payload_);
  const auto percents = queues.queued_percents();
  ASSERT_FALSE(percents.empty());
  // Strictly rising whole percentages can number at most 101, from 0 to 100.
  EXPECT_LE(percents.size(), 101u);
  EXPECT_EQ(percents.back(), 100);
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
  EXPECT_EQ(queues.getdata(), "");  // arrived: the page shows 100 on its own
  EXPECT_EQ(page.calls, arrived_calls);
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
}

TEST_F(downloading, package_without_length_arrives_without_percentages) {
  ASSERT_TRUE(download("/unsized.zip"));
  EXPECT_EQ(read_file("package.zip"), payload_);
  EXPECT_EQ(queues.queued_percents(), std::vector<int>{});
  EXPECT_EQ(page.calls, arrived_calls);
}

TEST_F(downloading, redirect_is_followed) {
  ASSERT_TRUE(download("/moved.zip"));
  EXPECT_EQ(read_file("package.zip"), payload_);
}

TEST_F(downloading, existing_package_is_replaced) {
  // A 3 MiB file is replaced by the 1000-byte package, so no stale tail of the old content may
  // remain.
  write_file("package.zip", std::string(3 << 20, 'x'));
  ASSERT_TRUE(download("/kilo.zip"));
  EXPECT_EQ(read_file("package.zip"), std::string(1000, 'k'));
}

// A TCP socket bound to a free port on loopback; `port` receives the port.
int bound_loopback_socket(std::uint16_t& port) {
  const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  port = ntohs(address.sin_port);
  return bound;
}

// An address on loopback where nothing listens: a port that was free a moment ago.
std::string address_of_no_server() {
  std::uint16_t port = 0;
  close(bound_loopback_socket(port));
  return "https://127.0.0.1:" + std::to_string(port) + "/p.zip";
}

// tune adjusts a copy of the usual settings for one case.
struct failure_case {
  const char* what;
  std::string address;  // a path on the test server, or a whole address
  std::string message;
  std::function<void(update::download_settings&)> tune = {};
  bool part_stays = false;  // what arrived stays at "package.zip" (the page still reads percentages)
};

TEST_F(downloading, failures_queue_exactly_one_text_and_call_the_page_nothing) {
  const std::vector<failure_case> cases = {
      {"missing package", "/missing.zip", "错误代码：404 "},
      {"endless redirects", "/loop.zip", "网络连接失败，请稍后再试"},
      {"no server listening", address_of_no_server(), "网络连接失败，请稍后再试"},
      {"stalled transfer", "/stalled.zip", "网络连接失败，请稍后再试",
       [](update::download_settings& s) { s.stall_seconds = 1; }, true},
      // Ten bytes a second never stall, yet would take a day for the package: under the lowest
      // speed for a whole window the transfer is given up like a stalled one.
      {"below the lowest speed", "/drip.zip", "网络连接失败，请稍后再试",
       [](update::download_settings& s) {
         s.lowest_speed_bytes_per_second = 1000;
         s.lowest_speed_seconds = 1;
       },
       true},
  };
  // Each case starts from the settings that SetUp gave, not from the previous case's changes.
  const update::download_settings usual = settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings = usual;
    if (c.tune) c.tune(settings);
    fs::remove("package.zip");
    // This empties the percentage data left by an earlier case, so the check at the end sees only
    // this case's data.
    while (!queues.getdata().empty()) {
    }
    // Addresses starting with "/" are paths on the suite's server. Anything else is used as a full
    // address.
    const std::string address = c.address.starts_with("/") ? server_->url(c.address) : c.address;
    EXPECT_FALSE(update::download_package(address, page, queues, settings));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{c.message});
    EXPECT_TRUE(page.calls.empty());
    // An ASSERT is used because the size and content checks below need the file to exist.
    ASSERT_EQ(fs::exists("package.zip"), c.part_stays);
    if (!c.part_stays) continue;
    EXPECT_LT(fs::file_size("package.zip"), payload_.size());
    // The part that stays must be an exact prefix of the payload.
    EXPECT_EQ(read_file("package.zip"), payload_.substr(0, fs::file_size("package.zip")));
    EXPECT_NE(queues.getdata(), "");  // not arrived: the page still reads percentages
  }
}

TEST_F(downloading, free_space_must_hold_three_times_the_package) {
  struct space_case {
    std::string path;
    std::optional<std::uintmax_t> available;
    std::string message;  // empty: the download goes ahead
  };
  // 10 MiB × 3 = 30 MiB against 20 MiB available fails, and the message quotes "30.0". For
  // kilo.zip, 1000 × 3 = 3000 bytes, so 2999 available fails by one byte while exactly 3000
  // passes. Unknown free space and an unsized package both go ahead.
  const std::vector<space_case> cases = {
      {"/ten_mib.zip", 20ull << 20, "磁盘空间不足，本次更新大约需要30.0MB"},
      {"/kilo.zip", 2999, "磁盘空间不足，本次更新大约需要0.0MB"},
      {"/kilo.zip", 3000, ""},
      {"/kilo.zip", std::nullopt, ""},  // unknown free space does not block the update
      {"/unsized.zip", 0, ""},          // no length, nothing to compare
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The lambda checks that the free space asked about is that of the current folder, where the
    // package is written.
    settings.free_space = [&c](const fs::path& where) {
      EXPECT_TRUE(fs::equivalent(where, "."));
      return c.available;
    };
    fs::remove("package.zip");
    const bool ok = download(c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(fs::exists("package.zip"));
      EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(fs::exists("package.zip"));
      EXPECT_EQ(drain_messages(queues), std::vector<std::string>{c.message});
    }
  }
}

TEST_F(downloading, only_verified_https_servers_are_used) {
  temp_folder other;
  // This is a separate CA that did not sign the suite server's certificate.
  const auto stranger = make_certificates(other.path() / "stranger");
  // Signed by our CA, but for another name than the address holds.
  const auto misnamed = make_certificates(other.path() / "misnamed", "DNS:update.example.invalid");
  https_server misnamed_server(www(), misnamed);
  struct peer_case {
    const char* what;
    std::string address;
    std::string ca_file;
  };
  // Plain http and file addresses are refused whatever CA is set. The other two cases fail
  // verification, one on the signer and one on the name.
  const std::vector<peer_case> cases = {
      {"plain http", "http://127.0.0.1:" + std::to_string(server_->port()) + "/package.zip",
       certificates_.ca_file.string()},
      {"file address", "file://" + (www() / "package.zip").string(), certificates_.ca_file.string()},
      {"certificate from an unknown CA", server_->url("/package.zip"), stranger.ca_file.string()},
      {"name the certificate does not hold", misnamed_server.url("/package.zip"), misnamed.ca_file.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings.ca_file = c.ca_file;
    EXPECT_FALSE(update::download_package(c.address, page, queues, settings));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"网络连接失败，请稍后再试"});
    EXPECT_FALSE(fs::exists("package.zip"));
  }
}

// A server that takes the connection and then says nothing, before or after the handshake, is
// given up like a stalled transfer: the update never waits forever.
TEST_F(downloading, server_that_never_answers_is_given_up) {
  settings.connect_timeout_seconds = 1;
  settings.stall_seconds = 1;
  // Listens, but never accepts: the connection stands, the handshake never comes.
  std::uint16_t port = 0;
  // The listen backlog lets the kernel complete TCP connections that nobody accepts, so connecting
  // succeeds but no TLS handshake ever follows.
  const int mute = bound_loopback_socket(port);
  ASSERT_EQ(listen(mute, 4), 0);
  // "/silent.zip" covers a server that says nothing after the connection. The mute port covers one
  // that says nothing before the handshake.
  for (const std::string& address_text :
       {server_->url("/silent.zip"), "https://127.0.0.1:" + std::to_string(port) + "/p.zip"}) {
    SCOPED_TRACE(address_text);
    EXPECT_FALSE(update::download_package(address_text, page, queues, settings));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"网络连接失败，请稍后再试"});
    EXPECT_FALSE(fs::exists("package.zip"));
  }
  close(mute);
}

// Whatever stands at "package.zip" is replaced, never written through: the file that a link of
// either kind points to, or shares its data with, keeps its content.
TEST_F(downloading, link_at_the_package_name_is_replaced_never_written_through) {
  temp_folder outside;
  const fs::path victim = outside.path() / "victim";
  const std::vector<std::pair<const char*, void (*)(const fs::path&, const fs::path&)>> links = {
      {"symbolic link", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }},
      {"hard link", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }},
  };
  for (const auto& [what, make_link] : links) {
    SCOPED_TRACE(what);
    // The victim's content is rewritten each round, since the symbolic-link round must not have
    // changed it.
    write_file(victim, "outside");
    make_link(victim, "package.zip");
    ASSERT_TRUE(download("/kilo.zip"));
    EXPECT_EQ(drain_messages(queues), std::vector<std::string>{});
    EXPECT_EQ(read_file(victim), "outside");
    // A count of 1 shows the hard link at "package.zip" was replaced, not left sharing the
    // victim's data.
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
    EXPECT_FALSE(fs::is_symlink("package.zip"));
    EXPECT_EQ(read_file("package.zip"), std::string(1000, 'k'));
    // The package is removed so the next round can place its link at that name.
    fs::remove("package.zip");
  }
}

TEST_F(downloading, package_over_a_file_that_cannot_be_replaced_fails) {
  write_file("package.zip", "old");
  locked_file lock(folder.path() / "package.zip");
  ASSERT_TRUE(lock.locked());
  EXPECT_FALSE(download("/package.zip"));
  // The failure text here differs from the network one, and the locked file keeps its old content.
  EXPECT_EQ(drain_messages(queues), std::vector<std::string>{"更新失败,请前往官网下载完整安装包"});
  EXPECT_EQ(read_file("package.zip"), "old");
}

}  // namespace
