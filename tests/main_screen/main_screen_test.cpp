// The main screen in the real window: window size and buttons, the help menu and the about box,
// the customer-service launch, the message windows, in-page dialogs, and the list tables
// (windowed rows, sorting, moving, removing, status texts, names shown as text).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/passport.h"
#include "engine/test_driver.h"
#include "engine/window.h"
#include "main/frame.h"
#include "service/launchers.h"

namespace {

namespace driver = engine::test_driver;
using engine::value;
using namespace std::chrono_literals;

// What the page asked of its native methods, and what the stand-ins answer.
struct native_log {
  std::vector<std::string> opened_folders;
  std::vector<std::string> launched_command_lines;
  std::string wechat_path;
  bool launch_answer = true;
};

// Builds a method entry whose arguments are all declared as UTF-16 text. `arguments` only sets how
// many such declarations there are; the call receives the values as one vector, and `result` says
// how its return is handed back to the page.
engine::method_entry text_method(std::string name, std::function<value(std::vector<value>)> call,
                                 std::size_t arguments, engine::result_kind result) {
  // One utf16_text kind per argument, for example three copies for `arguments` == 3; zero gives an
  // empty list, as the getters below use.
  return {std::move(name), std::vector<engine::arg_kind>(arguments, engine::arg_kind::utf16_text), result,
          std::move(call)};
}

// The methods the screen calls: the real version, stand-ins where the real method would start
// programs or read the installation's profile.
engine::passport screen_passport(native_log& log) {
  // The passport starts as "frame" with no methods. Each push_back below adds one method the page
  // can call, under the name given to text_method.
  engine::passport p{"frame", {}};
  p.methods.push_back(service::app_version_method());
  p.methods.push_back(text_method("open_folder_by_filepath", [&log](std::vector<value> a) {
    // at(0) throws on an empty argument list rather than reading past the end; the first argument
    // is the path the page asked to open.
    log.opened_folders.push_back(a.at(0).to_text());
    return value();
  }, 1, engine::result_kind::nothing));
  // The path is read at call time, not when the passport is built, so a test can change
  // log.wechat_path between clicks.
  p.methods.push_back(text_method("get_wechat_path", [&log](std::vector<value>) {
    return value(log.wechat_path);
  }, 0, engine::result_kind::script_value));
  p.methods.push_back(text_method("launch_exec", [&log](std::vector<value> a) {
    // Only the second argument, the command line, is recorded; index 0 is not kept.
    log.launched_command_lines.push_back(a.at(1).to_text());
    // The page sees this as the launch result; false makes it fall back to the web page, as the
    // customer-service cases expect.
    return value(log.launch_answer);
  }, 2, engine::result_kind::script_value));
  // A fixed profile whose title contains markup, so tests can check that both the page heading and
  // the window caption show it as plain text.
  p.methods.push_back(text_method("get_dist_profile", [](std::vector<value>) {
    value profile = value::make_map();
    profile.set("dist", "test");
    profile.set("title", "测试<b>版</b>");
    return profile;
  }, 0, engine::result_kind::script_value));
  return p;
}

// Builds entries in the page: files_records(n) and folder records with the record keys in order.
const char* const record_helpers = R"JS(
  window.test_node = (y, mo, d, h, mi, s) => ({year: y, month: mo, day: d, hour: h, min: mi, sec: s});
  window.test_file = (key, name, node, extra) => Object.assign({
    key: key, file_path: '/tmp/list/' + name, file_name: name,
    create_time_node: node, access_time_node: node, write_time_node: node, exif_time_node: null_time_node,
    cur_create: node, cur_access: node, cur_write: node, cur_exif: null_time_node,
    last_create: node, last_write: node, last_exif: null_time_node,
    cur_state: '待操作', Exif_code: -1, File_code: -1}, extra || {});
  window.test_folder = (key, name, node) => ({
    key: key, file_path: '/tmp/list/' + name, file_name: name,
    create_time_node: node, access_time_node: node, write_time_node: node,
    cur_create: node, cur_access: node, cur_write: node, last_create: node, last_write: node,
    cur_state: '待操作', File_code: -1});
  window.test_fill = (names) => {
    files.length = 0;
    names.forEach((name, i) => files.push(test_file(i, name, test_node(2024, 3, 5, 9, 5, i % 60))));
    show_table(true, 1);
    document.getElementById('lab_file_count').textContent = '文件数:' + files.length;
  };
  window.test_names = () => files.map((e) => e.file_name).join('|');
  window.test_keys_ok = (list) => list.every((e, i) => e.key === i);
  window.test_rows = (index) => Array.from(document.getElementById('vselect_' + index).rows)
      .filter((r) => !r.classList.contains('vl-spacer'));
  window.test_row_of = (index, name) => test_rows(index).find((r) => r.cells[0].firstChild.textContent === name);
  true
)JS";

// The installation's web settings, as the program serves them to the page.
const std::string web_settings = R"({"help_site": "https://help.example.com", "website": "https://www.example.com",
  "service_web_site": "https://kf.example.com", "service_account": "kf0000000000000000"})";

