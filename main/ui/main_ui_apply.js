// Apply and reset: writing the workbench's times (and photo dates) to the entries of a list, in
// place or to copies in the export folder, the rows' results and the result window, the reset to
// the loaded times, and the export folder's box and buttons.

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

// The names that the copies of one run have taken in the export folder. The first copy of a name
// replaces a file of that name, as a copy always has; a copy whose name the run has taken already
// gets the first "NAME (n).EXT" from n = 2 that neither the run nor the folder holds. Such a copy
// never replaces anything: it is made only where no file holds its name, and the next number is
// tried where one does (a file of the user's, or one that appeared while the copy was written).
// Names are compared regardless of letter case, as FAT and exFAT folders compare them.
class run_copy_names {
  constructor() { this.taken = new Set(); }

  // The names to try for a copy of `name`, in order: the name itself while the run has not taken
  // it, else the numbered names it has not taken.
  *candidates(name) {
    if (!this.taken.has(name.toLowerCase())) {
      yield name;
      return;
    }
    const dot = name.lastIndexOf(".");
    const stem = dot > 0 ? name.substring(0, dot) : name;
    const extension = dot > 0 ? name.substring(dot) : "";
    for (let n = 2; ; ++n) {
      const candidate = stem + " (" + n + ")" + extension;
      if (!this.taken.has(candidate.toLowerCase())) yield candidate;
    }
  }

  take(name) { this.taken.add(name.toLowerCase()); }
}

// copy_file's answer for a copy that was not made because a file holds its name.
const name_taken_code = 80;

// Copies the entry into the export folder under the first name the run can give it; answers
// [copy_file's answer, the name].
function copy_under_free_name(entry, copy_names) {
  const name = String(entry.file_name);
  for (const candidate of copy_names.candidates(name)) {
    if (candidate === name) return [native().copy_file(entry), name];
    const copied = native().copy_file(Object.assign({}, entry, { file_name: candidate, keep_existing: true }));
    if (copied !== name_taken_code) return [copied, candidate];
  }
}

// Handles one file entry; answers true when its times were written, false when not, and
// "stop" when the run must end (no room or no right in the export folder). `copy_names` is the
// run's run_copy_names in copy mode, null when the files are changed in place.
function apply_file_entry(entry, copy_names) {
  const source_path = entry.file_path;
  entry.copy_failed = false;
  entry.copy_name = null;
  try {
    if (copy_names) {
      const [copied, copy_name] = copy_under_free_name(entry, copy_names);
      // Only the export folder answers these: a source that cannot be read answers otherwise
      // and fails its own row below.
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
        // Counted as failed, so shown failed: the row says that no copy was made.
        entry.copy_failed = true;
        entry.File_code = typeof copied === "number" ? copied : times_refused_code;
        entry.Exif_code = -1;
        return false;
      }
      copy_names.take(copy_name);
      entry.copy_name = copy_name;
      entry.file_path = join_path(get_backup_dir(), copy_name);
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

// Tells the user which workbench input holds no moment, or that the stepping went beyond the
// years a time can be written in; true when the apply may go on. The reset writes the loaded
// times and does not ask the workbench.
function workbench_ready_for_apply(index, from_reset) {
  if (from_reset) return true;
  const missing = workbench_field_without_moment(index);
  if (missing !== "") {
    show_dialog("提示", "工作台的“" + missing + "”不是有效的时间，请重新填写");
    return false;
  }
  if (list_holds_time_beyond_writable_years(index)) {
    show_dialog("提示", "工作台的“时间增量”推算出的时间超出了有效范围，请重新填写");
    return false;
  }
  return true;
}

// The start of every apply and reset: none while an apply runs, and the workbench's changes still
// waiting out their pause taken in, so that the run writes what the workbench shows and no
// recomputation arriving later turns its rows back to pending. True when the run may go on.
function run_may_begin() {
  if (apply_running) return false;
  take_in_pending_changes();
  return true;
}

// The checks of an apply of list `index` before anything is written; true when it may go on,
// else a message has told the user why not.
function apply_may_begin(index, from_reset) {
  if (!run_may_begin()) return false;
  if (ticked_count(index) === 0) {
    show_dialog("提示", "请先在工作台勾选需要修改的时间");
    return false;
  }
  if (!workbench_ready_for_apply(index, from_reset)) return false;
  if (index === 1 && copy_mode_selected() && get_backup_dir() === "") {
    show_dialog("修改结果", "导出目录为空，请先选择导出目录！");
    return false;
  }
  return true;
}

// Handles one folder entry; answers true when its times were written.
function apply_folder_entry(entry) {
  entry.File_code = write_times(entry, 2);
  if (entry.File_code === creation_refused_code) entry.last_write = entry.write_time_node;
  if (entry.File_code === 0) {
    entry.last_create = entry.create_time_node;
    entry.last_write = entry.write_time_node;
  }
  refresh_state(entry, 2);
  return entry.File_code === 0;
}

// Makes the writes of a run durable at its end, one flush per volume, before any result shows
// them. Answers true when that held; otherwise no entry of the run may read as written, as what
// was written may not be on the disk: each that did takes the flush's error number instead.
function flush_run(handled, index) {
  const failed = Window.this.flushWrites();
  if (failed === 0) return true;
  for (const entry of handled) {
    if (entry.File_code !== 0) continue;
    entry.File_code = typeof failed === "number" ? failed : times_refused_code;
    refresh_state(entry, index);
  }
  return false;
}

// An apply's work: every entry of list `index` in list order through `apply_entry`, then the rows
// with their results and the result window opened over them. An entry answering "stop" ends the
// run at once, without a result window.
async function apply_list(index, apply_entry, slices) {
  const list = list_of(index);
  let written = 0;
  let handled = 0;
  for (const entry of list) {
    const result = apply_entry(entry);
    if (result === "stop") {
      flush_run(list.slice(0, handled), index);
      return;
    }
    ++handled;
    if (result === true) ++written;
    if (slices.due) await slices.pause();
  }
  if (!flush_run(list, index)) written = 0;
  redraw_list(index);
  // The file page's cover goes before the result window; the folder page's stays until it closes.
  if (index === 1) show_loading(false, 1, 2);
  await after_rows_painted(index);
  show_result(written, list.length);
  give_back_memory_soon();
}

function on_btn_ok_1_click(from_reset) {
  if (!apply_may_begin(1, from_reset === true)) return;
  run_apply(1, (slices) => {
    const copy_names = copy_mode_selected() ? new run_copy_names() : null;
    return apply_list(1, (entry) => apply_file_entry(entry, copy_names), slices);
  });
}

function on_btn_ok_2_click(from_reset) {
  if (!apply_may_begin(2, from_reset === true)) return;
  run_apply(2, (slices) => apply_list(2, apply_folder_entry, slices));
}

// Puts the loaded times back after a confirmation, then applies them.
function reset_list(index) {
  if (!run_may_begin()) return;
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

document.addEventListener("DOMContentLoaded", install_apply);
