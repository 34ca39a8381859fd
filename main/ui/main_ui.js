// The main screen's page script: the entry lists and the page functions that the screen's other
// scripts reach by name. Entries and their time nodes are plain values; every change to a list
// is followed by a redraw of its table (componentUpdate of vselect_1 or vselect_2).

// ---------------------------------------------------------------------------------------------
// Entry lists

// The one "no value" time node. Slots are tested against it by identity, never by its fields.
const null_time_node = { year: 0, month: 0, day: 0, hour: 0, min: 0, sec: 0 };

// File entries (tab 1) and folder entries (tab 2), in display order.
var files = [];
var folders = [];

// The `key` of the row picked for a move, -1 when none (files, folders).
var fs_index = -1;
var fls_index = -1;

// Sets `key` of every entry of a list to its position: index 1 the files, any other the folders.
function refreash_key(index) {
  const list = index === 1 ? files : folders;
  for (let position = 0; position < list.length; ++position) list[position].key = position;
}

// The number of paths skipped as duplicates in the current batch.
var file_again_count = 0;

// The row status of an entry from its codes: [text, failed, tooltip of the prompt icon or null].
// Steering decisions ("无权修改") read it from here, so they hold for rows never drawn as well.
function file_row_state(entry) {
  const file = entry.File_code, exif = entry.Exif_code;
  const has_exif = entry.exif_time_node !== null_time_node;
  if (file === -1 && exif === -1) return ["待操作", false, null];
  if (file === 0 && (exif === 0 || !has_exif)) return ["修改成功", false, null];
  if (file === 5) return ["无权修改", true, null];
  if (file === 32) return ["文件被占用", true, null];
  if (file === creation_refused_code) {
    const photo = !has_exif ? "" : exif === 0 ? "\n文件拍摄时间修改成功" : "\n文件拍摄时间修改失败";
    return ["不支持修改创建时间", true, "文件修改时间修改成功" + photo + "\n当前文件系统不支持修改创建时间"];
  }
  // A row says 修改成功 only when every time asked for was written; the tip tells which part was.
  if (file === 0 && exif !== 0 && has_exif) {
    return ["修改失败", true, "文件创建\\修改时间修改成功\n文件拍摄时间修改失败"];
  }
  if (file !== 0 && exif === 0 && has_exif) {
    return ["修改失败", true, "文件创建\\修改时间修改失败\n文件拍摄时间修改成功"];
  }
  return ["修改失败", true, null];
}

function folder_row_state(entry) {
  switch (entry.File_code) {
    case -1: return ["待操作", false, null];
    case 0: return ["修改成功", false, null];
    case 5: return ["无权修改", true, null];
    case 32: return ["文件夹被占用", true, null];
    case creation_refused_code: return ["不支持修改创建时间", true, "文件夹修改时间修改成功\n当前文件系统不支持修改创建时间"];
    default: return ["修改失败", true, null];
  }
}

// The status text of an entry of list `index` as its codes give it now; also kept in `cur_state`.
function refresh_state(entry, index) {
  entry.cur_state = (index === 1 ? file_row_state(entry) : folder_row_state(entry))[0];
  return entry.cur_state;
}

function is_locked_entry(entry, index) {
  return refresh_state(entry, index) === "无权修改";
}

// ---------------------------------------------------------------------------------------------
// Message windows

// Shows a short message in the modal window "msg_info.htm"; returns once it has been closed.
function show_dialog(title, info) {
  Window.this.modal({ url: "msg_info.htm", parameters: [title, info] });
}

// ---------------------------------------------------------------------------------------------
// List views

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

// ---------------------------------------------------------------------------------------------
// Adding and clearing entries

function native() { return Window.this.frame; }
function list_of(index) { return index === 1 ? files : folders; }
function body_of(index) { return document.getElementById("vselect_" + index); }
function redraw_list(index) {
  const body = body_of(index);
  if (body && typeof body.componentUpdate === "function") body.componentUpdate();
}

// The paths already in each list, so that the duplicate test of a large batch stays one lookup
// per path. Every change of a list's membership goes through add_entry/forget_*.
const listed_paths = { 1: new Set(), 2: new Set() };

function path_is_listed(path, index) {
  const listed = listed_paths[index];
  const list = list_of(index);
  if (listed.size !== list.length) {
    // The list changed behind our back (a removal from its row): take its paths again.
    listed.clear();
    for (const entry of list) listed.add(entry.file_path);
  }
  return listed.has(path);
}

// The name of a host path: the text after its last "/". A backslash is a character of the name.
function file_name_of(path) {
  const text = String(path);
  return text.substring(text.lastIndexOf("/") + 1);
}

// A new entry with the initial values of its kind, before its times are loaded.
function new_entry(path, index) {
  const entry = {
    key: list_of(index).length,
    file_path: path,
    file_name: file_name_of(path),
    create_time_node: null_time_node,
    access_time_node: null_time_node,
    write_time_node: null_time_node,
  };
  if (index === 1) entry.exif_time_node = null_time_node;
  entry.cur_create = null_time_node;
  entry.cur_access = null_time_node;
  entry.cur_write = null_time_node;
  if (index === 1) entry.cur_exif = null_time_node;
  entry.last_create = null_time_node;
  entry.last_write = null_time_node;
  if (index === 1) entry.last_exif = null_time_node;
  entry.cur_state = "待操作";
  if (index === 1) entry.Exif_code = -1;
  entry.File_code = -1;
  return entry;
}

