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

// Closes the window with `value` when the element is clicked (no value when omitted).
function close_on_click(id, ...value) {
  const element = document.getElementById(id);
  if (element) element.addEventListener("click", () => Window.this.close(...value));
}
