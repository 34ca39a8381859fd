// The main screen and its message windows from the keyboard: real key events through GDK.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/main_screen/screen_window.h"

namespace {

namespace driver = engine::test_driver;
using engine::value;
using keyboard = test_support::screen_window;

// A message window answers Enter with its default button and Escape as its close box does, at
// once: the default button has the focus when the window appears.
TEST_F(keyboard, message_windows_take_enter_and_escape_at_once) {
  struct key_case {
    std::string document, parameters;
    unsigned key;
    std::string answer;
  };
  const std::vector<key_case> cases{
      {"msg_buttom.htm", "['重置', 'q']", GDK_KEY_Return, "true"},
      {"msg_buttom.htm", "['重置', 'q']", GDK_KEY_Escape, "false"},
      {"msg_info.htm", "['提示', 'i']", GDK_KEY_Return, "undefined"},
      {"msg_info.htm", "['提示', 'i']", GDK_KEY_Escape, "undefined"},
      {"msg_ok.htm", "undefined", GDK_KEY_Return, "undefined"},
      {"msg_xy.htm", "[2, 1]", GDK_KEY_Escape, "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " " + gdk_keyval_name(c.key));
    std::string focused;
    bool closed_by_key = false;
    driver::on_window_opened(c.document, [&](engine::window& child) {
      ASSERT_TRUE(driver::wait_for_shown(child));
      focused = driver::run_script(child, "document.activeElement ? document.activeElement.id : ''").to_text();
      driver::press_key(child, c.key);
      closed_by_key = driver::wait_for([&] { return child.is_closed(); }, std::chrono::seconds(5));
      if (!closed_by_key) driver::run_script(child, "document.getElementById('btn_close').click(); true");
    });
    const value answer = run("String(Window.this.modal({url: '" + c.document + "', parameters: " + c.parameters + "}))");
    EXPECT_EQ(focused, "btn_ok");
    EXPECT_TRUE(closed_by_key);
    EXPECT_EQ(answer, value(c.answer));
  }
}

// Ctrl+Tab and Ctrl+Shift+Tab on the tab strip; GDK makes the shifted Tab ISO_Left_Tab.
TEST_F(keyboard, ctrl_tab_and_ctrl_shift_tab_switch_tabs_both_ways) {
  const std::string current = "document.querySelector('#tabs label.current').getAttribute('for')";
  run("document.getElementById('tabs').focus(); true");
  struct key_case {
    unsigned key, modifiers;
    std::string expected;
  };
  const std::vector<key_case> keys{
      {GDK_KEY_Tab, GDK_CONTROL_MASK, "second"},
      {GDK_KEY_ISO_Left_Tab, GDK_CONTROL_MASK | GDK_SHIFT_MASK, "first"},
      {GDK_KEY_ISO_Left_Tab, GDK_CONTROL_MASK | GDK_SHIFT_MASK, "third"},
      {GDK_KEY_Tab, GDK_CONTROL_MASK, "first"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(gdk_keyval_name(k.key));
    driver::press_key(window(), k.key, k.modifiers);
    EXPECT_TRUE(wait(current + " === '" + k.expected + "'")) << text(current);
  }
}

// On the empty screen Tab reaches the add picture, the menu and the window buttons, and Enter
// works them.
TEST_F(keyboard, tab_reaches_the_add_picture_menu_and_window_buttons) {
  run("window.test_keys = 0; document.addEventListener('keydown', () => ++test_keys, true);"
      " window.test_focus_trail = []; document.addEventListener('focusin', (e) => test_focus_trail.push(e.target.id));"
      " document.activeElement.blur(); true");
  constexpr int presses = 24;
  for (int i = 0; i < presses; ++i) driver::press_key(window(), GDK_KEY_Tab);
  ASSERT_TRUE(wait("test_keys === " + std::to_string(presses)));
  const std::string trail = text("test_focus_trail.join(' ')");
  for (const char* id : {"btn_menu", "btn_min", "btn_expand", "btn_close", "btn_add_file_nothing_1"})
    EXPECT_NE((" " + trail + " ").find(" " + std::string(id) + " "), std::string::npos) << id << " not in " << trail;
  // Enter on the focused menu button opens the menu.
  run("document.getElementById('btn_menu').focus(); true");
  driver::snapshot(window(), "keyboard_menu_button_focused");
  driver::press_key(window(), GDK_KEY_Return);
  EXPECT_TRUE(wait("!document.getElementById('helpmenu').classList.contains('hide')"));
}

}  // namespace
