// Tabs: a tab strip whose labels name their panels. Labels carry for="NAME", panels name="NAME";
// both live inside the tabs element (panels as its children or inside one box of it). Switching only hides and shows panels, so each panel keeps
// its content and state.
//
//   const tabs = Tabs.bind(element);   // once per tabs element; answers the same object again
//   tabs.select(label) / tabs.selectByName("second") / tabs.current
//
// Mouse: pressing a label makes it current. Keys: Ctrl+Tab / Ctrl+Shift+Tab for the next /
// previous label wherever the focus is (the tab set around it, else the page's first), and while
// the tabs element has the focus ArrowRight / ArrowLeft likewise, Home and End for the first and
// last. A "tabchange" event (detail: {name}) follows every switch.
(function () {
  "use strict";

  // With Shift held GDK makes Tab the key ISO_Left_Tab, which WebKit reports as "Unidentified";
  // the key's code and number still say Tab.
  function isTabKey(event) {
    return event.key === "Tab" || (event.key === "Unidentified" && (event.code === "Tab" || event.keyCode === 9));
  }

  class Tabs {
    static bind(element) {
      if (!element) return null;
      if (!element.tabsComponent) element.tabsComponent = new Tabs(element);
      return element.tabsComponent;
    }

    constructor(element) {
      this.element = element;
      this.current = null;
      element.setAttribute("data-tabs-root", "");
      if (!element.hasAttribute("tabindex")) element.tabIndex = 0;
      const labels = this.labels();
      const start = labels.find((label) => label.hasAttribute("selected")) || labels[0] || null;
      for (const panel of this.panels()) this.collapse(panel);
      if (start) this.select(start, false);
      element.addEventListener("mousedown", (event) => this.onMouseDown(event));
      element.addEventListener("keydown", (event) => this.onKeyDown(event));
    }

    labels() {
      return Array.from(this.element.querySelectorAll("label[for]")).filter((label) => this.owns(label));
    }

    // Panels are children (or grandchildren, inside a panel box) of the tabs element; named
    // controls deeper inside the panels are not panels.
    panels() {
      return Array.from(this.element.querySelectorAll(":scope > [name], :scope > * > [name]"))
        .filter((panel) => !panel.matches("label, input, select, textarea, button, img"));
    }

    // Nested tab sets keep their own labels and panels.
    owns(node) {
      const parent = node.parentElement && node.parentElement.closest("[data-tabs-root]");
      return !parent || parent === this.element;
    }

    panelFor(label) {
      const name = label.getAttribute("for");
      return this.panels().find((panel) => panel.getAttribute("name") === name) || null;
    }

    collapse(panel) {
      panel.classList.remove("expanded");
      panel.classList.add("collapsed");
    }

    expand(panel) {
      panel.classList.remove("collapsed");
      panel.classList.add("expanded");
    }

    select(label, notify = true) {
      if (!label || label === this.current) return false;
      const previous = this.current;
      if (previous) {
        previous.classList.remove("current");
        previous.removeAttribute("selected");
        previous.setAttribute("aria-selected", "false");
        const old = this.panelFor(previous);
        if (old) this.collapse(old);
      }
      this.current = label;
      label.classList.add("current");
      label.setAttribute("selected", "");
      label.setAttribute("aria-selected", "true");
      const panel = this.panelFor(label);
      if (panel) this.expand(panel);
      if (notify) {
        this.element.dispatchEvent(new CustomEvent("tabchange", {
          bubbles: true, detail: { name: label.getAttribute("for") },
        }));
      }
      return true;
    }

    selectByName(name) {
      return this.select(this.labels().find((label) => label.getAttribute("for") === name));
    }

    step(offset) {
      const labels = this.labels();
      if (!labels.length) return;
      const at = labels.indexOf(this.current);
      const next = at < 0 ? 0 : (at + offset + labels.length) % labels.length;
      this.select(labels[next]);
    }

    onMouseDown(event) {
      if (event.button !== 0) return;
      const label = event.target.closest("label[for]");
      if (!label || !this.element.contains(label) || !this.owns(label)) return;
      this.select(label);
    }

    onKeyDown(event) {
      if (event.target !== this.element && !this.labels().includes(event.target)) return;
      const labels = this.labels();
      let handled = true;
      if (event.key === "ArrowRight") this.step(1);
      else if (event.key === "ArrowLeft") this.step(-1);
      else if (event.key === "Home") this.select(labels[0]);
      else if (event.key === "End") this.select(labels[labels.length - 1]);
      else handled = false;
      if (handled) event.preventDefault();
    }
  }

  // The page has the keyboard from the start, before anything in it has the focus, and a caption
  // button or a field may hold it: Ctrl+Tab switches tabs from there too. Not under an in-page
  // dialog, which owns the keys while it is shown.
  document.addEventListener("keydown", (event) => {
    if (!isTabKey(event) || !event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
    const focus = event.target instanceof Element ? event.target : null;
    if (focus && focus.closest("dialog")) return;
    const root = (focus && focus.closest("[data-tabs-root]")) || document.querySelector("[data-tabs-root]");
    if (!root || !root.tabsComponent) return;
    root.tabsComponent.step(event.shiftKey ? -1 : 1);
    event.preventDefault();
  });

  globalThis.Tabs = Tabs;
})();
