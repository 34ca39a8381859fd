// The list views of both tabs: showing a tab's list or its empty area, redrawing a list, the text
// of a time cell, natural order, and the drop zones over the tables, which take dropped files and
// sort a table by a click on a head cell. The rows themselves are drawn by main_ui_lists.js.

// The body of a list's table, and its redraw (the rows whose entries changed are drawn again).
function body_of(index) { return document.getElementById("vselect_" + index); }
function redraw_list(index) {
  const body = body_of(index);
  if (body && typeof body.componentUpdate === "function") body.componentUpdate();
}

// true: the tab shows its list view and redraws it; false: the tab shows its empty area.
function show_table(on, index) {
  const nothing = document.getElementById("show_nothing_" + index);
  const table = document.getElementById("show_table_" + index);
  if (!nothing || !table) return;
  if (on) {
    nothing.classList.add("hide");
    table.classList.remove("hide");
    const body = document.getElementById("vselect_" + index);
    if (body && typeof body.componentUpdate === "function") body.componentUpdate();
  } else {
    nothing.classList.remove("hide");
    table.classList.add("hide");
  }
}

// The content of a time cell: "\" in an element of its own for no value, nothing for the empty
// photo date, else e.g. "2024年3月5日 9:05:07" (minute and second always with two digits).
function make_readable_date_string(node) {
  if (node === null_time_node) {
    const mark = document.createElement("span");
    mark.className = "null_time";
    mark.textContent = "\\";
    return mark;
  }
  if (node === "" || node === null || typeof node !== "object") return "";
  const two = (n) => (n < 10 ? "0" + n : String(n));
  return node.year + "年" + node.month + "月" + node.day + "日 " +
      node.hour + ":" + two(node.min) + ":" + two(node.sec);
}

// Natural order of two texts: digit runs compare by value and come before other runs, other
// runs by the locale's comparison; with no difference the text with fewer runs comes first.
function naturalCompare(a, b) {
  const runs_a = String(a).match(/[0-9]+|[^0-9]+/g) || [];
  const runs_b = String(b).match(/[0-9]+|[^0-9]+/g) || [];
  const is_digits = (run) => run.charCodeAt(0) >= 48 && run.charCodeAt(0) <= 57;
  const by_value = (x, y) => {
    // Exact for any length: drop leading zeros, then the longer number is the larger.
    const p = x.replace(/^0+/, ""), q = y.replace(/^0+/, "");
    if (p.length !== q.length) return p.length - q.length;
    return p < q ? -1 : p > q ? 1 : 0;
  };
  const shared = Math.min(runs_a.length, runs_b.length);
  for (let i = 0; i < shared; ++i) {
    const x = runs_a[i], y = runs_b[i];
    const dx = is_digits(x), dy = is_digits(y);
    let order;
    if (dx && dy) order = by_value(x, y);
    else if (dx) order = -1;
    else if (dy) order = 1;
    else order = x.localeCompare(y);
    if (order !== 0) return order;
  }
  return runs_a.length - runs_b.length;
}

// ---------------------------------------------------------------------------------------------
// Drop zones over the tables. They take the dropped files of their tab and sort their table by
// a click on a head cell; the innermost zone under the pointer handles an event.

class FileDropZone {
  static get list_index() { return 1; }

  constructor(element) {
    this.element = element;
    element.dropZone = this;
    element.addEventListener("click", (event) => this.on_click(event));
    element.addEventListener("filedrop", (event) => this.on_drop(event));
  }

  // The innermost zone under the pointer takes the drop; a drop on the list body adds under the
  // list's cover, one elsewhere under the empty area's picture.
  on_drop(event) {
    if (!(event.target instanceof Element) || !this.owns(event.target)) return;
    event.stopPropagation();
    event.preventDefault();
    const body = event.target.closest("tbody.virtual-tbody");
    handle_drop(this.index, event.detail, !!body && this.element.contains(body));
  }

  get index() { return this.constructor.list_index; }