// Reads the entry's times and gives it the workbench's current choice; an unreadable path keeps
// no-value slots and the error number.
function add_single_entry(path, index) {
  if (path_is_listed(path, index)) {
    ++file_again_count;
    return;
  }
  const times = native().get_file_time(path);
  const entry = new_entry(path, index);
  if (Array.isArray(times) && times.length >= 3) {
    entry.create_time_node = entry.cur_create = entry.last_create = times[0];
    entry.access_time_node = entry.cur_access = times[1];
    entry.write_time_node = entry.cur_write = entry.last_write = times[2];
    if (index === 1 && times.length > 3) entry.cur_exif = entry.exif_time_node = entry.last_exif = times[3];
    const node = get_time_node(index);
    if (node) set_time_node_to_item(entry, node, index);
  } else {
    entry.File_code = typeof times === "number" ? times : 1;
    refresh_state(entry, index);
  }
  list_of(index).push(entry);
  listed_paths[index].add(path);
}

function add_single_file(path) { add_single_entry(path, 1); }
function add_single_folder(path) { add_single_entry(path, 2); }

// The path of a dropped address: the engine's conversion for a local file, the network form
// for anything else.
function url_2_path(url) {
  const text = String(url);
  const path = text.startsWith("file://") ? text.substring(7) : text;
  if (native().is_local_file(path) === true) {
    try {
      return URL.toPath(text);
    } catch (e) {
      return path;  // a plain path rather than an address
    }
  }
  let decoded = path;
  try { decoded = decodeURIComponent(path); } catch (e) { /* keep it as it came */ }
  return native().deal_with_network_file(decoded);
}

// pos 0: the empty area's picture; 1: the loading cover over the list; 2: the editing cover.
function show_loading(on, index, pos) {
  if (pos === 0) {
    const picture = document.getElementById("btn_add_file_nothing_" + index);
    const label = document.getElementById("lab_add_" + index);
    if (!picture) return;
    picture.src = on ? "icon/loading.png" : "icon/add_file.png";
    picture.classList.toggle("loading", on);
    if (label) label.classList.toggle("hide", on);
  } else {
    const cover = document.getElementById((pos === 1 ? "cover_" : "cover_edit_") + index);
    if (cover) cover.classList.toggle("hide", !on);
  }
}

// Redraws a list that holds entries and sets its count label.
function update_list(index) {
  const list = list_of(index);
  if (list.length === 0) return;
  redraw_list(index);
  const label = document.getElementById(index === 1 ? "lab_file_count" : "lab_folder_count");
  if (label) label.textContent = (index === 1 ? "文件数:" : "文件夹数:") + list.length;
}

// Runs `work` after the window has painted what the handler changed (the loading picture or a
// cover): after the next frame, or after a short timer when no frame comes (a hidden window).
function post_after_paint(work, fallback_ms = 100) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, fallback_ms);
}

// Resolves once the window has painted what was changed before the call.
function after_paint() {
  return new Promise((resolve) => post_after_paint(resolve, 50));
}

// Resolves once the rows of list `index` drawn now have been painted, their pictures included,
// so that a message window opens over rows that show what they hold.
async function after_rows_painted(index) {
  const body = body_of(index);
  const pictures = body ? Array.from(body.querySelectorAll("img")) : [];
  await Promise.all(pictures.map((picture) => picture.decode().catch(() => {})));
  await after_paint();
}

// Long work (an add, an apply) hands the page's event loop a turn about every slice_ms, so that
// the window repaints its cover and the rows done so far. Entries are still handled one after
// the other in list order; only the pauses between them are new. (Tests shorten the slices.)
var slice_ms = 50;

class work_slices {
  constructor() {
    this.on_pause = null;  // runs before each pause, e.g. to redraw the rows done so far
    this.until = performance.now() + slice_ms;
  }
  get due() { return performance.now() >= this.until; }
  get spent_ms() { return performance.now() - (this.until - slice_ms); }
  // A turn of the event loop is enough: the engine paints when a frame is due, before timers.
  async pause() {
    if (this.on_pause) this.on_pause();
    await new Promise((resume) => setTimeout(resume, 0));
    this.until = performance.now() + slice_ms;
  }
}

// True from the start of an add or an apply until its last message window has closed. The page
// is no longer blocked for that time, so it holds user input back itself: the window takes none
// while long work runs, as before, and files dropped meanwhile are added once it has ended.
var page_busy = false;
const held_drops = [];
const after_long_work = [];  // work that came due meanwhile (a workbench recomputation)

const HELD_INPUT = ["click", "dblclick", "auxclick", "keydown", "keypress", "keyup", "contextmenu", "input", "change"];

function hold_input_while_busy() {
  for (const type of HELD_INPUT) {
    window.addEventListener(type, (event) => {
      if (!page_busy) return;
      event.stopImmediatePropagation();
      event.preventDefault();
    }, true);
  }
  window.addEventListener("filedrop", (event) => {
    if (!page_busy) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    held_drops.push([event.target, event.detail]);
  }, true);
}

