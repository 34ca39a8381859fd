// The workbench of both tabs: its three modes (one moment, random moments in a range, stepped
// moments), the moments of its inputs, giving them to the entries of a list, the column boxes,
// and changes held back for a pause (taken in at once by an apply or a reset).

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

function step_base(index) { return advance_base(steps_of(index)); }

// The page's six steps as they stand, each with the change it makes, in the order they apply.
function steps_of(index) {
  return STEP_FIELDS.map(([field, limit, add]) => [step_of(index, field, limit), add]);
}

function advance_base(steps) {
  const next = new Date(date_base.getTime());
  for (const [step, add] of steps) {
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

// Whether a date input's value has the form of a date that can be written: a date input also
// takes years of five and more digits, which neither the file times the writes accept nor a
// photo date (four digits) can hold.
function date_value_is_writable(text) {
  return /^\d{4}-\d{2}-\d{2}$/.test(String(text));
}

// The years a moment of the workbench may hold: those a date input can name and a photo date
// can hold (four digits, from year 1).
function is_writable_year(year) {
  return Number.isInteger(year) && year >= 1 && year <= 9999;
}

// Whether the stepping has carried a time that list `index` is set to write (a ticked box) out of
// the writable years for any entry. The inputs cannot tell: each holds a valid moment and step,
// and only their sum, after as many steps as the list has entries, leaves the years.
function list_holds_time_beyond_writable_years(index) {
  const [create, write, photo] = ticked_boxes(index);
  const beyond = (node) => node !== null && typeof node === "object" && node !== null_time_node &&
      !is_writable_year(node.year);
  return list_of(index).some((entry) => (create && beyond(entry.create_time_node)) ||
      (write && beyond(entry.write_time_node)) || (index === 1 && photo && beyond(entry.exif_time_node)));
}

// Whether a date input and a time input together name a moment: an emptied or half-typed input
// holds no value, and its node would read as year 0, month 0, day 0.
function inputs_hold_moment(date_edit, time_edit) {
  if (!date_value_is_writable(date_edit.value)) return false;
  if (!/^\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(String(time_edit.value))) return false;
  const [year, month, day] = String(date_edit.value).split("-").map((part) => parseInt(part, 10));
  const moment = moment_of_inputs(date_edit, time_edit);
  return !Number.isNaN(moment.getTime()) && is_writable_year(year) && moment.getFullYear() === year &&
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

// The check boxes of a page: creation, write, photo date (the folder page has no third).
function ticked_boxes(index) {
  const boxes = document.getElementsByName("time_object_" + index);
  return [0, 1, 2].map((position) => !!boxes[position] && boxes[position].checked);
}

// Gives the node to the entry's ticked fields and makes the entry pending again; an entry that
// may not be changed ("无权修改") is left alone.
function set_time_node_to_item(item, time_node, index) {
  give_node(item, time_node, index, ticked_boxes(index), selected_mode(index) === 2 ? range_end(index) : null);
}

// set_time_node_to_item with the boxes read already; `draw_write_until`, the range's end in mode 2
// (else null), draws the write time after the node when both the creation and the write box are
// ticked.
function give_node(item, time_node, index, [create, write, photo], draw_write_until) {
  if (is_locked_entry(item, index)) return;
  item.File_code = -1;
  if (index === 1) item.Exif_code = -1;
  item.cur_state = "待操作";
  if (create) item.create_time_node = time_node;
  if (draw_write_until && create && write) {
    item.write_time_node = node_of_moment(getRandomDate(moment_of_node(time_node), draw_write_until));
  } else if (write) {
    item.write_time_node = time_node;
  }
  if (index === 1 && item.cur_exif !== null_time_node && photo) item.exif_time_node = time_node;
}

// The workbench of a page read once, for many entries given their nodes one after the other with
// no turn of the event loop between them (a slice of an add), so that the page's inputs cannot
// change meanwhile. next_node() answers what get_time_node would for each entry in turn (mode 1
// one node for all, mode 2 a draw each, mode 3 a step each), give(item, node) does what
// set_time_node_to_item does. null while an input of the mode holds no moment.
function workbench_choice(index) {
  if (workbench_field_without_moment(index) !== "") return null;
  const mode = selected_mode(index);
  const boxes = ticked_boxes(index);
  let next_node;
  let draw_write_until = null;
  if (mode === 2) {
    const start = moment_of_inputs(element("date_edit_begin_" + index), element("time_edit_begin_" + index));
    const end = range_end(index);
    draw_write_until = end;
    next_node = () => node_of_moment(getRandomDate(start, end));
  } else if (mode === 3) {
    const steps = steps_of(index);
    next_node = () => node_of_moment(advance_base(steps));
  } else {
    const node = make_time_node(element("date_edit_" + index), element("time_edit_" + index));
    next_node = () => node;
  }
  return {
    next_node,
    give: (item, node) => give_node(item, node, index, boxes, draw_write_until),
  };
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

document.addEventListener("DOMContentLoaded", install_workbench);