  owns(event_target) {
    const zone = event_target.closest(".file-drop-zone, .drop_zone, .folder-drop-zone, .folder_drop");
    return zone === this.element;
  }

  on_click(event) {
    if (!(event.target instanceof Element) || event.target.closest(".col_resizer")) return;
    const head = event.target.closest("th");
    if (!head || !this.element.contains(head) || !this.owns(head)) return;
    const table = head.closest("table");
    if (table && table.resizedAt && Date.now() - table.resizedAt < 300) return;
    FileDropZone.sort_by_head(head, this.index);
  }

  // Sorts a list by the column of a head cell. The first click on a column whose arrow is hidden
  // only shows that arrow; later clicks flip the direction ("asce" at start, so the first sort is
  // descending) and sort, ties keeping their order.
  static sort_by_head(head, index) {
    if (!head.id) return;
    const table = head.closest("table");
    const arrow = head.querySelector('[name="sort_tips_' + index + '"]');
    if (!arrow) return;
    if (arrow.classList.contains("hide")) {
      for (const other of table.querySelectorAll('[name="sort_tips_' + index + '"]')) {
        other.classList.toggle("hide", other !== arrow);
      }
      return;
    }
    let descending;
    if (head.getAttribute("data-sort") === "asce") {
      head.setAttribute("data-sort", "desc");
      arrow.src = "icon/desc.png";
      descending = true;
    } else {
      head.setAttribute("data-sort", "asce");
      arrow.src = "icon/asce.png";
      descending = false;
    }
    const list = index === 1 ? files : folders;
    if (list.length <= 1) return;
    const compare = FileDropZone.column_order(head.id);
    if (!compare) return;
    list.sort(descending ? (a, b) => compare(b, a) : compare);
    refreash_key(index);
    const body = document.getElementById("vselect_" + index);
    if (body && typeof body.componentUpdate === "function") body.componentUpdate();
  }

  // The ascending order of a column, by the id of its head cell.
  static column_order(head_id) {
    const name_key = (entry) => {
      const name = String(entry.file_name);
      const dot = name.lastIndexOf(".");
      return (dot < 0 ? name : name.substring(0, dot)).toLowerCase();
    };
    const moment = (node) => new Date(node.year, node.month - 1, node.day, node.hour, node.min, node.sec);
    const by_time = (slot) => (a, b) => moment(a[slot]) - moment(b[slot]);
    if (head_id.startsWith("file_name_head_")) return (a, b) => naturalCompare(name_key(a), name_key(b));
    if (head_id.startsWith("create_time_head_")) return by_time("create_time_node");
    if (head_id.startsWith("write_time_head_")) return by_time("write_time_node");
    if (head_id.startsWith("exif_time_head_")) return by_time("exif_time_node");
    if (head_id.startsWith("state_head_")) return (a, b) => String(a.cur_state).localeCompare(String(b.cur_state));
    return null;
  }
}

class FolderDropZone extends FileDropZone {
  static get list_index() { return 2; }
}

// Element classes bound to the elements that carry a style class, as the page's style rules
// would bind them.
const element_prototypes = [
  ["file-drop-zone", FileDropZone],
  ["drop_zone", FileDropZone],
  ["folder-drop-zone", FolderDropZone],
  ["folder_drop", FolderDropZone],
];

document.addEventListener("DOMContentLoaded", () => {
  for (const [style_class, element_class] of element_prototypes) {
    for (const element of document.getElementsByClassName(style_class)) {
      if (!element.dropZone) new element_class(element);
    }
  }
  // Input fields have no context menu.
  document.addEventListener("contextmenu", (event) => {
    if (event.target instanceof Element && event.target.closest("input, textarea")) event.preventDefault();
  });
});

// Redraws a list that holds entries and sets its count label.
function update_list(index) {
  const list = list_of(index);
  if (list.length === 0) return;
  redraw_list(index);
  const label = document.getElementById(index === 1 ? "lab_file_count" : "lab_folder_count");
  if (label) label.textContent = (index === 1 ? "文件数:" : "文件夹数:") + list.length;
}