function release_held_drops() {
  while (!page_busy && held_drops.length > 0) {
    const [target, detail] = held_drops.shift();
    const at = target instanceof Element && target.isConnected ? target : document.body;
    at.dispatchEvent(new CustomEvent("filedrop", { bubbles: true, cancelable: true, detail: detail }));
  }
}

// Runs `work(slices)` (async) once the window has painted what the caller just changed, with the
// page busy until it has ended, whatever it throws.
function run_long_work(work) {
  page_busy = true;
  post_after_paint(async () => {
    try {
      await work(new work_slices());
    } finally {
      page_busy = false;
      while (!page_busy && after_long_work.length > 0) after_long_work.shift()();
      release_held_drops();
    }
  });
}

// One batch: loading picture, then (posted, in slices) the adding, the view, and one duplicate
// message, opened once the rows behind it have been painted.
// `view`: "picker" always shows the list, "zone" only when it holds entries, "body" just updates.
function run_batch(index, pos, view, add_all) {
  file_again_count = 0;
  show_loading(true, index, pos);
  run_long_work(async (slices) => {
    slices.on_pause = () => redraw_list(index);
    try {
      await add_all(slices);
    } finally {
      show_loading(false, index, pos);
    }
    if (view === "picker" || (view === "zone" && list_of(index).length > 0)) show_table(true, index);
    update_list(index);
    if (file_again_count > 0) {
      await after_rows_painted(index);
      show_dialog("提示", "已为您跳过" + file_again_count + (index === 1 ? "个重复添加的文件" : "个重复添加的文件夹"));
    }
  });
}

// The picker of a tab; pos 0 from the empty area, 1 from the list view's add button.
function add_by_picker(index, pos) {
  const answer = index === 1 ? native().file_dialog() : native().open_folder_dialog();
  if (!Array.isArray(answer)) return;  // cancelled
  const add = index === 1 ? add_single_file : add_single_folder;
  run_batch(index, pos, "picker", async (slices) => {
    for (const path of answer) {
      add(String(path));
      if (slices.due) await slices.pause();
    }
  });
}

// The paths a drop adds to a tab: on the file tab every file beneath a dropped folder and every
// dropped file; on the folder tab the dropped folders themselves.
async function add_dropped(index, addresses, slices) {
  for (const address of addresses) {
    const path = url_2_path(address);
    const kind = native().is_dir(path);
    if (index === 1) {
      if (kind === 1) {
        // The folder's listing (get_files_from_folder's answer) comes in pieces, each listed
        // in a few milliseconds, so a large tree is listed between paints as it is added.
        for (const found of Window.this.filesFromFolderInPieces(path)) {
          for (const file of found) {
            add_single_file(String(file));
            if (slices.due) await slices.pause();
          }
        }
      } else if (kind === 0) {
        add_single_file(path);
      }
    } else if (kind === 1) {
      add_single_folder(path);
    }
    if (slices.due) await slices.pause();
  }
}

function handle_drop(index, detail, on_body) {
  if (!detail || detail.type !== "file") return;
  if (detail.data === null || detail.data === undefined) {
    console.log("返回null");
    return;
  }
  const addresses = (Array.isArray(detail.data) ? detail.data : [detail.data]).map(String);
  run_batch(index, on_body ? 1 : 0, on_body ? "body" : "zone", (slices) => add_dropped(index, addresses, slices));
}

// Empties a list; the workbench and the export folder stay as they are.
function clear_list(index) {
  list_of(index).length = 0;
  listed_paths[index].clear();
  if (index === 1) fs_index = -1;
  else fls_index = -1;
  const label = document.getElementById(index === 1 ? "lab_file_count" : "lab_folder_count");
  if (label) label.textContent = (index === 1 ? "文件数:0" : "文件夹数:0");
  redraw_list(index);
  show_table(false, index);
  give_back_memory_soon();
}

function install_adding() {
  hold_input_while_busy();
  for (const index of [1, 2]) {
    document.getElementById("btn_add_file_nothing_" + index).addEventListener("click", (event) => {
      if (event.currentTarget.classList.contains("loading")) return;
      add_by_picker(index, 0);
    });
    document.getElementById("btn_add_file_table_" + index).addEventListener("click", () => add_by_picker(index, 1));
    document.getElementById("btn_clear_" + index).addEventListener("click", () => clear_list(index));
  }
}

// ---------------------------------------------------------------------------------------------
// Workbench

// The stepping state of mode 3, shared by both pages: the last moment handed out (the base after
// a restart) and the direction.
var date_base = new Date();
var inc_mode = true;

const STEP_FIELDS = [
  ["year", 1000, (d, n) => d.setFullYear(d.getFullYear() + n)],
  ["month", 10000, (d, n) => d.setMonth(d.getMonth() + n)],
  ["day", 100000, (d, n) => d.setDate(d.getDate() + n)],
  ["hour", 1000, (d, n) => d.setHours(d.getHours() + n)],
  ["min", 10000, (d, n) => d.setMinutes(d.getMinutes() + n)],
  ["sec", 100000, (d, n) => d.setSeconds(d.getSeconds() + n)],
];

function element(id) { return document.getElementById(id); }

// Position `position` of a check-box group is ticked (creation 0, write 1, photo date 2).
function is_ticked(index, position) {
  const box = document.getElementsByName("time_object_" + index)[position];
  return !!box && box.checked;
}

