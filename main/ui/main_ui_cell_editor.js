// The time cell editor: a date and a time input under a time cell, changing that one slot of one
// entry while the workbench is set to change it.

// The entry whose cell the editor changes, and which slot: 0 creation, 1 last write, 2 photo date
// of a file; 3 creation, 4 last write of a folder.
var edited_entry = null;
var e_index = -1;
// The node the edited slot held when the editor opened.
var node_before_edit = null;

// The slot, the workbench box that lets it change, and the column it is shown in.
const EDITOR_SLOTS = [
  ["create_time_node", "set_create_time_1", "创建时间"],
  ["write_time_node", "set_write_time_1", "修改时间"],
  ["exif_time_node", "set_meta_time_1", "拍摄时间"],
  ["create_time_node", "set_create_time_2", "创建时间"],
  ["write_time_node", "set_write_time_2", "修改时间"],
];

function hide_time_editor() {
  element("DateTime").classList.add("hide");
  edited_entry = null;
  e_index = -1;
  node_before_edit = null;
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
  node_before_edit = node;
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
  const [slot_name, , column] = EDITOR_SLOTS[e_index];
  if (!date_value_is_writable(element("g_date").value)) {
    // Refused as an invalid workbench time is: the slot gets back what it held before the editor
    // opened (typing took in the shorter years on the way), and the user is told.
    edited_entry[slot_name] = node_before_edit;
    hide_time_editor();
    redraw_list(1);
    redraw_list(2);
    show_dialog("提示", "列表中的“" + column + "”不是有效的时间，请重新填写");
    return;
  }
  edited_entry[slot_name] = make_time_node(element("g_date"), element("g_time"));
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

document.addEventListener("DOMContentLoaded", install_time_editor);
