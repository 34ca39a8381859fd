// The update check of the main screen in the real window, against the stand-in service over mutual
// TLS: what the dialog says for each reply, the silent check at start, and "立即更新".
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "engine/options.h"
#include "engine/test_driver.h"
#include "main/frame.h"
#include "tests/service/test_certificates.h"
#include "tools/service_standin.h"
#include "update/release_address.h"

namespace fs = std::filesystem;
namespace driver = engine::test_driver;
using engine::value;
using namespace std::chrono_literals;

namespace {

struct certificates {
  test_support::test_authority authority{"Update Check Test CA"};
  test_support::pem_identity server = authority.issue_server({"localhost"});
  test_support::pem_identity client = authority.issue_client("main program");
};

class update_check : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "needs a display";
    char pattern[] = "/tmp/ltq-update-check-XXXXXX";
    folder_ = mkdtemp(pattern);
    previous_ = fs::current_path();
    fs::current_path(folder_);  // the TLS client may leave its error file here
    // The page's request wrapper writes a line for every reply it hands on: the debug output
    // tells the test that a reply has been handled.
    engine::set_debug_mode(true);
    engine::set_debug_output([this](std::string_view line) { debug_lines_.emplace_back(line); });
  }
  void TearDown() override {
    engine::set_debug_output({});
    engine::set_debug_mode(false);
    frame_.reset();
    standin_.reset();
    unsetenv("LTQ_SETTINGS");
    if (folder_.empty()) return;
    fs::current_path(previous_);
    fs::remove_all(folder_);
  }

  // Starts the stand-in with a scripted reply and opens the main screen on it; `port` 0 points
  // the program at the stand-in, any other at that (closed) port.
  void open_screen(tools::version_reply reply, std::uint16_t port = 0) {
    tools::standin_config config;
    config.reply = tools::scripted_version_reply(reply, "https://downloads.example.com/package.zip");
    open_screen(std::move(config), port);
  }
  // The same with a stand-in configured by the test; `settings_added` goes into the settings file.
  void open_screen(tools::standin_config config, std::uint16_t port = 0,
                   const nlohmann::json& settings_added = nlohmann::json::object()) {
    static const certificates made;
    config.server_certificate = made.server.certificate;
    config.server_private_key = made.server.private_key;
    config.client_ca = made.authority.certificate();
    standin_ = std::make_unique<tools::service_standin>(std::move(config));
    nlohmann::json settings{{"service_host", "localhost"},
                                  {"service_fallback_address", "127.0.0.1"},
                                  {"service_port", port ? port : standin_->port()},
                                  {"service_ca_certificate", made.authority.certificate()},
                                  {"service_client_certificate", made.client.certificate},
                                  {"service_client_key", made.client.private_key},
                                  {"profile_scrambler_key", "abcdef"},
                                  {"page_settings", {{"goods_serial", "SERIAL0123456789"}}}};
    settings.update(settings_added);
    std::ofstream(folder_ / "settings.json") << settings.dump();
    debug_lines_.clear();
    setenv("LTQ_SETTINGS", (folder_ / "settings.json").c_str(), 1);
    frame_ = std::make_unique<main_window::frame>();
    frame_->window().load("this://app/main_ui.htm");
    frame_->window().show();
    ASSERT_TRUE(driver::wait_for_load(frame_->window()));
  }

  engine::window& page() { return frame_->window(); }

  // Waits until the page has handed a reply of the version query to its caller.
  bool version_reply_handled() {
    return driver::wait_for([this] {
      for (const auto& line : debug_lines_)
        if (line.find("request /api/client/version/query") != std::string::npos) return true;
      return false;
    });
  }

  value update_text() {
    return driver::run_script(page(), "(document.getElementById('update_text') || {}).textContent");
  }

  // Opens the screen on `config`, checks from the menu and expects the dialog to end at `text`
  // without its buttons; closes the screen again.
  void expect_menu_check_ends_at(const std::string& text, tools::standin_config config,
                                 const nlohmann::json& settings_added = nlohmann::json::object()) {
    open_screen(std::move(config), 0, settings_added);
    driver::run_script(page(), "show_update_dlg(false)");
    EXPECT_TRUE(driver::wait_until(page(), "document.getElementById('update_text').textContent === '" + text + "'"))
        << update_text().to_text();
    EXPECT_EQ(driver::run_script(page(), "document.getElementById('update_btns').classList.contains('hide')"),
              value(true));
    frame_.reset();
    standin_.reset();
  }

  fs::path folder_, previous_;
  std::vector<std::string> debug_lines_;
  std::unique_ptr<tools::service_standin> standin_;
  std::unique_ptr<main_window::frame> frame_;
};

}  // namespace