function selected_mode(index) {
  const radios = document.getElementsByName("set_mode_" + index);
  for (let position = 0; position < radios.length; ++position) if (radios[position].checked) return position + 1;
  return 1;
}

// The local moment of a date input joined with the time of day of a time input.
function moment_of_inputs(date_edit, time_edit) {
  const [year, month, day] = String(date_edit.value).split("-").map((part) => parseInt(part, 10));
  const [hour, min, sec] = String(time_edit.value).split(":").map((part) => parseInt(part, 10));
  const moment = new Date(2000, 0, 1, 0, 0, 0, 0);
  moment.setFullYear(year, month - 1, day);
  moment.setHours(hour || 0, min || 0, sec || 0, 0);
  return moment;
}

function node_of_moment(moment) {
  return {
    year: moment.getFullYear(), month: moment.getMonth() + 1, day: moment.getDate(),
    hour: moment.getHours(), min: moment.getMinutes(), sec: moment.getSeconds(),
  };
}

function moment_of_node(node) {
  const moment = new Date(2000, 0, 1, 0, 0, 0, 0);
  moment.setFullYear(node.year, node.month - 1, node.day);
  moment.setHours(node.hour, node.min, node.sec, 0);
  return moment;
}

// A new node: the date of the date input, the time of day of the time input.
function make_time_node(date_edit, time_edit) {
  const [year, month, day] = String(date_edit.value).split("-").map((part) => parseInt(part, 10));
  const [hour, min, sec] = String(time_edit.value).split(":").map((part) => parseInt(part, 10));
  return { year: year || 0, month: month || 0, day: day || 0, hour: hour || 0, min: min || 0, sec: sec || 0 };
}

// A random moment in [start, end), the two swapped first when the end lies before the start.
function getRandomDate(startDate, endDate) {
  let start = startDate.getTime(), end = endDate.getTime();
  if (end < start) [start, end] = [end, start];
  return new Date(start + Math.random() * (end - start));
}

function range_end(index) {
  return moment_of_inputs(element("date_edit_end_" + index), element("time_edit_end_" + index));
}

function get_randomDate(index) {
  const start = moment_of_inputs(element("date_edit_begin_" + index), element("time_edit_begin_" + index));
  return getRandomDate(start, range_end(index));
}

// A step input as a whole number within its field's limits; an empty or non-numeric field steps
// by 0, so the base moment never turns invalid.
function step_of(index, field, limit) {
  const number = parseInt(element(field + "_inc_" + index).value, 10);
  if (!Number.isFinite(number)) return 0;
  return Math.min(Math.max(number, 0), limit);
}

// Mode 3 starts again from the page's base inputs and direction. A base input that holds no
// moment leaves the running base as it was.
function restart_stepping(index) {
  const base = moment_of_inputs(element("date_edit_sp_" + index), element("time_edit_sp_" + index));
  if (!Number.isNaN(base.getTime())) date_base = base;
  inc_mode = element("calc_select_" + index).value === "递增";
}

function step_base(index) {
  const next = new Date(date_base.getTime());
  for (const [field, limit, add] of STEP_FIELDS) {
    const step = step_of(index, field, limit);
    if (step !== 0) add(next, inc_mode ? step : -step);
  }
  if (!Number.isNaN(next.getTime())) date_base = next;
  return date_base;
}

// The inputs of each mode that make its moments, with the names the page shows them under.
const MODE_MOMENT_FIELDS = {
  1: [["date_edit_", "time_edit_", "统一为以下时间"]],
  2: [["date_edit_begin_", "time_edit_begin_", "起始时间"], ["date_edit_end_", "time_edit_end_", "截止时间"]],
  3: [["date_edit_sp_", "time_edit_sp_", "指定时间"]],
};

// Whether a date input and a time input together name a moment: an emptied or half-typed input
// holds no value, and its node would read as year 0, month 0, day 0.
function inputs_hold_moment(date_edit, time_edit) {
  if (!/^\d{4,}-\d{2}-\d{2}$/.test(String(date_edit.value))) return false;
  if (!/^\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(String(time_edit.value))) return false;
  const [year, month, day] = String(date_edit.value).split("-").map((part) => parseInt(part, 10));
  const moment = moment_of_inputs(date_edit, time_edit);
  return !Number.isNaN(moment.getTime()) && year >= 1 && moment.getFullYear() === year &&
      moment.getMonth() === month - 1 && moment.getDate() === day;
}

// The name of the first input of the page's selected mode that holds no moment; "" when all do.
function workbench_field_without_moment(index) {
  for (const [date_id, time_id, name] of MODE_MOMENT_FIELDS[selected_mode(index)]) {
    if (!inputs_hold_moment(element(date_id + index), element(time_id + index))) return name;
  }
  return "";
}

// The next node by the page's selected mode; mode 3 advances the stepping first. null while an
// input of that mode holds no moment: entries then keep what they hold.
function get_time_node(index) {
  if (workbench_field_without_moment(index) !== "") return null;
  switch (selected_mode(index)) {
    case 2: return node_of_moment(get_randomDate(index));
    case 3: return node_of_moment(step_base(index));
    default: return make_time_node(element("date_edit_" + index), element("time_edit_" + index));
  }
}