class main_screen : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here means the later steps never run, so TearDown must tolerate a null window.
    if (!driver::init()) GTEST_SKIP() << "no display";
    // docs is kept as a member, not a local, because the window serves its pages from it for its
    // whole life.
    docs = main_window::with_page_settings(main_window::main_archive(), web_settings);
    window = std::make_unique<engine::window>(
        screen_passport(log), docs,
        engine::window::caption_bar | engine::window::resizable | engine::window::controls);
    // Loads the page from the archive's own address scheme rather than a folder on disk.
    ASSERT_TRUE(window->load("this://app/main_ui.htm"));
    window->show();
    ASSERT_TRUE(driver::wait_for_load(*window));
    // Waits for the native object `cpp`, the file list table and a current tab label. All three
    // exist only once the page's start-up script has run, and every helper below needs them.
    ASSERT_TRUE(driver::wait_until(*window,
        "typeof cpp === 'object' && document.getElementById('vselect_1') !== null &&"
        " document.querySelector('#tabs label.current') !== null"));
    // record_helpers ends with `true`, so value(true) shows the whole script ran without throwing.
    ASSERT_EQ(run(record_helpers), value(true));
    // The dialog module, for tests that open dialogs of their own.
    run("const s = document.createElement('script'); s.type = 'module';"
        "s.textContent = \"import * as m from './user/lightbox.js'; window.test_lightbox = m;\";"
        "document.head.appendChild(s); true");
    // The module script is appended and runs later, not during this run() call, so the test waits
    // for test_lightbox to appear instead of reading it at once.
    ASSERT_TRUE(wait("typeof test_lightbox === 'object'"));
    // Addresses opened with the default handler are recorded instead of started.
    run("window.launched = []; globalThis.env = {launch: (a) => { launched.push(a); return true; }}; true");
  }
  // Clears the on_window_opened handlers first. Tests register them with lambdas that capture
  // their own locals by reference, and a handler left behind could run after those locals are
  // gone.
  void TearDown() override {
    driver::clear_window_handlers();
    // Destroys the window before the members it uses, `docs` and `log`, which the implicit member
    // destruction removes afterwards.
    window.reset();
  }

  // Runs the script in the main window and returns its last expression's value.
  value run(const std::string& script) { return driver::run_script(*window, script); }
  // A non-string result comes back wrapped in "<" and ">", so it can never equal an expected plain
  // string by accident. For example, a number the page returns shows up as its text inside angle
  // brackets.
  std::string text(const std::string& script) {
    const value v = run(script);
    return v.is_string() ? v.get_string() : "<" + v.to_text() + ">";
  }
  // Uses the driver's default deadline; false means the condition never became true in that time.
  bool wait(const std::string& condition) { return driver::wait_until(*window, condition); }
  // Waits until the window has painted what the page changed before the call.
  bool painted() {
    // The outer frame callback runs before the next paint and the inner one before the paint after
    // it. By then the changes made before this call have been painted at least once.
    run("window.test_painted = false;"
        " requestAnimationFrame(() => requestAnimationFrame(() => { test_painted = true; })); true");
    return wait("test_painted");
  }
  // Waits until timers the page set before the call without a delay, and one frame, have run.
  bool settled() {
    // A zero-delay timer queued earlier runs before the first setTimeout here. The frame callback
    // then lets one frame pass, and the last zero-delay timer also runs after any such timers
    // queued by that frame's callbacks.
    run("window.test_settled = false;"
        " setTimeout(() => requestAnimationFrame(() => setTimeout(() => { test_settled = true; }, 0)), 0); true");
    return wait("test_settled");
  }
  // Waits until the window's size is `width` by `height`, or the window manager's answer is in.
  bool window_size_is(const std::function<bool(int, int)>& expected) {
    // Polls the predicate; it returns false if the size never matches before the driver's
    // deadline.
    return driver::wait_for([&] {
      int width = 0, height = 0;
      // GTK only reports the size the window manager has answered. That answer arrives
      // asynchronously after a resize, hence the polling.
      gtk_window_get_size(window->gtk_window(), &width, &height);
      return expected(width, height);
    });
  }
  void click(const std::string& selector) {
    // The wrapper returns false when nothing matches, so a wrong selector fails the assertion with
    // the selector printed instead of throwing inside the page. The selector is pasted between
    // double quotes, so it must not contain any.
    ASSERT_EQ(run("(() => { const e = document.querySelector(\"" + selector + "\");"
                  " if (!e) return false; e.click(); return true; })()"), value(true)) << selector;
  }

  native_log log;
  // Must stay above `window`: members are built in declaration order, so docs exists before the
  // window is constructed from it.
  engine::archive docs;  // before the window, which serves from it
  // Created in SetUp and reset in TearDown; null when SetUp skipped.
  std::unique_ptr<engine::window> window;
};

// The window's size arrives from the window manager asynchronously, so each size check first waits
// for the expected size and only then reads it.
TEST_F(main_screen, opens_at_its_size_with_the_file_tab_and_its_empty_area) {
  EXPECT_TRUE(window_size_is([](int width, int height) { return width == 1264 && height == 761; }));
  int width = 0, height = 0;
  gtk_window_get_size(window->gtk_window(), &width, &height);
  EXPECT_EQ(width, 1264);
  EXPECT_EQ(height, 761);
  // Undecorated: the page draws its own caption buttons, whose spacing is checked below.
  EXPECT_FALSE(gtk_window_get_decorated(window->gtk_window()));
  // The window cannot be made smaller than 757 by 330.
  gtk_window_resize(window->gtk_window(), 300, 100);
  // Waits only until the size has changed from the default. The checks that follow then show that
  // the request for 300 by 100 was held at or above the minimum.
  EXPECT_TRUE(window_size_is([](int width, int height) { return width != 1264 || height != 761; }));
  int small_width = 0, small_height = 0;
  gtk_window_get_size(window->gtk_window(), &small_width, &small_height);
  EXPECT_GE(small_width, 757);
  EXPECT_GE(small_height, 330);
  // Restores the default size so the later checks, and the snapshot, see the normal layout.
  gtk_window_resize(window->gtk_window(), 1264, 761);
  EXPECT_TRUE(window_size_is([](int width, int height) { return width == 1264 && height == 761; }));
  EXPECT_TRUE(gtk_window_get_resizable(window->gtk_window()));

  // The profile's title replaces the product name, as text.
  EXPECT_EQ(text("document.getElementById('ui_title').textContent"), "测试<b>版</b>");
  // The caption holds the same literal text; the markup in the profile title is neither parsed nor
  // stripped.
  EXPECT_EQ(window->caption(), "测试<b>版</b>");
  // Null: the title's markup was not turned into a <b> element in the heading.
  EXPECT_EQ(run("document.querySelector('#ui_title b')"), value(nullptr));

  // The file tab ("first") is current, with its empty area shown and its table hidden, because the
  // list starts empty.
  EXPECT_EQ(text("document.querySelector('#tabs label.current').getAttribute('for')"), "first");
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_nothing_1')).display"), value("flex"));
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_table_1')).display"), value("none"));
  EXPECT_EQ(text("document.getElementById('lab_add_1').textContent"), "点击添加/拖拽，文件到此处");
  EXPECT_EQ(text("document.getElementById('lab_add_2').textContent"), "点击添加/拖拽，文件夹到此处");
  // Caption buttons: 16 px, 24 apart, the last 24 from the right edge.
  EXPECT_EQ(run("(() => { const r = id => document.getElementById(id).getBoundingClientRect();"
                " return [r('btn_min').left - r('btn_menu').right, r('btn_expand').left - r('btn_min').right,"
                " r('btn_close').left - r('btn_expand').right, innerWidth - r('btn_close').right,"
                " r('btn_close').width].join(','); })()"),
            value("24,24,24,24,16"));
  // Taken after every check, so it records the verified start state.
  driver::snapshot(*window, "main_screen_start");
}

