// The bodies of the two list tables: rows drawn on demand by the virtual list, names shown
// readably, the status text derived while drawing, the row buttons and moving a row by two clicks
// on name cells.
import { VirtualList } from "./virtual-select.js";

const NAME_TIP = "如需调整列表文件顺序，可单击选中文件插入对应文件位置";

// The name of an entry as the user reads it. Host names are bytes: a name that is not UTF-8
// reaches the page with each byte outside UTF-8 as a lone surrogate U+DC80-U+DCFF. Such a name is
// shown as GB18030 when all its bytes are valid there (archives from Chinese Windows machines),
// else with U+FFFD for each such byte. For display only: the entry keeps its text, so its bytes.
const ESCAPED_BYTE = /[\uDC80-\uDCFF]/u;
const ESCAPED_BYTES = /[\uDC80-\uDCFF]/gu;
let gb18030_decoder = null;

function host_bytes_of(name) {
  const utf8 = new TextEncoder();
  const bytes = [];
  for (const part of name.split(/([\uDC80-\uDCFF])/u)) {
    if (part.length === 1 && ESCAPED_BYTE.test(part)) bytes.push(part.charCodeAt(0) - 0xDC00);
    else bytes.push(...utf8.encode(part));
  }
  return new Uint8Array(bytes);
}

// Whether GB18030 holds a single byte 0x80 among `bytes`, a byte that it rejects but that the
// page's decoder, following the web's rule, reads as "€".
function has_lone_0x80(bytes) {
  for (let at = 0; at < bytes.length;) {
    const byte = bytes[at];
    if (byte === 0x80) return true;
    if (byte < 0x80 || byte === 0xFF) at += 1;
    else at += bytes[at + 1] >= 0x30 && bytes[at + 1] <= 0x39 ? 4 : 2;  // four bytes or two
  }
  return false;
}

function readable_name(text) {
  const name = String(text);
  if (!ESCAPED_BYTE.test(name)) return name;
  const bytes = host_bytes_of(name);
  if (!has_lone_0x80(bytes)) {
    try {
      gb18030_decoder ??= new TextDecoder("gb18030", { fatal: true });
      return gb18030_decoder.decode(bytes);
    } catch (e) {
      // Not GB18030 either.
    }
  }
  return name.replace(ESCAPED_BYTES, "\uFFFD");
}

// Head cells by table: title, id (none for the operations column) and starting width. The name
// column takes the width the others leave (at least its own); the status and operations columns
// start wide enough for their texts and two 32 px boxes.
const COLUMNS = {
  1: [
    ["文件名", "file_name_head_1", 0],
    ["创建时间", "create_time_head_1", 172],
    ["修改时间", "write_time_head_1", 172],
    ["拍摄时间", "exif_time_head_1", 172],
    ["状态", "state_head_1", 100],
    ["操作", null, 84],
  ],
  2: [
    ["文件夹名", "file_name_head_2", 0],
    ["创建时间", "create_time_head_2", 172],
    ["修改时间", "write_time_head_2", 172],
    ["状态", "state_head_2", 100],
    ["操作", null, 84],
  ],
};
const NAME_COLUMN_MIN_WIDTH = 100;
const MIN_COLUMN_WIDTH = 40;

function cell(class_name, ...content) {
  const td = document.createElement("td");
  if (class_name) td.className = class_name;
  td.append(...content);
  return td;
}

function picture(src, class_name, tip) {
  const img = document.createElement("img");
  img.src = src;
  img.alt = "";
  img.draggable = false;
  if (class_name) img.className = class_name;
  if (tip) img.title = tip;
  return img;
}

// Row states come from the page script (file_row_state, folder_row_state), which the workbench
// and the apply consult as well.

// One list body over `files` (index 1) or `folders` (index 2).
class List_select extends VirtualList {
  constructor(index) {
    super({ id: "vselect_" + index, rowHeight: 38 });
    this.index = index;
  }

  get entries() { return this.index === 1 ? files : folders; }
  get pick() { return this.index === 1 ? fs_index : fls_index; }
  set pick(key) {
    if (this.index === 1) fs_index = key;
    else fls_index = key;
  }

  itemAt(index) { return this.entries[index]; }
  totalItems() { return this.entries.length; }
  indexOf(entry) { return this.entries.indexOf(entry); }