TEST_F(update_check, menu_check_shows_what_the_service_said) {
  struct reply_case {
    tools::version_reply reply;
    const char* text;
    bool buttons_shown;
  };
  const reply_case cases[] = {
      {tools::version_reply::same, "当前已是最新版本", false},
      {tools::version_reply::older, "当前已是最新版本", false},
      {tools::version_reply::no_data, "当前已是最新版本", false},
      {tools::version_reply::other_status, "获取新版本失败!", false},
      {tools::version_reply::newer, "检测到一个最新版本1.0.3.0!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The silent check at start says nothing unless there is news; wait until it has gone out.
    open_screen(c.reply);
    ASSERT_TRUE(driver::wait_for([&] { return !standin_->envelopes().empty(); }));
    ASSERT_TRUE(version_reply_handled());
    if (c.buttons_shown) {
      ASSERT_TRUE(driver::wait_until(page(), "!!document.getElementById('dlg_update')"));
      driver::run_script(page(), "document.querySelector('#dlg_update button.ok').click()");
    } else {
      EXPECT_EQ(driver::run_script(page(), "document.querySelectorAll('dialog').length"), value(0));
    }
    // Read in the same script as the click: the reply cannot be handled before it ends.
    EXPECT_EQ(driver::run_script(page(), "document.getElementById('btn_menu').click();"
                                         "document.querySelector('#helpmenu [key=update]').click();"
                                         "document.getElementById('update_text').textContent"),
              value("获取新版本......"));
    ASSERT_TRUE(driver::wait_until(page(), std::string("document.getElementById('update_text').textContent === '") +
                                               c.text + "'"))
        << update_text().to_text();
    EXPECT_EQ(driver::run_script(page(), "!document.getElementById('update_btns').classList.contains('hide')"),
              value(c.buttons_shown));
    frame_.reset();
    standin_.reset();
  }
}

TEST_F(update_check, unreachable_service_says_the_check_failed) {
  open_screen(tools::version_reply::same, 1);  // nothing listens on port 1
  ASSERT_TRUE(version_reply_handled());  // the failed request's default reply
  EXPECT_EQ(driver::run_script(page(), "document.querySelectorAll('dialog').length"), value(0));
  driver::run_script(page(), "show_update_dlg(false)");
  ASSERT_TRUE(driver::wait_until(page(), "document.getElementById('update_text').textContent === '获取新版本失败!'"));
}

// Whatever comes back, the dialog ends its waiting: a reply the page cannot read, or none within
// the deadline of the whole exchange (set short here through the settings), is a failed check.
TEST_F(update_check, replies_the_page_cannot_read_say_the_check_failed) {
  struct broken_reply {
    const char* name;
    std::string text;
    std::size_t record_bytes = 0;
    std::chrono::milliseconds record_pause{0};
  };
  const broken_reply cases[] = {
      {"cut off", R"({"status_code":200,"data":{"version":"1.0.3.0","url":"https://downloads.exa)"},
      {"not JSON", "<html><body>502 Bad Gateway</body></html>"},
      {"100 MB", R"({"status_code":200,"data":{"version":"1.0.3.0","update_content":")" +
                     std::string(100u << 20, 'n') + R"("}})"},
      {"one byte now and then", R"({"status_code":200,"data":{"version":"1.0.3.0"}})", 1, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::standin_config config;
    config.reply = [text = c.text](const std::string&) { return text; };
    config.reply_record_bytes = c.record_bytes;
    config.record_pause = c.record_pause;
    expect_menu_check_ends_at("获取新版本失败!", std::move(config), {{"service_exchange_deadline_ms", 1500}});
  }
}