// The expand button toggles between maximised and shown, and its picture follows the state in both
// directions.
TEST_F(main_screen, window_buttons_change_the_state_and_the_expand_picture_follows) {
  const std::string expand_picture = "document.getElementById('btn_expand').getAttribute('src')";
  click("#btn_expand");
  ASSERT_TRUE(wait("Window.this.state === Window.WINDOW_MAXIMIZED"));
  ASSERT_TRUE(wait(expand_picture + " === 'icon/normal.png'"));
  click("#btn_expand");
  ASSERT_TRUE(wait("Window.this.state === Window.WINDOW_SHOWN"));
  ASSERT_TRUE(wait(expand_picture + " === 'icon/expand.png'"));

  // A change made by the system, not by the buttons.
  window->set_state(engine::window_state::maximised);
  // The state is changed from the native side here, yet the picture still follows. The page
  // therefore reacts to the window's state change, not only to its own button's click handler.
  EXPECT_TRUE(wait(expand_picture + " === 'icon/normal.png'"));
  window->set_state(engine::window_state::normal);
  EXPECT_TRUE(wait(expand_picture + " === 'icon/expand.png'"));

  click("#btn_min");
  EXPECT_TRUE(wait("Window.this.state === Window.WINDOW_MINIMIZED"));
  // Returns the window to normal from minimised before the close button is clicked.
  window->set_state(engine::window_state::normal);

  click("#btn_close");
  // Closing goes through the page's button; the native window reports it closed within 5 seconds.
  EXPECT_TRUE(driver::wait_for([&] { return window->is_closed(); }, 5s));
}

TEST_F(main_screen, help_menu_opens_under_its_button_and_each_item_acts) {
  // Replaces show_update_dlg with a recorder, so the update item's argument can be read without
  // any update window opening.
  run("window.update_checks = []; globalThis.show_update_dlg = (silent) => update_checks.push(silent); true");
  click("#btn_menu");
  // The first click on the menu button shows the menu.
  ASSERT_EQ(run("getComputedStyle(document.getElementById('helpmenu')).display"), value("block"));
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#helpmenu li')).map(li => li.getAttribute('key') + '=' + li.textContent).join('|')"),
            "help=在线教程|update=检查更新|about=关于");
  // Its top centre sits 2 px under the button's bottom centre.
  EXPECT_EQ(run("(() => { const b = document.getElementById('btn_menu').getBoundingClientRect();"
                " const m = document.getElementById('helpmenu').getBoundingClientRect();"
                " return Math.round(m.left + m.width / 2 - (b.left + b.width / 2)) + ',' + Math.round(m.top - b.bottom) + ',' + m.width; })()"),
            value("0,2,120"));
  driver::snapshot(*window, "main_screen_menu");

  click("#helpmenu li[key=help]");
  EXPECT_EQ(run("document.getElementById('helpmenu').classList.contains('hide')"), value(true));
  EXPECT_EQ(text("launched.join('|')"), "https://help.example.com/60516");

  click("#btn_menu");
  click("#helpmenu li[key=update]");
  // "false" is the `silent` argument the update item passed.
  EXPECT_EQ(text("update_checks.join('|')"), "false");

  // A press elsewhere closes the menu without running anything.
  click("#btn_menu");
  // A bubbling mousedown on the title is enough to hide the open menu.
  run("document.getElementById('ui_title').dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); true");
  EXPECT_EQ(run("document.getElementById('helpmenu').classList.contains('hide')"), value(true));

  click("#btn_menu");
  click("#helpmenu li[key=about]");
  // The about dialog is attached directly to body and gets the "shown" class once it is up.
  ASSERT_TRUE(wait("document.querySelector('body > dialog#dlg_about.shown') !== null"));
  EXPECT_EQ(text("document.querySelector('#dlg_about .about_name').textContent"), "朗拓时戳");
  EXPECT_EQ(text("document.querySelector('#dlg_about .about_version').textContent"), "朗拓时戳v1.0.2.1");
  EXPECT_EQ(text("document.getElementById('offical_website').textContent"), "https://www.example.com");
  // Waits for a paint, so the snapshot shows the dialog and not the frame before it.
  EXPECT_TRUE(painted());
  driver::snapshot(*window, "main_screen_about");

  // The website link opens in the default browser; the box stays (and blinks, as for any click).
  run("window.blinks = []; (() => { const box = document.querySelector('#dlg_about .dlg_inner');"
      " new MutationObserver(() => blinks.push(box.classList.contains('blink'))).observe(box, {attributes: true}); })(); true");
  // The last launched entry is the "website" value from web_settings.
  click("#offical_website");
  EXPECT_EQ(text("launched[launched.length - 1]"), "https://www.example.com");
  // The observer records each attribute change of dlg_inner. One blink adds and then removes
  // "blink", so two blinks give 4 entries.
  ASSERT_TRUE(wait("blinks.length === 4"));
  // A click on the darkened layer blinks the box twice and leaves it open.
  run("blinks.length = 0; document.getElementById('dlg_about').click(); true");
  ASSERT_TRUE(wait("blinks.length === 4"));
  EXPECT_EQ(text("blinks.join(',')"), "true,false,true,false");
  // Still present after the blinks, so a click on the layer does not close the box.
  EXPECT_EQ(run("document.getElementById('dlg_about') !== null"), value(true));
  // While it is open the rest of the page is out of reach.
  EXPECT_EQ(run("(() => { const r = document.getElementById('btn_menu').getBoundingClientRect();"
                " return document.elementFromPoint(r.left + 8, r.top + 8).closest('dialog') !== null; })()"),
            value(true));
  click("#dlg_about button.ok");
  // Closing removes every dialog and takes the dialog-shown class off body.
  EXPECT_TRUE(wait("document.querySelector('dialog') === null && !document.body.classList.contains('dialog-shown')"));
}