// Gives the node to the entry's ticked fields and makes the entry pending again; an entry that
// may not be changed ("无权修改") is left alone.
function set_time_node_to_item(item, time_node, index) {
  if (is_locked_entry(item, index)) return;
  item.File_code = -1;
  if (index === 1) item.Exif_code = -1;
  item.cur_state = "待操作";
  const create = is_ticked(index, 0), write = is_ticked(index, 1);
  if (create) item.create_time_node = time_node;
  if (selected_mode(index) === 2 && create && write) {
    item.write_time_node = node_of_moment(getRandomDate(moment_of_node(time_node), range_end(index)));
  } else if (write) {
    item.write_time_node = time_node;
  }
  if (index === 1 && item.cur_exif !== null_time_node && is_ticked(index, 2)) item.exif_time_node = time_node;
}

// Recomputes a whole list by a mode: one node for all in mode 1, one per entry otherwise. While an
// input of the mode holds no moment the list keeps what it shows.
function recompute_list(index, mode) {
  const list = list_of(index);
  if (list.length === 0 || workbench_field_without_moment(index) !== "") return;
  if (mode === 1) {
    const node = get_time_node(index);
    for (const entry of list) set_time_node_to_item(entry, node, index);
  } else {
    for (const entry of list) set_time_node_to_item(entry, get_time_node(index), index);
  }
  redraw_list(index);
}

function refresh_files_by_mode(index) {
  const mode = selected_mode(index);
  if (mode === 3) restart_stepping(index);
  recompute_list(index, mode);
}

function lock_inputs(ids, lock) {
  for (const id of ids) {
    const input = element(id);
    if (input) input.disabled = lock;
  }
}
function lock_mode_1(lock, index) { lock_inputs(["time_edit_" + index, "date_edit_" + index], lock); }
function lock_mode_2(lock, index) {
  lock_inputs(["date_edit_begin_" + index, "time_edit_begin_" + index, "date_edit_end_" + index,
               "time_edit_end_" + index], lock);
}
function lock_mode_3(lock, index) {
  lock_inputs(["time_edit_sp_" + index, "date_edit_sp_" + index, "calc_select_" + index]
      .concat(STEP_FIELDS.map(([field]) => field + "_inc_" + index)), lock);
}

// A wrapper that runs func once, `delay` ms after its last call (or sooner, when an apply takes
// pending changes in), with that call's receiver and arguments.
function debounce(func, delay) {
  let timer = 0;
  let call = null;
  const fire = () => {
    clearTimeout(timer);
    pending_changes.delete(fire);
    const due = call;
    call = null;
    if (due) due();
  };
  return function (...args) {
    clearTimeout(timer);
    call = () => func.apply(this, args);
    pending_changes.add(fire);
    timer = setTimeout(fire, delay);
  };
}

// Workbench changes still waiting out their delay. An apply or a reset takes them in before it
// starts, so that it writes what the workbench shows and no recomputation arriving later turns
// its rows back to pending.
const pending_changes = new Set();

function take_in_pending_changes() {
  for (const fire of Array.from(pending_changes)) fire();
}

function on_mode_selected(index, mode) {
  // A recomputation must not change entries under a running add or apply: it follows it.
  if (page_busy) {
    after_long_work.push(() => on_mode_selected(index, mode));
    return;
  }
  lock_mode_1(mode !== 1, index);
  lock_mode_2(mode !== 2, index);
  lock_mode_3(mode !== 3, index);
  if (list_of(index).length === 0) return;
  if (mode === 3) restart_stepping(index);
  recompute_list(index, mode);
}

// A mode's change handler acts only while its mode is selected: when its timer ends after the user
// has chosen another mode, the list already holds what that mode computed, which must stay.
function on_input_change(index, mode) {
  if (page_busy) {
    after_long_work.push(() => on_input_change(index, mode));
    return;
  }
  if (selected_mode(index) !== mode) return;
  if (mode === 3 && list_of(index).length > 0) restart_stepping(index);
  recompute_list(index, mode);
}
function on_input_change_mod1_1() { on_input_change(1, 1); }
function on_input_change_mod2_1() { on_input_change(1, 2); }
function on_input_change_mod3_1() { on_input_change(1, 3); }
function on_input_change_mod1_2() { on_input_change(2, 1); }
function on_input_change_mod2_2() { on_input_change(2, 2); }
function on_input_change_mod3_2() { on_input_change(2, 3); }

// Unticking a column box gives every entry that field's last value back.
const LAST_OF_POSITION = [
  ["create_time_node", "last_create"],
  ["write_time_node", "last_write"],
  ["exif_time_node", "last_exif"],
];

function on_column_box_click(index, position, box) {
  if (box.checked) {
    refresh_files_by_mode(index);
    return;
  }
  const [slot, last] = LAST_OF_POSITION[position];
  for (const entry of list_of(index)) entry[slot] = entry[last];
  redraw_list(index);
}

function two_digits(n) { return n < 10 ? "0" + n : String(n); }