  renderList(rows) {
    const body = document.createElement("tbody");
    body.id = "vselect_" + this.index;
    body.append(...rows);
    return body;
  }

  draw() {
    if (this.table) this.table.classList.toggle("picking", this.pick !== -1);
    super.draw();
  }

  // Everything a row shows of its entry. Like drawing the status cell, it keeps the entry's
  // `cur_state` (the status column sorts by it) in step with the status shown.
  rowSignature(entry) {
    const [text, failed, tip] = this.row_state(entry);
    entry.cur_state = text;
    const date = (node) => (node === null_time_node ? "\\" : make_readable_date_string(node));
    const photo = this.index === 1 && entry.cur_exif !== null_time_node;
    return [entry.key, this.pick === entry.key, entry.file_name, date(entry.create_time_node),
      date(entry.write_time_node), photo ? date(entry.exif_time_node) : "-", text, failed, tip || ""].join("\u0001");
  }

  redraw() { this.componentUpdate(); }

  name_cell(entry) {
    const name = readable_name(entry.file_name);
    const td = cell("name_cell", name);
    // The cell may show only the start of the name; its tip shows it whole, over how to move rows.
    td.title = name + "\n" + NAME_TIP;
    td.dataset.key = entry.key;
    if (this.pick !== -1 && this.pick === entry.key) {
      td.classList.add("picked");
      td.append(picture("icon/move.png", "move_icon"));
    }
    td.addEventListener("click", () => this.on_name_click(entry.key));
    return td;
  }

  time_cell(entry, slot_name, slot) {
    const td = cell("time_cell", make_readable_date_string(entry[slot_name]));
    td.entry = entry;
    td.addEventListener("click", () => this.on_time_cell_click(td, entry, slot));
    return td;
  }

  state_cell(entry, state) {
    const [text, failed, tip] = state;
    entry.cur_state = text;
    const label = document.createElement("span");
    label.textContent = text;
    if (failed) label.className = "state_fail";
    const td = cell("state_cell", label);
    if (tip) td.append(picture("icon/prompt.png", "state_prompt", tip));
    return td;
  }

  ops_cell(entry, folder_tip) {
    const open = document.createElement("div");
    open.className = "op_box op_folder";
    open.title = folder_tip;
    open.append(picture("icon/folder.png"));
    open.entry = entry;
    open.addEventListener("click", () => this.on_open_folder(entry));
    const remove = document.createElement("div");
    remove.className = "op_box op_delete";
    remove.title = "从列表中移除";
    remove.append(picture("icon/delete.png"));
    remove.entry = entry;
    remove.addEventListener("click", () => this.on_remove(entry));
    const box = document.createElement("div");
    box.className = "ops";
    box.append(open, remove);
    return cell("ops_cell", box);
  }

  // The time cell editor opens from a click on a time cell; slots 0 creation, 1 last write,
  // 2 photo date of a file, 3 creation and 4 last write of a folder.
  on_time_cell_click(td, entry, slot) {
    if (typeof globalThis.show_time_editor === "function") globalThis.show_time_editor(td, entry, slot);
  }

  on_open_folder(entry) {
    Window.this.frame.open_folder_by_filepath(entry.file_path);
  }

  // Takes the entry out of its list, renumbers, redraws and updates the count; an emptied list
  // shows the tab's empty area.
  on_remove(entry) {
    const list = this.entries;
    if (list[entry.key] !== entry) return;  // the row is stale: its entry has left the list
    list.splice(entry.key, 1);
    refreash_key(this.index);
    this.redraw();
    const label = document.getElementById(this.index === 1 ? "lab_file_count" : "lab_folder_count");
    if (label) label.textContent = (this.index === 1 ? "文件数:" : "文件夹数:") + list.length;
    if (list.length === 0) show_table(false, this.index);
  }

  // Two clicks move a row: the first picks it, a click on another row puts the picked entry just
  // before that row, a second click on the picked row drops the pick.
  on_name_click(key) {
    const list = this.entries;
    const pick = this.pick;
    if (pick === -1) {
      this.pick = key;
    } else if (pick === key) {
      this.pick = -1;
    } else if (pick < 0 || pick >= list.length || key >= list.length) {
      this.pick = -1;  // the list has shrunk since the pick: nothing to move
    } else {
      const target = list[key];
      const [moved] = list.splice(pick, 1);
      list.splice(list.indexOf(target), 0, moved);
      refreash_key(this.index);
      this.pick = moved.key;
      setTimeout(() => {
        this.pick = -1;
        this.redraw();
      }, 80);
    }
    this.redraw();
  }
}