// Three cases: a path whose launch succeeds starts the client and opens no web page; a failed
// launch also opens the service page; an empty path launches nothing and opens the service page.
TEST_F(main_screen, customer_service_starts_wechat_or_falls_back_to_the_web_page) {
  // The service page address is service_web_site with "/kfid/" and service_account appended.
  const std::string web = "https://kf.example.com/kfid/kf0000000000000000";
  // The deep link carries service_account from web_settings and is passed to the client on its
  // command line.
  const std::string link = "weixin://jumptokfchat/?kfid=kf0000000000000000&scene=50&ext_params=refkey%3D";
  struct case_t { std::string path; bool started; bool web_opened; };
  const std::vector<case_t> cases{
      {"/opt/wechat/WeChat.exe", true, false},
      {"/opt/wechat/WeChat.exe", false, true},
      {"", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.started ? " starts" : " fails"));
    log.wechat_path = c.path;
    log.launch_answer = c.started;
    log.launched_command_lines.clear();
    run("launched.length = 0; true");
    click("#btn_lisa");
    if (c.path.empty()) {
      EXPECT_TRUE(log.launched_command_lines.empty());
    } else {
      ASSERT_EQ(log.launched_command_lines.size(), 1u);
      // The command line is the path and the link, each in double quotes, joined by one space.
      EXPECT_EQ(log.launched_command_lines[0], "\"" + c.path + "\" \"" + link + "\"");
    }
    // The fallback goes through env.launch, so it shows up in `launched`, not in the native log.
    EXPECT_EQ(text("launched.join('|')"), c.web_opened ? web : "");
  }
  // Switches tabs by script only to take the snapshot.
  run("Tabs.bind(document.getElementById('tabs')).selectByName('third'); true");
  EXPECT_TRUE(painted());
  driver::snapshot(*window, "main_screen_service");
}

