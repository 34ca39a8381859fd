// Shared by the message windows: fills labels with the window's parameters as plain text and
// closes the window from its buttons.

// Sets the text of an element by id.
function set_label(id, text) {
  const label = document.getElementById(id);
  if (label) label.textContent = text === undefined || text === null ? "" : String(text);
}

// The window's parameters as an array (empty when it was opened without any).
function message_parameters() {
  const parameters = Window.this.parameters;
  return Array.isArray(parameters) ? parameters : [];
}

// The keyboard works the window at once: the default button "确认" has the focus when the window
// appears, Enter presses it wherever the focus is (a focused button takes Enter itself), and
// Escape does what the close box does.
function install_message_keys() {
  const default_button = document.getElementById("btn_ok");
  if (default_button) default_button.focus();
  document.addEventListener("keydown", (event) => {
    const press = (id) => {
      const button = document.getElementById(id);
      if (!button) return;
      event.preventDefault();
      button.click();
    };
    if (event.key === "Escape") press("btn_close");
    else if (event.key === "Enter" && !(event.target instanceof HTMLButtonElement)) press("btn_ok");
  });
}
document.addEventListener("DOMContentLoaded", install_message_keys);

// Closes the window with `value` when the element is clicked (no value when omitted).
function close_on_click(id, ...value) {
  const element = document.getElementById(id);
  if (element) element.addEventListener("click", () => Window.this.close(...value));
}