class Files_select extends List_select {
  constructor() { super(1); }

  row_state(entry) { return file_row_state(entry); }

  renderItem(entry) {
    const row = document.createElement("tr");
    const photo = entry.cur_exif !== null_time_node
      ? this.time_cell(entry, "exif_time_node", 2)
      : cell("", make_readable_date_string(null_time_node));
    row.append(
      this.name_cell(entry),
      this.time_cell(entry, "create_time_node", 0),
      this.time_cell(entry, "write_time_node", 1),
      photo,
      this.state_cell(entry, this.row_state(entry)),
      this.ops_cell(entry, "打开文件所在目录"));
    return row;
  }
}

class Folders_select extends List_select {
  constructor() { super(2); }

  row_state(entry) { return folder_row_state(entry); }

  renderItem(entry) {
    const row = document.createElement("tr");
    row.append(
      this.name_cell(entry),
      this.time_cell(entry, "create_time_node", 3),
      this.time_cell(entry, "write_time_node", 4),
      this.state_cell(entry, this.row_state(entry)),
      this.ops_cell(entry, "打开文件夹所在目录"));
    return row;
  }
}

// The table head: sortable cells with their arrows (only the name column's shown at start) and
// borders that resize the columns.
function build_head(table, index) {
  const columns = COLUMNS[index];
  const group = document.createElement("colgroup");
  const row = document.createElement("tr");
  columns.forEach(([title, id, width], position) => {
    const col = document.createElement("col");
    if (width) col.style.width = width + "px";
    group.append(col);
    const th = document.createElement("th");
    const label = document.createElement("span");
    label.textContent = title;
    th.append(label);
    // How to move a row is told once, on the name column's head.
    if (position === 0) th.title = NAME_TIP;
    if (id) {
      th.id = id;
      th.setAttribute("data-sort", "asce");
      const arrow = picture("icon/asce.png", "sort_tips" + (position === 0 ? "" : " hide"));
      arrow.setAttribute("name", "sort_tips_" + index);
      th.append(arrow);
    }
    if (position < columns.length - 1) {
      const grip = document.createElement("div");
      grip.className = "col_resizer";
      grip.addEventListener("mousedown", (event) => start_column_resize(event, table, position));
      th.append(grip);
    }
    row.append(th);
  });
  const head = document.createElement("thead");
  head.append(row);
  table.replaceChildren(group, head);
  table.style.minWidth = columns.reduce((sum, column) => sum + column[2], NAME_COLUMN_MIN_WIDTH) + "px";
}

// Dragging the border right of a head cell changes that column's width; the others keep the
// widths they show, and the table scrolls sideways when it grows wider than its area.
function start_column_resize(event, table, position) {
  if (event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  const cols = Array.from(table.querySelectorAll("colgroup > col"));
  const heads = Array.from(table.tHead.rows[0].cells);
  const widths = heads.map((th) => th.getBoundingClientRect().width);
  const start_x = event.clientX;
  const start_width = widths[position];
  const apply = () => {
    cols.forEach((col, i) => { col.style.width = widths[i] + "px"; });
    table.style.width = widths.reduce((sum, w) => sum + w, 0) + "px";
    table.style.minWidth = "0";
  };
  apply();
  const move = (e) => {
    widths[position] = Math.max(MIN_COLUMN_WIDTH, start_width + e.clientX - start_x);
    apply();
  };
  const up = () => {
    table.resizedAt = Date.now();  // the click that ends a drag is no sorting click
    document.removeEventListener("mousemove", move, true);
    document.removeEventListener("mouseup", up, true);
  };
  document.addEventListener("mousemove", move, true);
  document.addEventListener("mouseup", up, true);
}

Tabs.bind(document.getElementById("tabs"));
build_head(document.getElementById("table_1"), 1);
build_head(document.getElementById("table_2"), 2);
new Files_select().mount(document.getElementById("table_1"));
new Folders_select().mount(document.getElementById("table_2"));