// Date and time inputs of both pages take one moment: the range end one hour later on a 24-hour
// clock that wraps, the range-end date that same day.
function fill_workbench_inputs(index, moment) {
  const date = moment.getFullYear() + "-" + two_digits(moment.getMonth() + 1) + "-" + two_digits(moment.getDate());
  const time = (hour) => two_digits(hour) + ":" + two_digits(moment.getMinutes()) + ":" + two_digits(moment.getSeconds());
  for (const id of ["date_edit_", "date_edit_begin_", "date_edit_end_", "date_edit_sp_"]) element(id + index).value = date;
  for (const id of ["time_edit_", "time_edit_begin_", "time_edit_sp_"]) element(id + index).value = time(moment.getHours());
  element("time_edit_end_" + index).value = time((moment.getHours() + 1) % 24);
}

// The creation-time boxes of both pages start ticked only where the file system of the user's home
// folder can take a creation time; elsewhere they start unticked, and their tip says why.
function set_creation_time_default(settable) {
  for (const id of ["set_create_time_1", "set_create_time_2"]) {
    const box = element(id);
    if (!box) continue;
    box.checked = settable;
    const row = box.closest("label") || box;
    if (settable) row.removeAttribute("title");
    else row.title = "当前文件系统不支持修改创建时间";
  }
}

