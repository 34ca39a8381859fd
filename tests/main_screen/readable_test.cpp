// The main screen read as the user reads it, under the C locale (ctest runs it with LANG=C and
// LC_ALL=C): whole names in the name cells' tips, the status and operations columns within reach
// when the name column is widened, the list's buttons readable at the smallest window size, and
// the workbench's dates in year-month-day order.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/main_screen/screen_window.h"

namespace {

namespace driver = engine::test_driver;
using engine::value;
using readable = test_support::screen_window;

// Names of real camera photos: many share their first characters.
const char* const photo_names =
    "['Canon_40D.jpg', 'Canon_40D_photoshop_import.jpg', 'Canon_DIGITAL_IXUS_400.jpg', 'Fujifilm_FinePix6900ZOOM.jpg',"
    " 'Fujifilm_FinePix_E500.jpg', 'Kodak_CX7530.jpg', 'Konica_Minolta_DiMAGE_Z3.jpg', 'Nikon_COOLPIX_P1.jpg',"
    " 'Nikon_D70.jpg', 'Olympus_C8080WZ.jpg', 'Panasonic_DMC-FZ30.jpg', 'Pentax_K10D.jpg', 'Reconyx_HC500_Hyperfire.jpg',"
    " 'Ricoh_Caplio_RR330.jpg', 'Samsung_Digimax_i50_MP3.jpg', 'Sony_HDR-HC3.jpg', '照片_二〇二四年_春节_全家福.jpg']";

// Fills the file list with entries named `names` (a script array) and shows it.
void fill_files(readable& t, const std::string& names) {
  t.run("files.length = 0;"
        " const node = {year: 2024, month: 3, day: 5, hour: 9, min: 5, sec: 7};"
        + names + ".forEach((name, i) => files.push({key: i, file_path: '/tmp/list/' + name, file_name: name,"
        "   create_time_node: node, access_time_node: node, write_time_node: node, exif_time_node: null_time_node,"
        "   cur_create: node, cur_access: node, cur_write: node, cur_exif: null_time_node, last_create: node,"
        "   last_write: node, last_exif: null_time_node, cur_state: '待操作', Exif_code: -1, File_code: -1}));"
        " show_table(true, 1);"
        " document.getElementById('lab_file_count').textContent = '文件数:' + files.length; true");
}

TEST_F(readable, name_cells_tip_the_whole_name_over_the_move_hint_and_the_head_keeps_it) {
  fill_files(*this, photo_names);
  ASSERT_TRUE(wait("document.querySelectorAll('#vselect_1 td.name_cell').length >= 10"));
  EXPECT_EQ(run("Array.from(document.querySelectorAll('#vselect_1 td.name_cell'))"
                ".every((td) => td.title === files[Number(td.dataset.key)].file_name +"
                " '\\n如需调整列表文件顺序，可单击选中文件插入对应文件位置')"),
            value(true));
  EXPECT_EQ(text("document.getElementById('file_name_head_1').title"), "如需调整列表文件顺序，可单击选中文件插入对应文件位置");
  EXPECT_EQ(text("document.getElementById('file_name_head_2').title"), "如需调整列表文件顺序，可单击选中文件插入对应文件位置");
}

// Drags the border right of the name column's head by `dx` pixels, as the mouse does.
void widen_name_column(readable& t, int dx) {
  t.run("(() => { const grip = document.querySelector('#file_name_head_1 .col_resizer');"
        " const r = grip.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;"
        " grip.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0, clientX: x, clientY: y}));"
        " document.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: x + " + std::to_string(dx) + ", clientY: y}));"
        " document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true, clientX: x + " + std::to_string(dx) + ", clientY: y}));"
        " return true; })()");
}

TEST_F(readable, status_and_operations_stay_within_reach_when_the_name_column_widens) {
  fill_files(*this, photo_names);
  ASSERT_TRUE(wait("document.querySelectorAll('#vselect_1 td.name_cell').length >= 10"));
  widen_name_column(*this, 700);
  // Either the columns are in view, or the table scrolls sideways to them: scrolled to its right
  // end, the heads "状态" and "操作" and the cells below them lie inside the visible area.
  const std::string in_view =
      "(() => { const area = document.getElementById('table_1').closest('.table_scroll');"
      " area.scrollLeft = area.scrollWidth; const box = area.getBoundingClientRect();"
      " const heads = Array.from(document.querySelectorAll('#table_1 thead th')).slice(-2);"
      " const cells = Array.from(test_first_row().cells).slice(-2);"
      " return [...heads, ...cells].every((e) => { const r = e.getBoundingClientRect();"
      "   return r.width > 20 && r.left >= box.left - 1 && r.right <= box.right + 1; }); })()";
  run("window.test_first_row = () => Array.from(document.getElementById('vselect_1').rows)"
      ".find((r) => !r.classList.contains('vl-spacer') && r.cells.length > 2); true");
  EXPECT_EQ(run(in_view), value(true));
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#table_1 thead th')).slice(-2).map((th) => th.textContent).join('|')"),
            "状态|操作");
  driver::snapshot(window(), "readable_wide_name_column");
}

TEST_F(readable, list_buttons_stay_readable_at_the_smallest_window_size) {
  fill_files(*this, photo_names);
  gtk_window_resize(window().gtk_window(), 1000, 420);
  ASSERT_TRUE(wait("window.innerWidth === 1000 && window.innerHeight === 420"));
  // The whole text shows: nothing cut inside the button, and the button inside its panel and the
  // window. The folder tab's texts are the longest.
  const auto readable_button = [&](const std::string& id) {
    return run("(() => { const b = document.getElementById('" + id + "'); const s = b.querySelector('span');"
               " const rb = b.getBoundingClientRect(), rs = s.getBoundingClientRect();"
               " const panel = b.closest('.show_table').getBoundingClientRect();"
               " return rb.width > 0 && s.scrollWidth <= s.clientWidth + 1 && rs.left >= rb.left - 1 &&"
               " rs.right <= rb.right + 1 && rb.left >= panel.left - 1 && rb.right <= panel.right + 1 &&"
               " rb.right <= window.innerWidth; })()");
  };
  for (const char* id : {"btn_add_file_table_1", "btn_reset_1", "btn_clear_1"}) EXPECT_EQ(readable_button(id), value(true)) << id;
  driver::snapshot(window(), "readable_smallest_window");
  run("Tabs.bind(document.getElementById('tabs')).selectByName('second'); show_table(true, 2); true");
  ASSERT_TRUE(wait("getComputedStyle(document.getElementById('show_table_2')).display !== 'none'"));
  for (const char* id : {"btn_add_file_table_2", "btn_reset_2", "btn_clear_2"}) EXPECT_EQ(readable_button(id), value(true)) << id;
  driver::snapshot(window(), "readable_smallest_window_folders");
}

TEST_F(readable, workbench_dates_read_year_month_day_under_the_c_locale) {
  ASSERT_STREQ(std::getenv("LC_ALL"), "C");
  // Date fields lay out their parts as the page's locale orders a numeric date.
  EXPECT_EQ(text("new Intl.DateTimeFormat(undefined, {year: 'numeric', month: '2-digit', day: '2-digit'})"
                 ".formatToParts(new Date(2026, 11, 17)).filter((p) => p.type !== 'literal').map((p) => p.type).join(',')"),
            "year,month,day");
  driver::snapshot(window(), "readable_workbench_dates_c_locale");
}

}  // namespace