TEST_F(main_screen, tabs_switch_by_mouse_and_keys_and_keep_their_content) {
  // Two rows are added before switching, so the last check can show the file tab kept them across
  // every switch.
  run("test_fill(['a.jpg', 'b.jpg']); true");
  const std::string current = "document.querySelector('#tabs label.current').getAttribute('for')";
  // A mousedown on the label switches the tab; no full click is needed.
  run("document.querySelector('#tabs label[for=second]').dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0})); true");
  EXPECT_EQ(text(current), "second");
  EXPECT_EQ(run("getComputedStyle(document.querySelector('#tabs [name=first]')).display"), value("none"));
  struct key_case { std::string key; bool ctrl, shift; std::string expected; };
  // Trace from "second": End→third, Home→first, ArrowRight→second, ArrowLeft→first. Ctrl+Shift+Tab
  // from first wraps to third, and Ctrl+Tab from third wraps to first.
  const std::vector<key_case> keys{{"End", false, false, "third"}, {"Home", false, false, "first"},
                                   {"ArrowRight", false, false, "second"}, {"ArrowLeft", false, false, "first"},
                                   {"Tab", true, true, "third"}, {"Tab", true, false, "first"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    // Synthetic keydown events on #tabs; the keyboard tests send real keys through GDK instead.
    run("document.getElementById('tabs').dispatchEvent(new KeyboardEvent('keydown', {key: '" + k.key +
        "', ctrlKey: " + (k.ctrl ? "true" : "false") + ", shiftKey: " + (k.shift ? "true" : "false") +
        ", bubbles: true})); true");
    EXPECT_EQ(text(current), k.expected);
  }
  // The file tab kept its list view and rows.
  EXPECT_EQ(run("getComputedStyle(document.getElementById('show_table_1')).display"), value("flex"));
  // test_rows leaves out vl-spacer rows, so 2 means both entries are still drawn.
  EXPECT_EQ(run("test_rows(1).length"), value(2));
}

// --- message windows and in-page dialogs ------------------------------------------------------

TEST_F(main_screen, message_windows_show_their_parameters_and_answer_their_values) {
  // `parameters` is pasted into the script as a literal; `answer` is the text String() makes of
  // the modal's result.
  struct case_t {
    std::string document, parameters, button, label_script, expected_label, answer;
  };
  // The second case puts markup into both the title and the text. It checks that both show as text
  // and that no img element appears in .content.
  const std::vector<case_t> cases{
      {"msg_info.htm", "['提示', '已为您跳过1个重复添加的文件']", "btn_ok",
       "label_title.textContent + '|' + label_info.textContent", "提示|已为您跳过1个重复添加的文件", "undefined"},
      {"msg_info.htm", "['<b>x</b>', '<img src=x onerror=alert(1)>']", "btn_close",
       "label_title.textContent + '|' + label_info.textContent + '|' + document.querySelectorAll('.content img').length",
       "<b>x</b>|<img src=x onerror=alert(1)>|0", "undefined"},
      {"msg_buttom.htm", "['重置', '确认要将列表中的时间修改为文件载入时的时间吗？']", "btn_ok",
       "label_title.textContent + '|' + label_info.textContent", "重置|确认要将列表中的时间修改为文件载入时的时间吗？", "true"},
      {"msg_buttom.htm", "['重置', 'q']", "btn_cancel", "btn_cancel.textContent", "取消", "false"},
      {"msg_buttom.htm", "['重置', 'q']", "btn_close", "label_title.textContent", "重置", "false"},
      {"msg_ok.htm", "undefined", "btn_ok", "label_title.textContent + '|' + document.querySelector('.result_text').textContent",
       "修改结果|修改成功！", "undefined"},
      {"msg_error.htm", "undefined", "btn_close", "document.querySelector('.result_text').textContent", "修改失败！", "undefined"},
      {"msg_xy.htm", "[2, 1]", "btn_ok", "lab_x.textContent + '|' + lab_y.textContent",
       "2个文件修改成功！|1个文件修改失败！", "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " " + c.button);
    std::string label;
    bool snapshot_taken = false;
    // Runs when the modal child opens; it reads the labels and then clicks the case's button,
    // which ends the modal.
    driver::on_window_opened(c.document, [&](engine::window& child) {
      label = driver::run_script(child, c.label_script).to_text();
      // snapshot_taken is declared inside the loop, so each btn_ok case takes its own snapshot.
      if (!snapshot_taken && c.button == "btn_ok") {
        // Drops the last four characters, ".htm": "msg_info.htm" gives "message_msg_info".
        driver::snapshot(child, "message_" + c.document.substr(0, c.document.size() - 4));
        snapshot_taken = true;
      }
      driver::run_script(child, "document.getElementById('" + c.button + "').click(); true");
    });
    // Window.this.modal returns only after the child has closed. String() turns an undefined
    // result into "undefined", so it can be compared as text.
    const value answer = run("String(Window.this.modal({url: '" + c.document + "', parameters: " + c.parameters + "}))");
    EXPECT_EQ(label, c.expected_label);
    EXPECT_EQ(answer, value(c.answer));
  }
  // show_dialog opens the information window and answers nothing.
  std::string shown;
  // show_dialog opens msg_info.htm with its two arguments as title and text.
  driver::on_window_opened("msg_info.htm", [&](engine::window& child) {
    shown = driver::run_script(child, "label_title.textContent + '|' + label_info.textContent").to_text();
    driver::run_script(child, "btn_ok.click(); true");
  });
  // Returns undefined once the information window is closed.
  EXPECT_EQ(run("String(show_dialog('提示', '请先在工作台勾选需要修改的时间'))"), value("undefined"));
  EXPECT_EQ(shown, "提示|请先在工作台勾选需要修改的时间");
}

TEST_F(main_screen, async_dialog_answers_by_button_key_command_and_close) {
  // A dialog with a footer button "cancel" and a "dlg_btn" "ok"; the answers land in `answers`.
  run(R"JS(
    window.open_test_dialog = async (with_commands) => {
      const m = test_lightbox;
      const footer = with_commands
        ? m.make_element('footer', {}, m.make_element('button', {id: 'cancel'}, '取消'),
                                       m.make_element('span', {id: 'ok', class: 'dlg_btn'}, '好'),
                                       m.make_element('span', {class: 'com_btn', id: 'more'}, '更多'))
        : m.make_element('footer', {}, m.make_element('span', {}, '无'));
      const dialog = m.make_element('dialog', {id: 'dlg_test'},
        m.make_element('div', {class: 'dlg_inner'}, m.make_element('header'), m.make_element('div', {}, '内容'), footer));
      const handle = m.lightboxAsync(dialog);
      handle.onclose = (answer) => answers.push(answer === undefined ? 'undefined' : answer.id);
      handle.oncommand = (element) => commands.push(element.id);
      window.test_handle = handle;
      return true;
    };
    window.press = (key) => document.getElementById('dlg_test').dispatchEvent(
        new KeyboardEvent('keydown', {key: key, bubbles: true, cancelable: true}));
    window.answers = []; window.commands = []; true
  )JS");
  // The test dialog is open exactly while this is true.
  const std::string open = "document.getElementById('dlg_test') !== null";

  // The dialog is attached as the last child of body.
  ASSERT_EQ(run("open_test_dialog(true)"), value(true));
  EXPECT_EQ(run("document.body.lastElementChild.id"), value("dlg_test"));
  // A com_btn element reaches oncommand and leaves the dialog open.
  click("#more");
  EXPECT_EQ(text("commands.join('|')"), "more");
  EXPECT_EQ(run(open), value(true));
  // Escape answers the footer's button element, recorded by its id "cancel", and closes the
  // dialog.
  run("press('Escape'); true");
  EXPECT_EQ(text("answers.join('|')"), "cancel");
  EXPECT_EQ(run(open), value(false));

  ASSERT_EQ(run("open_test_dialog(true)"), value(true));
  // Enter answers the dlg_btn element, "ok".
  run("press('Enter'); true");
  EXPECT_EQ(text("answers.join('|')"), "cancel|ok");

  // Without command elements Escape and Enter do nothing; close() answers undefined.
  ASSERT_EQ(run("open_test_dialog(false)"), value(true));
  // Without those elements, neither key closes the dialog.
  run("press('Escape'); press('Enter'); true");
  // Lets any work queued by the key events run before checking that the dialog is still open.
  ASSERT_TRUE(settled());
  EXPECT_EQ(run(open), value(true));
  // close() answers undefined and removes dialog-shown from body.
  run("test_handle.close(); true");
  EXPECT_EQ(text("answers.join('|')"), "cancel|ok|undefined");
  EXPECT_EQ(run("document.body.classList.contains('dialog-shown')"), value(false));
}

TEST_F(main_screen, blocking_dialog_answers_the_key_of_its_enabled_footer_button) {
  // lightbox takes the dialog as nested [tag, attributes, children] arrays; `blocking` holds what
  // its promise gives.
  run(R"JS(
    window.blocking = (async () => {
      const m = test_lightbox;
      return m.lightbox(['dialog', {id: 'dlg_block'}, [['div', {class: 'dlg_inner'}, [
        ['header', {}, []], ['div', {}, ['问题']],
        ['footer', {}, [['button', {class: 'lb-button button-disable', 'data-key': 'no'}, ['否']],
                        ['button', {class: 'lb-button', 'data-key': 'yes'}, ['是']]]]]]]]);
    })(); true
  )JS");
  ASSERT_TRUE(wait("document.getElementById('dlg_block') !== null"));
  // Fixed positioning keeps the dialog over the page wherever the page is scrolled.
  EXPECT_EQ(run("getComputedStyle(document.getElementById('dlg_block')).position"), value("fixed"));
  // A button with "button-disable" ignores the click, and the dialog stays open.
  click("#dlg_block button[data-key=no]");
  EXPECT_EQ(run("document.getElementById('dlg_block') !== null"), value(true));
  click("#dlg_block button[data-key=yes]");
  // The answer is the data-key of the enabled button that was pressed.
  EXPECT_EQ(run("blocking"), value("yes"));
  EXPECT_EQ(run("document.querySelector('dialog')"), value(nullptr));

  // Hiding the window before any button is pressed answers null.
  run("window.hidden_answer = 'pending'; test_lightbox.lightbox(['dialog', {id: 'dlg_block'}, [['div', {class: 'dlg_inner'},"
      " [['header', {}, []], ['div', {}, ['问题']], ['footer', {}, [['button', {class: 'lb-button', 'data-key': 'yes'}, ['是']]]]]]]])"
      ".then(a => { hidden_answer = a; }); true");
  // Hiding the window resolves the open dialog's promise with null and removes the dialog; the
  // window is shown again afterwards.
  window->set_state(engine::window_state::hidden);
  EXPECT_TRUE(wait("hidden_answer === null && document.querySelector('dialog') === null"));
  window->set_state(engine::window_state::normal);
}

// --- list tables ----------------------------------------------------------------------------

TEST_F(main_screen, a_long_list_keeps_only_the_visible_rows_and_scrolls) {
  // 5000 entries built in the page in one script, then drawn by test_fill.
  run("const names = []; for (let i = 0; i < 5000; ++i) names.push('photo_' + i + '.jpg'); test_fill(names); true");
  ASSERT_TRUE(wait("test_rows(1).length > 0"));
  const value drawn = run("test_rows(1).length");
  ASSERT_TRUE(drawn.is_int());
  // Far fewer row elements than entries: only the rows around the view exist.
  EXPECT_LT(drawn.get_int(), 80);
  EXPECT_EQ(text("test_rows(1)[0].cells[0].firstChild.textContent"), "photo_0.jpg");
  // Rows are 38 px high, so entry n starts at scrollTop n × 38; 2600 gives 98800.
  EXPECT_EQ(run("test_rows(1)[0].getBoundingClientRect().height"), value(38));
  driver::snapshot(*window, "main_screen_files");

  // Scrolled to entry 2600: the rows around it are drawn, still only a window of them.
  run("document.getElementById('table_scroll_1').scrollTop = 2600 * 38; true");
  // Rows are redrawn after the scroll, not during the assignment, hence the wait.
  ASSERT_TRUE(wait("test_rows(1).some(r => r.cells[0].firstChild.textContent === 'photo_2600.jpg')"));
  EXPECT_LT(run("test_rows(1).length").as_int(1000), 80);
  // The first entry's row was dropped once it left the view.
  EXPECT_EQ(run("test_rows(1).some(r => r.cells[0].firstChild.textContent === 'photo_0.jpg')"), value(false));

  // A wheel notch moves by one row.
  run("window.before = document.getElementById('table_scroll_1').scrollTop;"
      "document.getElementById('table_scroll_1').dispatchEvent(new WheelEvent('wheel', {deltaY: 120, bubbles: true, cancelable: true})); true");
  // One notch, deltaY 120, scrolls exactly one 38 px row.
  EXPECT_EQ(run("document.getElementById('table_scroll_1').scrollTop - before"), value(38));

  // Removing entries while the view shows the end keeps the view at the end.
  run("document.getElementById('table_scroll_1').scrollTop = 1e9; true");
  ASSERT_TRUE(wait("test_rows(1).some(r => r.cells[0].firstChild.textContent === 'photo_4999.jpg')"));
  // Cuts the last ten entries, then redraws. The view stays at the end, so photo_4989, now the
  // last entry, is drawn.
  run("files.length = 4990; refreash_key(1); vselect_1.componentUpdate(); true");
  ASSERT_TRUE(wait("test_rows(1).some(r => r.cells[0].firstChild.textContent === 'photo_4989.jpg')"));
}

TEST_F(main_screen, sorting_follows_the_first_click_rule_and_natural_order) {
  // IMG1.png gets null_time_node, so it has no creation time.
  run("test_fill(['img10.jpg', 'img2.jpg', 'IMG1.png', 'notes', '.hidden']);"
      "files[0].create_time_node = test_node(2020, 1, 1, 0, 0, 0);"
      "files[1].create_time_node = test_node(2022, 1, 1, 0, 0, 0);"
      "files[2].create_time_node = null_time_node;"
      "files[3].create_time_node = test_node(2021, 6, 1, 0, 0, 0);"
      "files[4].create_time_node = test_node(2019, 1, 1, 0, 0, 0); true");
  const std::string visible_arrows =
      "Array.from(document.querySelectorAll('#table_1 [name=sort_tips_1]')).filter(a => !a.classList.contains('hide'))"
      ".map(a => a.closest('th').id).join('|')";
  // At the start, only the name column shows its sort arrow.
  EXPECT_EQ(text(visible_arrows), "file_name_head_1");

  click("#file_name_head_1");  // the name arrow is visible from the start: the first click sorts, descending
  // Descending natural order, where case makes no difference and img10 sorts above img2 because
  // digit runs compare by value.
  EXPECT_EQ(text("test_names()"), "notes|img10.jpg|img2.jpg|IMG1.png|.hidden");
  EXPECT_EQ(text("file_name_head_1.getAttribute('data-sort')"), "desc");
  EXPECT_EQ(text("document.querySelector('#file_name_head_1 img').getAttribute('src')"), "icon/desc.png");
  click("#file_name_head_1");
  EXPECT_EQ(text("test_names()"), ".hidden|IMG1.png|img2.jpg|img10.jpg|notes");
  // After a sort, each entry's key equals its new position.
  EXPECT_EQ(run("test_keys_ok(files)"), value(true));
  EXPECT_EQ(text("test_rows(1).map(r => r.cells[0].firstChild.textContent).join('|')"),
            ".hidden|IMG1.png|img2.jpg|img10.jpg|notes");

  click("#create_time_head_1");  // first click on another column only shows its arrow
  EXPECT_EQ(text("test_names()"), ".hidden|IMG1.png|img2.jpg|img10.jpg|notes");
  EXPECT_EQ(text(visible_arrows), "create_time_head_1");
  click("#create_time_head_1");
  // Descending by creation time: 2022 img2, 2021 notes, 2020 img10, 2019 .hidden, with IMG1.png
  // and its missing time last.
  EXPECT_EQ(text("test_names()"), "img2.jpg|notes|img10.jpg|.hidden|IMG1.png");
  click("#create_time_head_1");
  // Ascending reverses the list, which puts the entry without a time first.
  EXPECT_EQ(text("test_names()"), "IMG1.png|.hidden|img10.jpg|notes|img2.jpg");
  EXPECT_EQ(run("test_keys_ok(files)"), value(true));

  // The operations column does nothing.
  click("#table_1 thead th:last-child");
  EXPECT_EQ(text(visible_arrows), "create_time_head_1");
  EXPECT_EQ(text("test_names()"), "IMG1.png|.hidden|img10.jpg|notes|img2.jpg");
}

TEST_F(main_screen, natural_compare_orders_digit_runs_by_value) {
  struct case_t { const char* a; const char* b; int sign; };
  // "img007" equals "img7" because leading zeros do not count. The 20- and 21-digit runs still
  // order by their length, beyond the range of exact numbers. A digit sorts before a letter, and
  // "" sorts before any text.
  const std::vector<case_t> cases{
      {"img2", "img10", -1}, {"img007", "img7", 0}, {"a1", "ab", -1}, {"1a", "a", -1},
      {"file", "file1", -1}, {"x99999999999999999999", "x100000000000000000000", -1}, {"", "a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // as_int(99) gives 99 for a non-integer result, which never equals a sign and so fails the
    // check.
    EXPECT_EQ(run(std::string("Math.sign(naturalCompare('") + c.a + "', '" + c.b + "'))").as_int(99), c.sign);
    // Each pair is compared the other way too, and the sign must flip.
    EXPECT_EQ(run(std::string("Math.sign(naturalCompare('") + c.b + "', '" + c.a + "'))").as_int(99), -c.sign);
  }
}

TEST_F(main_screen, two_clicks_move_a_row_before_the_clicked_one) {
  run("test_fill(['r0', 'r1', 'r2', 'r3', 'r4', 'r5', 'r6']); true");
  // The pick is read in the same script turn as the click: after a move it is dropped by a short
  // timer, which a busy machine may run before a separate call could look.
  value pick_after_click;
  // The click and the read of fs_index happen in one script turn, so the pick's timer cannot run
  // in between.
  const auto click_name = [&](const std::string& name) {
    pick_after_click = run("(() => { const r = test_row_of(1, '" + name +
                           "'); if (!r) return 'no row'; r.cells[0].click(); return fs_index; })()");
    ASSERT_TRUE(pick_after_click.is_int()) << name;
  };
  click_name("r2");
  // fs_index is the picked entry's index in `files`.
  EXPECT_EQ(pick_after_click, value(2));
  EXPECT_EQ(run("test_row_of(1, 'r2').cells[0].classList.contains('picked') && test_row_of(1, 'r2').cells[0].querySelector('img') !== null"),
            value(true));
  driver::snapshot(*window, "main_screen_pick");
  // The moved entry stays picked for a moment: read in the same script as the click, before the
  // page can drop the pick.
  EXPECT_EQ(run("test_row_of(1, 'r5').cells[0].click(); fs_index"), value(4));
  EXPECT_EQ(text("test_names()"), "r0|r1|r3|r4|r2|r5|r6");
  EXPECT_EQ(run("test_keys_ok(files)"), value(true));
  // The pick is then dropped: fs_index returns to -1 and no cell keeps "picked".
  ASSERT_TRUE(wait("fs_index === -1 && !test_rows(1).some(r => r.cells[0].classList.contains('picked'))"));

  click_name("r5");
  click_name("r1");
  // r5 (index 5) is moved before r1 (index 1), giving r0 r5 r1 r3 r4 r2 r6.
  EXPECT_EQ(text("test_names()"), "r0|r5|r1|r3|r4|r2|r6");
  ASSERT_TRUE(wait("fs_index === -1"));

  // A second click on the picked row drops the pick; a pick beyond a shrunk list moves nothing.
  click_name("r6");
  click_name("r6");
  EXPECT_EQ(run("fs_index"), value(-1));
  click_name("r6");
  // r6 was picked at index 6, then the list is cut to 3 entries.
  run("files.length = 3; refreash_key(1); vselect_1.componentUpdate(); true");
  click_name("r0");
  // The click on r0 moves nothing and only drops the pick, as the unchanged names show.
  EXPECT_EQ(run("fs_index"), value(-1));
  EXPECT_EQ(text("test_names()"), "r0|r5|r1");
}

TEST_F(main_screen, removing_renumbers_and_the_last_removal_shows_the_empty_area) {
  run("test_fill(['a.jpg', 'b.jpg', 'c.jpg']); true");
  // The folder button of the first drawn row sends that entry's file_path to
  // open_folder_by_filepath.
  click("#table_1 tbody tr:not(.vl-spacer) .op_folder");
  ASSERT_EQ(log.opened_folders.size(), 1u);
  EXPECT_EQ(log.opened_folders[0], "/tmp/list/a.jpg");

  ASSERT_EQ(run("test_row_of(1, 'b.jpg').querySelector('.op_delete').click(); true"), value(true));
  EXPECT_EQ(text("test_names()"), "a.jpg|c.jpg");
  // Removal renumbers the keys of the remaining entries to match their positions.
  EXPECT_EQ(run("test_keys_ok(files)"), value(true));
  EXPECT_EQ(text("lab_file_count.textContent"), "文件数:2");
  // Removes the last two entries in one script; each row lookup runs after the previous removal.
  run("test_row_of(1, 'c.jpg').querySelector('.op_delete').click();"
      "test_row_of(1, 'a.jpg').querySelector('.op_delete').click(); true");
  EXPECT_EQ(run("files.length"), value(0));
  EXPECT_EQ(text("lab_file_count.textContent"), "文件数:0");
  // With nothing left, the empty area comes back and the table hides.
  EXPECT_EQ(run("getComputedStyle(show_nothing_1).display + ',' + getComputedStyle(show_table_1).display"),
            value("flex,none"));
}

TEST_F(main_screen, status_text_is_derived_from_the_codes_while_drawing) {
  // `codes` is "File_code,Exif_code". has_exif gives the entry a photo date and an empty cur_exif.
  struct case_t { std::string codes; bool has_exif; std::string text; bool red; std::string tip; };
  const std::vector<case_t> cases{
      {"-1,-1", true, "待操作", false, ""},
      {"0,0", true, "修改成功", false, ""},
      {"0,-2", false, "修改成功", false, ""},
      {"5,0", true, "无权修改", true, ""},
      {"32,-1", true, "文件被占用", true, ""},
      // Only a row whose every asked time was written says 修改成功; the tip says what was.
      {"0,-2", true, "修改失败", true, "文件创建\\修改时间修改成功\n文件拍摄时间修改失败"},
      {"2,0", true, "修改失败", true, "文件创建\\修改时间修改失败\n文件拍摄时间修改成功"},
      {"2,-2", true, "修改失败", true, ""},
  };
  // test_fill([]) clears the list and draws it once before the entries below are pushed.
  std::string script = "test_fill([]); files.length = 0;";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto comma = cases[i].codes.find(',');
    // Case "5,0", for example, becomes File_code: 5, Exif_code: 0; the index gives both the key
    // and the name "f5".
    script += "files.push(test_file(" + std::to_string(i) + ", 'f" + std::to_string(i) + "', test_node(2024, 1, 1, 1, 1, 1), {File_code: " +
              cases[i].codes.substr(0, comma) + ", Exif_code: " + cases[i].codes.substr(comma + 1) +
              (cases[i].has_exif ? ", exif_time_node: test_node(2023, 2, 3, 4, 5, 6), cur_exif: ''" : "") + "}));";
  }
  run(script + "show_table(true, 1); true");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].codes);
    const std::string row = "test_row_of(1, 'f" + std::to_string(i) + "')";
    EXPECT_EQ(text(row + ".cells[4].querySelector('span').textContent"), cases[i].text);
    // Drawing also writes the derived text back into the entry's cur_state.
    EXPECT_EQ(text("files[" + std::to_string(i) + "].cur_state"), cases[i].text);
    EXPECT_EQ(run("getComputedStyle(" + row + ".cells[4].querySelector('span')).color === 'rgb(255, 0, 0)'"),
              value(cases[i].red));
    // A row without a tip image reads as an empty title.
    EXPECT_EQ(text("(" + row + ".cells[4].querySelector('img') || {title: ''}).title"), cases[i].tip);
  }
  // Time cells: the readable text, "\" for no value, an empty cell for an empty photo date.
  run("files.push(test_file(8, 'g', test_node(2024, 3, 5, 9, 5, 7), {cur_exif: '', exif_time_node: ''}));"
      "files.push(test_file(9, 'h', null_time_node)); vselect_1.componentUpdate(); true");
  EXPECT_EQ(text("test_row_of(1, 'g').cells[1].textContent + '|' + test_row_of(1, 'g').cells[3].textContent"),
            "2024年3月5日 9:05:07|");
  EXPECT_EQ(text("[1, 2, 3].map(i => test_row_of(1, 'h').cells[i].textContent).join('|')"), "\\|\\|\\");
  // An empty photo cell for a missing date also lacks the time_cell class.
  EXPECT_EQ(run("test_row_of(1, 'h').cells[3].classList.contains('time_cell')"), value(false));
}