function install_workbench() {
  const loaded = new Date();
  for (const index of [1, 2]) {
    lock_mode_2(true, index);
    lock_mode_3(true, index);
    document.getElementsByName("set_mode_" + index).forEach((radio, position) => {
      radio.addEventListener("change", () => {
        if (radio.checked) on_mode_selected(index, position + 1);
      });
    });
    document.getElementsByName("time_object_" + index).forEach((box, position) => {
      box.addEventListener("click", () => on_column_box_click(index, position, box));
    });
    fill_workbench_inputs(index, loaded);
    const handlers = {
      1: [globalThis["on_input_change_mod1_" + index], "mode1_edits_"],
      2: [globalThis["on_input_change_mod2_" + index], "mode2_edits_"],
      3: [globalThis["on_input_change_mod3_" + index], "mode3_edits_"],
    };
    for (const [handler, group] of Object.values(handlers)) {
      for (const input of document.getElementsByName(group + index)) {
        const wrapper = debounce(handler, 800);
        input.addEventListener("change", wrapper);
        // Typing or spinning in a step field also counts as a change.
        if (input.type === "number") input.addEventListener("input", wrapper);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Apply and reset

// The Windows answer for a request the file system cannot carry out: here, a creation time on a
// file system that keeps none we can set. An entry whose File_code holds it after an apply had
// its other times written; only the creation time stayed as it was.
const creation_refused_code = 50;
// Written nothing at all although the creation time was left as it was (1, "incorrect function").
const times_refused_code = 1;
// A time asked for holds no value, as the times of an entry that could not be read ("invalid
// parameter", as the program answers a node that names no moment).
const no_moment_code = 87;

// Whether a time the page is set to write (a ticked box) holds no value for this entry, or the
// entry holds no time at all: then nothing asked for can be written.
function asked_time_without_value(entry, index) {
  const none = (slot) => entry[slot] === null_time_node;
  if (none("create_time_node") && none("access_time_node") && none("write_time_node")) return true;
  return (is_ticked(index, 0) && none("create_time_node")) || (is_ticked(index, 1) && none("write_time_node"));
}

// The export folder: the text of its box.
function get_backup_dir() {
  const box = element("out_put_edit");
  return box ? String(box.value) : "";
}

// The EXIF date text of a node, "YYYY:MM:DD hh:mm:ss"; "" for no value and the empty date.
function make_exif_timestring(node) {
  if (node == "" || node === null_time_node || node === null || typeof node !== "object") return "";
  const pad = (value, width) => String(value).padStart(width, "0");
  return pad(node.year, 4) + ":" + pad(node.month, 2) + ":" + pad(node.day, 2) + " " +
      pad(node.hour, 2) + ":" + pad(node.min, 2) + ":" + pad(node.sec, 2);
}

function join_path(folder, name) {
  return folder.endsWith("/") ? folder + name : folder + "/" + name;
}

function ticked_count(index) {
  let count = 0;
  for (const box of document.getElementsByName("time_object_" + index)) if (box.checked) ++count;
  return count;
}

function copy_mode_selected() {
  const radio = document.querySelector('input[name="mode_1"]:checked');
  return !!radio && radio.value !== "1";
}

// Writes the entry's three times. Where the file system refuses a creation time (50), the other
// two are still written with the creation time left as it is on disk; the entry then keeps 50 if
// its creation time was to change, so its row tells the user what did not happen.
function write_times(entry, index) {
  // change_file_time leaves a time that holds no value as it is and answers 0 for the rest.
  if (asked_time_without_value(entry, index)) return no_moment_code;
  const answer = native().change_file_time(entry);
  if (answer !== creation_refused_code) return answer;
  const on_disk = native().get_file_time(entry.file_path);
  if (!Array.isArray(on_disk)) return typeof on_disk === "number" ? on_disk : answer;
  const retry = native().change_file_time(Object.assign({}, entry, { create_time_node: on_disk[0] }));
  if (retry === creation_refused_code) return times_refused_code;
  if (retry !== 0) return retry;
  return is_ticked(index, 0) ? creation_refused_code : 0;
}

// A long list, or a long run over one, leaves much behind (every call's wire text): hand it back
// now rather than at the collector's leisure, once the caller's own frames hold none of it.
function give_back_memory_soon() {
  setTimeout(() => Window.this.collectGarbage(), 0);
}

// Result window: all written, none written, or the two counts.
function show_result(written, total) {
  if (written === 0) Window.this.modal({ url: "msg_error.htm" });
  else if (written === total) Window.this.modal({ url: "msg_ok.htm" });
  else Window.this.modal({ url: "msg_xy.htm", parameters: [written, total - written] });
}

// Handles one file entry; answers true when its times were written, false when not, and
// "stop" when the run must end (no room or no right in the export folder).
function apply_file_entry(entry, copy_mode) {
  const source_path = entry.file_path;
  try {
    if (copy_mode) {
      const copied = native().copy_file(entry);
      if (copied === 112 || copied === 5) {
        Window.this.modal({ url: "msg_info.htm", parameters: ["修改结果", copied === 112
            ? "导出目录磁盘空间不足，请清理磁盘空间后再进行修改！" : "权限不足！无法备份到导出目录"] });
        return "stop";
      }
      if (copied instanceof Error) {
        // The export folder cannot be made: no copy of any entry can be, so the run ends here.
        console.log("备份失败:" + copied.message);
        show_dialog("修改结果", "无法创建导出目录，请重新选择导出目录！");
        return "stop";
      }
      if (copied !== 0) {
        console.log("备份失败:" + String(copied));
        return false;
      }
      entry.file_path = join_path(get_backup_dir(), entry.file_name);
    }
    // The photo date first: writing it changes the file's last-write time.
    if (is_ticked(1, 2) && entry.exif_time_node !== null_time_node) {
      entry.Exif_code = native().set_exif_time(entry);
      if (entry.Exif_code === 0) entry.last_exif = entry.exif_time_node;
    } else {
      entry.Exif_code = 0;
    }
    entry.File_code = write_times(entry, 1);
    if (entry.File_code === creation_refused_code) entry.last_write = entry.write_time_node;
    if (entry.File_code !== 0) return false;
    entry.last_create = entry.create_time_node;
    entry.last_write = entry.write_time_node;
    // Counted only as the row says it: a photo date that was asked for and failed is no success.
    return file_row_state(entry)[0] === "修改成功";
  } finally {
    entry.file_path = source_path;
    refresh_state(entry, 1);
  }
}

// The page whose apply has been started and not yet ended (0 for none): the window takes no input
// while an apply runs, and a second press that arrives before its posted work starts is ignored.
var apply_running = 0;

// Runs an apply's work after the editing cover has been painted, in slices; the page counts as
// busy from now until the work has ended, whatever it throws.
function run_apply(index, work) {
  apply_running = index;
  show_loading(true, index, 2);
  run_long_work(async (slices) => {
    slices.on_pause = () => redraw_list(index);
    try {
      await work(slices);
    } finally {
      show_loading(false, index, 2);
      apply_running = 0;
    }
  });
}

// Tells the user which workbench input holds no moment; true when the apply may go on. The reset
// writes the loaded times and does not ask the workbench.
function workbench_ready_for_apply(index, from_reset) {
  const missing = from_reset ? "" : workbench_field_without_moment(index);
  if (missing === "") return true;
  show_dialog("提示", "工作台的“" + missing + "”不是有效的时间，请重新填写");
  return false;
}

function on_btn_ok_1_click(from_reset) {
  if (apply_running) return;
  take_in_pending_changes();
  if (ticked_count(1) === 0) {
    show_dialog("提示", "请先在工作台勾选需要修改的时间");
    return;
  }
  if (!workbench_ready_for_apply(1, from_reset === true)) return;
  if (copy_mode_selected() && get_backup_dir() === "") {
    show_dialog("修改结果", "导出目录为空，请先选择导出目录！");
    return;
  }
  run_apply(1, async (slices) => {
    const copy_mode = copy_mode_selected();
    let written = 0;
    for (const entry of files) {
      const result = apply_file_entry(entry, copy_mode);
      if (result === "stop") return;
      if (result === true) ++written;
      if (slices.due) await slices.pause();
    }
    redraw_list(1);
    show_loading(false, 1, 2);
    // The result window opens over rows that already show their results.
    await after_rows_painted(1);
    show_result(written, files.length);
    give_back_memory_soon();
  });
}

function on_btn_ok_2_click(from_reset) {
  if (apply_running) return;
  take_in_pending_changes();
  if (ticked_count(2) === 0) {
    show_dialog("提示", "请先在工作台勾选需要修改的时间");
    return;
  }
  if (!workbench_ready_for_apply(2, from_reset === true)) return;
  run_apply(2, async (slices) => {
    let written = 0;
    for (const entry of folders) {
      entry.File_code = write_times(entry, 2);
      if (entry.File_code === creation_refused_code) entry.last_write = entry.write_time_node;
      if (entry.File_code === 0) {
        ++written;
        entry.last_create = entry.create_time_node;
        entry.last_write = entry.write_time_node;
      }
      refresh_state(entry, 2);
      if (slices.due) await slices.pause();
    }
    redraw_list(2);
    await after_rows_painted(2);
    // Here the cover stays until the result window has been closed.
    show_result(written, folders.length);
    give_back_memory_soon();
  });
}

// Puts the loaded times back after a confirmation, then applies them.
function reset_list(index) {
  if (apply_running) return;
  take_in_pending_changes();
  const boxes = index === 1 ? ["set_create_time_1", "set_write_time_1", "set_meta_time_1"]
                            : ["set_create_time_2", "set_write_time_2"];
  if (!boxes.some((id) => element(id).checked)) {
    show_dialog("提示", "请先在工作台勾选需要重置的时间");
    return;
  }
  const question = index === 1 ? "确认要将列表中的时间修改为文件载入时的时间吗？"
                               : "确认要将列表中的时间修改为文件夹载入时的时间吗？";
  if (Window.this.modal({ url: "msg_buttom.htm", parameters: ["重置", question] }) !== true) return;
  for (const entry of list_of(index)) {
    entry.create_time_node = entry.cur_create;
    entry.write_time_node = entry.cur_write;
    if (index === 1) entry.exif_time_node = entry.cur_exif;
    if (is_locked_entry(entry, index)) continue;
    entry.File_code = -1;
    if (index === 1) entry.Exif_code = -1;
    refresh_state(entry, index);
  }
  redraw_list(index);
  if (index === 1) on_btn_ok_1_click(true);
  else on_btn_ok_2_click(true);
}

// A new export folder turns every row that may change back to pending.
function choose_export_folder() {
  const chosen = native().folder_dialog();
  if (typeof chosen !== "string" || chosen === "") return;
  element("out_put_edit").value = chosen;
  for (const entry of files) {
    if (is_locked_entry(entry, 1)) continue;
    entry.File_code = -1;
    entry.Exif_code = -1;
    refresh_state(entry, 1);
  }
  redraw_list(1);
}

function install_apply() {
  const desktop = typeof native().get_desktop_path === "function" ? native().get_desktop_path() : "";
  element("out_put_edit").value = typeof desktop === "string" ? desktop : "";
  element("btn_ok_1").addEventListener("click", () => on_btn_ok_1_click());
  element("btn_ok_2").addEventListener("click", () => on_btn_ok_2_click());
  element("btn_reset_1").addEventListener("click", () => reset_list(1));
  element("btn_reset_2").addEventListener("click", () => reset_list(2));
  for (const radio of document.getElementsByName("mode_1")) {
    radio.addEventListener("change", () => {
      if (radio.checked) element("show_out_put").classList.toggle("hide", radio.value === "1");
    });
  }
  element("btn_backup_selectfolder").addEventListener("click", choose_export_folder);
  element("btn_backup_openfolder").addEventListener("click", () => {
    native().open_folder_by_folderpath(get_backup_dir());
  });
}

// ---------------------------------------------------------------------------------------------
// Time cell editor

// The entry whose cell the editor changes, and which slot: 0 creation, 1 last write, 2 photo date
// of a file; 3 creation, 4 last write of a folder.
var edited_entry = null;
var e_index = -1;

const EDITOR_SLOTS = [
  ["create_time_node", "set_create_time_1"],
  ["write_time_node", "set_write_time_1"],
  ["exif_time_node", "set_meta_time_1"],
  ["create_time_node", "set_create_time_2"],
  ["write_time_node", "set_write_time_2"],
];

function hide_time_editor() {
  element("DateTime").classList.add("hide");
  edited_entry = null;
  e_index = -1;
}

// Opens the editor under a time cell whose time the workbench is set to change.
function show_time_editor(cell, entry, slot) {
  const [slot_name, box_id] = EDITOR_SLOTS[slot] || [];
  if (!slot_name) return;
  const node = entry[slot_name];
  if (node === null_time_node || !element(box_id).checked) return;
  const moment = node !== null && typeof node === "object" ? node : node_of_moment(new Date());
  element("g_date").value = String(moment.year).padStart(4, "0") + "-" + two_digits(moment.month) + "-" + two_digits(moment.day);
  element("g_time").value = two_digits(moment.hour) + ":" + two_digits(moment.min) + ":" + two_digits(moment.sec);
  edited_entry = entry;
  e_index = slot;
  const popup = element("DateTime");
  popup.classList.remove("hide");
  const box = cell.getBoundingClientRect();
  const left = box.left + box.width / 2 - popup.offsetWidth / 2;
  popup.style.left = Math.max(0, Math.min(left, window.innerWidth - popup.offsetWidth)) + "px";
  popup.style.top = box.bottom + "px";
}

function on_time_editor_change() {
  if (!edited_entry || e_index < 0) return;
  // A half-typed input holds no value yet; the slot keeps its node until it does.
  if (element("g_date").value === "" || element("g_time").value === "") return;
  edited_entry[EDITOR_SLOTS[e_index][0]] = make_time_node(element("g_date"), element("g_time"));
  redraw_list(1);
  redraw_list(2);
}

function install_time_editor() {
  // "input" as well as "change": a press outside closes the editor before the input's own
  // "change" would arrive.
  for (const id of ["g_date", "g_time"]) {
    element(id).addEventListener("change", on_time_editor_change);
    element(id).addEventListener("input", on_time_editor_change);
  }
  // Closes as popups do: a press outside it.
  document.addEventListener("mousedown", (event) => {
    const popup = element("DateTime");
    if (popup.classList.contains("hide")) return;
    if (event.target instanceof Node && popup.contains(event.target)) return;
    hide_time_editor();
  }, true);
}

document.addEventListener("DOMContentLoaded", () => {
  install_adding();
  install_workbench();
  install_apply();
  install_time_editor();
});
