// The main screen's entry records, the first of its page scripts: the lists `files` and
// `folders`, the one "no value" time node, a new entry's initial values, the codes a write may
// leave in an entry and the row status derived from them, and the few helpers every other page
// script uses (the window's native object, a list by its tab, an element by id, the short message
// window). The other scripts, loaded after this one in this order, own the rest:
//   main_ui_long_work.js    long work in slices, input and drops held meanwhile
//   main_ui_tables.js       the list views: drawing helpers, drop zones, sorting by a head cell
//   main_ui_adding.js       adding entries by picker and drop, clearing a list
//   main_ui_workbench.js    the workbench: modes, moments, recomputing a list
//   main_ui_apply.js        apply and reset, copies in the export folder, the result window
//   main_ui_cell_editor.js  the time cell editor
// The list bodies are the module main_ui_lists.js; the screen's start, menu and update check
// user/main.js. Scripts reach each other's globals by name.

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

// The Windows answer for a request the file system cannot carry out: here, a creation time on a
// file system that keeps none we can set. An entry whose File_code holds it after an apply had
// its other times written; only the creation time stayed as it was.
const creation_refused_code = 50;
// Written nothing at all although the creation time was left as it was (1, "incorrect function").
const times_refused_code = 1;
// A time asked for holds no value, as the times of an entry that could not be read ("invalid
// parameter", as the program answers a node that names no moment).
const no_moment_code = 87;

// The row status of an entry from its codes: [text, failed, tooltip of the prompt icon or null].
// Steering decisions ("无权修改") read it from here, so they hold for rows never drawn as well.
function file_row_state(entry) {
  const file = entry.File_code, exif = entry.Exif_code;
  const has_exif = entry.exif_time_node !== null_time_node;
  if (file === -1 && exif === -1) return ["待操作", false, null];
  // No copy, so nothing was written: the file itself stays as it was.
  if (entry.copy_failed === true) return ["备份失败", true, "文件未能复制到导出目录，未作修改"];
  if (file === 0 && (exif === 0 || !has_exif)) return ["修改成功", false, renamed_copy_tip(entry)];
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

// The tip of a row whose copy took another name than its file, as a copy of the same run had
// taken the name before it; null for every other row.
function renamed_copy_tip(entry) {
  const name = entry.copy_name;
  return typeof name === "string" && name !== entry.file_name ? "副本已另存为“" + name + "”" : null;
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

// ---------------------------------------------------------------------------------------------
// Helpers of every page script

function native() { return Window.this.frame; }
function list_of(index) { return index === 1 ? files : folders; }
function element(id) { return document.getElementById(id); }

// Shows a short message in the modal window "msg_info.htm"; returns once it has been closed.
function show_dialog(title, info) {
  Window.this.modal({ url: "msg_info.htm", parameters: [title, info] });
}