// Long work redraws the list many times a second and keeps the rows that still show their entry;
// every change a row shows must still reach it, a time changed inside its node included.
TEST_F(main_screen, a_redraw_keeps_unchanged_rows_and_redraws_every_changed_one) {
  // Each case changes one thing about entry c (index 2) that its row shows: status codes, a field
  // inside the write-time node, the name, the photo date, or the pick.
  struct case_t { std::string change; std::string shown; };
  const std::vector<case_t> cases{
      {"files[2].File_code = 0; files[2].Exif_code = -2", "test_row_of(1, 'c').cells[4].textContent"},
      {"files[2].write_time_node.year = 2001", "test_row_of(1, 'c').cells[2].textContent.slice(0, 5)"},
      {"files[2].file_name = 'c2'", "test_row_of(1, 'c2').cells[0].textContent"},
      {"files[2].exif_time_node = test_node(1999, 1, 2, 3, 4, 5); files[2].cur_exif = ''",
       "test_row_of(1, 'c').cells[3].textContent.slice(0, 5)"},
      {"fs_index = 2", "String(test_row_of(1, 'c').cells[0].classList.contains('picked'))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // A fresh list for each case, so no case sees another's change.
    run("test_fill(['a', 'b', 'c', 'd']); fs_index = -1; vselect_1.componentUpdate(); true");
    ASSERT_TRUE(wait("test_rows(1).length === 4"));
    const std::string before = text(c.shown);
    // Every row is marked before the change. After the redraw, any row without the mark is a new
    // element.
    run("test_rows(1).forEach((r) => { r.dataset.old = '1'; });" + c.change + "; vselect_1.componentUpdate(); true");
    EXPECT_NE(text(c.shown), before);
    // Only c's row is rebuilt; the other three rows stay the same elements.
    EXPECT_EQ(text("test_rows(1).map((r) => r.dataset.old ? 'kept' : 'new').join('|')"), "kept|kept|new|kept");
  }
  // Leaves no pick behind from the last case.
  run("fs_index = -1; true");
}

TEST_F(main_screen, folder_rows_and_hostile_names_are_shown_as_text) {
  run("window.pwned = 0; test_fill(['" + std::string("<img src=x onerror=\"window.pwned=1\">.jpg") + "', 'plain.jpg']); true");
  ASSERT_TRUE(wait("test_rows(1).length === 2"));
  // The only img allowed in the name cell is the move icon; the name's markup did not become an
  // element.
  EXPECT_EQ(run("test_rows(1)[0].cells[0].querySelector('img:not(.move_icon)')"), value(nullptr));
  EXPECT_EQ(text("test_rows(1)[0].cells[0].textContent"), "<img src=x onerror=\"window.pwned=1\">.jpg");
  // Still 0: the onerror handler in the name never ran.
  EXPECT_EQ(run("window.pwned"), value(0));

  run("folders.push(test_folder(0, '照片 2024', test_node(2024, 1, 2, 3, 4, 5)));"
      "folders.push(test_folder(1, '<b>工作</b>', test_node(2023, 12, 31, 23, 59, 9)));"
      "folders[1].File_code = 32; show_table(true, 2); lab_folder_count.textContent = '文件夹数:2';"
      "Tabs.bind(document.getElementById('tabs')).selectByName('second'); true");
  ASSERT_TRUE(wait("test_rows(2).length === 2"));
  EXPECT_EQ(text("test_rows(2)[1].cells[0].textContent + '|' + test_rows(2)[1].cells[3].textContent"),
            "<b>工作</b>|文件夹被占用");
  EXPECT_EQ(text("test_rows(2)[0].cells[4].querySelector('.op_folder').title"), "打开文件夹所在目录");
  // The folder table has its own header texts, one per column.
  EXPECT_EQ(text("Array.from(table_2.tHead.rows[0].cells).map(c => c.textContent).join('|')"),
            "文件夹名|创建时间|修改时间|状态|操作");
  EXPECT_TRUE(painted());
  driver::snapshot(*window, "main_screen_folders");
}

}  // namespace