// A reply the page can read but whose shape is neither a version text nor "no version" ends the
// waiting as a failed check; the shapes that say "no version" still read as up to date.
TEST_F(update_check, replies_of_another_shape_say_the_check_failed) {
  struct shape_case {
    const char* reply;
    const char* text;
  };
  const shape_case cases[] = {
      {R"({"status_code":200,"data":{"version":103,"url":"https://downloads.example.com/p.zip"}})", "获取新版本失败!"},
      {R"({"status_code":200,"data":{"version":true}})", "获取新版本失败!"},
      {R"({"status_code":200,"data":{"version":{"major":1}}})", "获取新版本失败!"},
      {R"({"status_code":200,"data":{"version":["1.0.3.0"]}})", "获取新版本失败!"},
      {R"({"status_code":200,"data":"1.0.3.0"})", "获取新版本失败!"},
      {R"({"status_code":200,"data":5})", "获取新版本失败!"},
      {R"({"status_code":200,"data":[]})", "获取新版本失败!"},
      {R"({"status_code":"200","data":{"version":"1.0.3.0"}})", "获取新版本失败!"},
      {R"([])", "获取新版本失败!"},
      {R"(null)", "获取新版本失败!"},
      {R"("ok")", "获取新版本失败!"},
      {R"({"status_code":200})", "当前已是最新版本"},
      {R"({"status_code":200,"data":null})", "当前已是最新版本"},
      {R"({"status_code":200,"data":{}})", "当前已是最新版本"},
      {R"({"status_code":200,"data":{"version":null}})", "当前已是最新版本"},
      {R"({"status_code":200,"data":{"version":""}})", "当前已是最新版本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    tools::standin_config config;
    config.reply = [text = std::string(c.reply)](const std::string&) { return text; };
    expect_menu_check_ends_at(c.text, std::move(config));
  }
}

// Escape closes the update dialog as the close button does, whatever it shows: nothing starts
// and the window stays.
TEST_F(update_check, escape_closes_the_update_dialog) {
  open_screen(tools::version_reply::newer);
  ASSERT_TRUE(driver::wait_until(page(), "!!document.querySelector('#update_btns:not(.hide)')", 5s));
  driver::run_script(page(), "window.launched = 0;"
                             "cpp = { launch_exec2: () => { ++launched; return 0; } }; true");
  driver::press_key(page(), GDK_KEY_Escape);
  EXPECT_TRUE(driver::wait_until(page(), "document.querySelectorAll('dialog').length === 0"));
  EXPECT_EQ(driver::run_script(page(), "launched"), value(0));
  EXPECT_FALSE(page().is_closed());

  // While it still waits for the service's answer.
  driver::run_script(page(), "api.getNewVersion = () => true; show_update_dlg(false)");
  ASSERT_TRUE(driver::wait_until(page(), "document.getElementById('update_text').textContent === '获取新版本......'"));
  driver::press_key(page(), GDK_KEY_Escape);
  EXPECT_TRUE(driver::wait_until(page(), "document.querySelectorAll('dialog').length === 0"));
  EXPECT_FALSE(page().is_closed());
}

TEST_F(update_check, silent_check_opens_the_dialog_with_notes_as_text) {
  open_screen(tools::version_reply::notes_crlf);
  ASSERT_TRUE(driver::wait_until(page(), "!!document.getElementById('update_msg')", 5s));
  ASSERT_TRUE(driver::wait_until(page(), "document.getElementById('update_msg').childNodes.length > 0"));
  EXPECT_EQ(driver::run_script(page(), "document.getElementById('update_msg').innerHTML"),
            value("第一行<br>第二行<br>第三行"));
  EXPECT_EQ(driver::run_script(page(), "document.getElementById('update_logo').style.marginTop"), value("28px"));
  EXPECT_EQ(driver::run_script(page(), "app_vars.update_url"), value("https://downloads.example.com/package.zip"));
  driver::snapshot(page(), "update_dialog");
  // The request carried the product serial as its one header line and an empty body.
  ASSERT_FALSE(standin_->envelopes().empty());
  const auto envelope = nlohmann::json::parse(standin_->envelopes().front());
  EXPECT_EQ(envelope["if"], "/api/client/version/query");
  EXPECT_EQ(envelope["header"], nlohmann::json::array({"Goods-Serial: SERIAL0123456789"}));
  EXPECT_EQ(envelope["body"], "");
}

TEST_F(update_check, later_keeps_the_window_and_update_now_closes_it) {
  open_screen(tools::version_reply::newer);
  ASSERT_TRUE(driver::wait_until(page(), "!!document.querySelector('#update_btns:not(.hide)')", 5s));
  driver::run_script(page(), "document.querySelector('[data-key=ignorex]').click()");
  ASSERT_TRUE(driver::wait_until(page(), "document.querySelectorAll('dialog').length === 0"));
  EXPECT_FALSE(page().is_closed());

  driver::run_script(page(), "show_update_dlg(false)");
  ASSERT_TRUE(driver::wait_until(page(), "!!document.querySelector('#update_btns:not(.hide)')"));
  // No updater stands beside the test program: the window closes all the same.
  driver::run_script(page(), "document.querySelector('[data-key=update]').click()");
  EXPECT_TRUE(driver::wait_for([&] { return page().is_closed(); }, 5s));
}

TEST_F(update_check, version_is_newer_only_when_of_the_same_length_and_greater) {
  open_screen(tools::version_reply::same);
  // The comparison becomes a page global with the first check.
  driver::run_script(page(), "show_update_dlg(false)");
  EXPECT_EQ(driver::run_script(page(),
                               "app_vars.version = '1.0.2.1';"
                               "['1.0.2.2','1.0.3.0','1.1.0.0','2.0.0.0','1.0.10.0','1.0.2.1','1.0.2.0','1.0.1.9',"
                               "'0.9.9.9','1.0.3','1.0.2.1.1','1.0.x.1'].map(v => has_new_version(v) ? 1 : 0).join('')"),
            value("111110000000"));
}

// The release address from the service goes to the updater as its one quoted argument, and only
// when the updater takes it: the main window closes for nothing else. One rule in both programs,
// the updater's (update::is_release_address) the reference.
TEST_F(update_check, update_now_passes_only_an_address_the_updater_takes) {
  open_screen(tools::version_reply::newer);
  driver::run_script(page(), "window.launched = []; window.close_calls = 0;"
                             "cpp = { launch_exec2: (...args) => { launched.push(args.join(' ')); return 0; } };"
                             "Window.this.close = () => { ++close_calls; }; true");
  struct address_case {
    std::string address;
    bool taken;
  };
  const address_case cases[] = {
      {"https://downloads.example.com/package.zip", true},
      {"HTTPS://downloads.example.com/a%20b.zip", true},
      {"https://下载.example/朗拓时戳工坊.zip", true},
      {"http://downloads.example.com/package.zip", false},
      {"ftp://downloads.example.com/package.zip", false},
      {"file:///etc/shadow", false},
      {"https://", false},
      {"https:/x.example/a.zip", false},
      {" https://x.example/a.zip", false},
      {"https://x.example/a.zip\" --other \"b", false},
      {"https://x.example/a\\", false},
      {"https://x.example/a b.zip", false},
      {"https://x.example/a\tb.zip", false},
      {"https://x.example/a.zip\n", false},
      {std::string("https://x.example/a\x7f.zip"), false},
      {"", false},
  };
  // An address that is refused is told in a message window on the main screen.
  std::string told;
  const auto try_address = [this, &told](const std::string& script_value) {
    driver::run_script(page(), "launched = []; close_calls = 0; document.querySelectorAll('dialog').forEach(d => d.remove()); true");
    driver::run_script(page(), "show_update_dlg(false)");
    EXPECT_TRUE(driver::wait_until(page(), "!!document.querySelector('#update_btns:not(.hide)')"));
    driver::run_script(page(), "app_vars.update_url = " + script_value + "; true");
    told.clear();
    driver::on_window_opened("msg_info.htm", [&told](engine::window& child) {
      told = driver::run_script(child, "label_title.textContent + '|' + label_info.textContent").to_text();
      driver::run_script(child, "document.getElementById('btn_ok').click(); true");
    });
    driver::run_script(page(), "document.querySelector('[data-key=update]').click()");
    driver::clear_window_handlers();
    return std::make_pair(driver::run_script(page(), "launched.join('|')").to_text(),
                          driver::run_script(page(), "String(close_calls)").to_text());
  };
  const std::string cannot_start = "提示|无法启动更新：更新地址无效，请前往官网下载完整安装包";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(update::is_release_address(c.address), c.taken);
    const auto [launched, closes] = try_address(nlohmann::json(c.address).dump());
    EXPECT_EQ(launched, c.taken ? "\"update\" \"" + c.address + "\"" : "");
    EXPECT_EQ(closes, c.taken ? "1" : "0");
    EXPECT_EQ(told, c.taken ? "" : cannot_start);
  }
  // No text at all: nothing starts either.
  EXPECT_EQ(try_address("undefined"), std::make_pair(std::string(), std::string("0")));
  EXPECT_EQ(told, cannot_start);
}
