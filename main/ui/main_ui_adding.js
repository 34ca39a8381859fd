// Adding entries to a list (by its picker or by a drop) and clearing it: the duplicate test, an
// entry's loaded times, dropped addresses turned into paths, the loading picture and covers, and
// one batch as long work with its message about skipped duplicates.

// The number of paths skipped as duplicates in the current batch.
var file_again_count = 0;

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

// The workbench's choice for the entries of one slice of a batch, read at the first entry that
// needs it and again after each pause (input is held back while the batch runs, but a pause is
// where the page could change).
class slice_choice {
  constructor(index) {
    this.index = index;
    this.read = undefined;
  }
  get() {
    if (this.read === undefined) this.read = workbench_choice(this.index);
    return this.read;
  }
  forget() { this.read = undefined; }
}

async function next_slice(slices, choice) {
  await slices.pause();
  choice.forget();
}

// Reads the entry's times and gives it the workbench's current choice (that of `choice`, a
// slice_choice, when given); an unreadable path keeps no-value slots and the error number.
function add_single_entry(path, index, choice) {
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
    const workbench = choice ? choice.get() : workbench_choice(index);
    if (workbench) workbench.give(entry, workbench.next_node());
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
  run_batch(index, pos, "picker", async (slices) => {
    const choice = new slice_choice(index);
    for (const path of answer) {
      add_single_entry(String(path), index, choice);
      if (slices.due) await next_slice(slices, choice);
    }
  });
}

// The paths a drop adds to a tab: on the file tab every file beneath a dropped folder and every
// dropped file; on the folder tab the dropped folders themselves.
async function add_dropped(index, addresses, slices) {
  const choice = new slice_choice(index);
  for (const address of addresses) {
    const path = url_2_path(address);
    const kind = native().is_dir(path);
    if (index === 1) {
      if (kind === 1) {
        // The folder's listing (get_files_from_folder's answer) comes in pieces, each listed
        // in a few milliseconds, so a large tree is listed between paints as it is added.
        for (const found of Window.this.answerInPieces("get_files_from_folder", path)) {
          for (const file of found) {
            add_single_entry(String(file), 1, choice);
            if (slices.due) await next_slice(slices, choice);
          }
        }
      } else if (kind === 0) {
        add_single_entry(path, 1, choice);
      }
    } else if (kind === 1) {
      add_single_entry(path, 2, choice);
    }
    if (slices.due) await next_slice(slices, choice);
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

document.addEventListener("DOMContentLoaded", install_adding);
