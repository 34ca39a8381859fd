// In-page dialogs laid over the page: `lightbox` answers the "data-key" of the footer button that
// closed it, `lightboxAsync` answers at once with a handle and reports through callbacks.
//
// A dialog is given as an element literal: a <dialog> element, or the array form
// [tag, attributes, children] that make_element also builds. Texts inside a literal always become
// text nodes, never markup. While a dialog is open the rest of the page takes no input (the
// dialog is shown modally); the page's script and timers go on running.

const STYLE_SET = "dialog";

// Builds an element from a tag, an attribute map and children (elements, literals, texts, numbers,
// arrays of them). Attributes with the value null, undefined or false are left out.
export function make_element(tag, attributes, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined || value === false) continue;
    element.setAttribute(name, value === true ? "" : String(value));
  }
  append_children(element, children);
  return element;
}

function append_children(element, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (child instanceof Node) element.appendChild(child);
    else if (Array.isArray(child) && typeof child[0] === "string") element.appendChild(from_literal(child));
    else if (Array.isArray(child)) append_children(element, child);
    else element.appendChild(document.createTextNode(String(child)));
  }
}

function from_literal(literal) {
  if (literal instanceof Element) return literal;
  if (Array.isArray(literal) && typeof literal[0] === "string") {
    const [tag, attributes, children] = literal;
    return make_element(tag, attributes, ...(Array.isArray(children) ? children : [children]));
  }
  throw new TypeError("a dialog literal is a <dialog> element or [tag, attributes, children]");
}

function count_open_dialogs() {
  return document.querySelectorAll("body > dialog").length;
}

// Shows a built dialog: appended as the body's last child, modal, then marked shown.
function open_dialog(dialog) {
  if (!dialog.hasAttribute("styleset")) dialog.setAttribute("styleset", STYLE_SET);
  const focus_before = document.activeElement;
  document.body.appendChild(dialog);
  // Escape is the dialog's own business, never the browser's way of closing it.
  dialog.addEventListener("cancel", (event) => event.preventDefault());
  dialog.addEventListener("keydown", (event) => {
    if (event.key === "Escape") event.preventDefault();
  });
  dialog.setAttribute("expanded", "");
  document.body.classList.add("dialog-shown");
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
  dialog.tabIndex = -1;
  dialog.focus();
  setTimeout(() => dialog.classList.add("shown"), 0);
  return focus_before;
}

function close_dialog(dialog, focus_before) {
  dialog.removeAttribute("expanded");
  dialog.setAttribute("collapsed", "");
  if (dialog.open && typeof dialog.close === "function") dialog.close();
  dialog.remove();
  if (count_open_dialogs() === 0) document.body.classList.remove("dialog-shown");
  if (focus_before && typeof focus_before.focus === "function" && focus_before.isConnected) focus_before.focus();
}

// Opens a dialog and answers a promise of the "data-key" of the footer element of class
// "lb-button" (and not "button-disable") that closed it. A script engine in a web view cannot
// hold the caller inside a nested loop, so the waiting is the caller's `await`.
export function lightbox(literal) {
  const dialog = from_literal(literal);
  return new Promise((resolve) => {
    const focus_before = open_dialog(dialog);
    const finish = (answer) => {
      Window.this.off("statechange", on_state);
      close_dialog(dialog, focus_before);
      resolve(answer);
    };
    // A window hidden before any button was pressed answers null.
    const on_state = () => {
      if (Window.this.state === Window.WINDOW_HIDDEN) finish(null);
    };
    Window.this.on("statechange", on_state);
    dialog.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target.closest(".lb-button") : null;
      if (!target || !dialog.contains(target) || target.classList.contains("button-disable")) return;
      if (!target.closest("footer") || !dialog.contains(target.closest("footer"))) return;
      finish(target.getAttribute("data-key"));
    });
  });
}

// The footer's command element for a key command ("cancel", "ok"), in the order of precedence.
function command_element(dialog, command) {
  const footers = Array.from(dialog.querySelectorAll("footer"));
  for (const footer of footers) {
    for (const child of footer.children) {
      if (child.tagName === "BUTTON" && child.id === command) return child;
    }
  }
  for (const footer of footers) {
    for (const child of footer.children) {
      if (child.classList.contains("button") && child.id === command) return child;
    }
  }
  for (const element of dialog.querySelectorAll(".dlg_btn")) {
    if (element.id === command) return element;
  }
  return null;
}

// Opens a dialog and answers at once a handle: close() closes it with an undefined answer;
// onclose (write-only) is called with the answer when it closes: the clicked footer button or
// "dlg_btn" element, or undefined; oncommand (write-only) is called with every clicked "com_btn".
export function lightboxAsync(literal) {
  const dialog = from_literal(literal);
  let on_close = null;
  let on_command = null;
  let closed = false;
  let focus_before = null;

  function finish(answer) {
    if (closed) return;
    closed = true;
    close_dialog(dialog, focus_before);
    if (typeof on_close === "function") on_close(answer);
  }

  function is_answer_element(element) {
    const footer = element.closest("footer");
    const in_footer = footer && dialog.contains(footer);
    return (in_footer && (element.tagName === "BUTTON" || element.classList.contains("button"))) ||
        element.classList.contains("dlg_btn");
  }

  dialog.addEventListener("click", (event) => {
    if (!(event.target instanceof Element)) return;
    const command = event.target.closest(".com_btn");
    if (command && dialog.contains(command)) {
      if (typeof on_command === "function") on_command(command);
      return;
    }
    for (let element = event.target; element && element !== dialog; element = element.parentElement) {
      if (is_answer_element(element)) {
        finish(element);
        return;
      }
    }
  });

  dialog.addEventListener("keydown", (event) => {
    const command = event.key === "Escape" ? "cancel" : event.key === "Enter" ? "ok" : null;
    if (!command) return;
    const element = command_element(dialog, command);
    if (!element) return;
    event.preventDefault();
    element.click();
  });

  focus_before = open_dialog(dialog);

  return {
    close() { finish(undefined); },
    set onclose(fn) { on_close = fn; },
    set oncommand(fn) { on_command = fn; },
  };
}
