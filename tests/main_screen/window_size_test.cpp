// The main screen at the smallest size its window takes: the user cannot make the window smaller
// than its layout needs, and at that size every control stands clear of the lists and inside
// the window.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/main_screen/screen_window.h"

namespace {

namespace driver = engine::test_driver;
using engine::value;
using window_size = test_support::screen_window;

// What is wrong with the layout at the window's present size, one line each; "" when nothing.
// Controls must stand clear of the lists and the workbench, and inside the window; the texts of the list's head, its bottom bar, the tabs and the customer
// service panel must keep to one line and show whole; the list must show its head and some rows.
const char* const layout_faults = R"((() => {
  const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  const name = (e) => e.id || e.className || e.tagName;
  const meet = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
  const faults = [];
  const areas = Array.from(document.querySelectorAll('.table_area, .workbench, .show_nothing')).filter(shown);
  // What stands in a panel that scrolls (the workbench, the customer service panel) is scrolled
  // to, not lost.
  const scrolls = (e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight;
  const in_scrolling_panel = (c) => {
    for (let e = c.parentElement; e; e = e.parentElement) if (scrolls(e)) return true;
    return false;
  };
  const controls = Array.from(document.querySelectorAll(
      'button, [role=button], select, input, .save_options, .list_top .label_big'))
      .filter((c) => shown(c) && !in_scrolling_panel(c) && !c.closest('.table_area'));
  for (const c of controls) {
    const r = c.getBoundingClientRect();
    if (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)
      faults.push(name(c) + ': outside the window');
    for (const a of areas)
      if (!a.contains(c) && meet(r, a.getBoundingClientRect())) faults.push(name(c) + ': over ' + name(a));
  }
  const texts = document.querySelectorAll('.list_top, .bottom_bar, .strip, .lisa_tab, .service_panel, .caption_row');
  for (const container of Array.from(texts).filter(shown)) {
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || !shown(node.parentElement)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      const p = node.parentElement;
      if (lines.size > 1) faults.push(node.textContent.trim() + ': on ' + lines.size + ' lines');
      else if (p.scrollWidth > p.clientWidth + 1 && getComputedStyle(p).overflow !== 'visible')
        faults.push(node.textContent.trim() + ': cut');
    }
  }
  for (const list of Array.from(document.querySelectorAll('.table_area')).filter(shown))
    if (list.getBoundingClientRect().height < 4 * 38) faults.push(name(list.parentElement) + ': fewer than three rows');
  return faults.join('\n');
})())";

void fill_files(window_size& t) {
  t.run("files.length = 0;"
        " const node = {year: 2024, month: 3, day: 5, hour: 9, min: 5, sec: 7};"
        " for (let i = 0; i < 40; ++i) files.push({key: i, file_path: '/tmp/list/photo_' + i + '.jpg',"
        "   file_name: 'photo_' + i + '.jpg',"
        "   create_time_node: node, access_time_node: node, write_time_node: node, exif_time_node: null_time_node,"
        "   cur_create: node, cur_access: node, cur_write: node, cur_exif: null_time_node, last_create: node,"
        "   last_write: node, last_exif: null_time_node, cur_state: '待操作', Exif_code: -1, File_code: -1});"
        " show_table(true, 1); true");
}

// Waits until the page has drawn a frame at its present layout.
void next_frame(window_size& t) {
  t.run("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))");
}

// Asks for a size far below any layout's; the window takes the smallest it allows.
void make_smallest(window_size& t) {
  gtk_window_resize(t.window().gtk_window(), 400, 250);
  ASSERT_TRUE(t.wait("innerWidth < 1264 && innerHeight < 761"));
  next_frame(t);
}

TEST_F(window_size, the_window_takes_no_size_smaller_than_its_layout_needs) {
  make_smallest(*this);
  EXPECT_EQ(run("[innerWidth, innerHeight]"), value(std::vector<value>{1000, 420}));
}

// At the smallest size, in each state of the screen that changes the layout.
TEST_F(window_size, every_control_stays_clear_and_whole_at_the_smallest_size) {
  make_smallest(*this);
  const struct {
    const char* state;
    const char* script;
  } cases[] = {
      {"no files", "true"},
      {"files, written in place", "document.getElementsByName('mode_1')[0].click(); true"},
      {"files, copied to the export folder", "document.getElementsByName('mode_1')[1].click(); true"},
      {"folders", "Tabs.bind(document.getElementById('tabs')).selectByName('second'); show_table(true, 2); true"},
      {"customer service", "Tabs.bind(document.getElementById('tabs')).selectByName('third'); true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    if (std::string(c.state) == "files, written in place") fill_files(*this);
    run(c.script);
    next_frame(*this);
    EXPECT_EQ(text(layout_faults), "");
  }
}

}  // namespace
