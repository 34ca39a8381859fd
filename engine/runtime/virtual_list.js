// VirtualList: a table body that keeps row elements only for the entries in view (plus a margin
// on each side) and asks its owner class for rows as the user scrolls.
//
// A list class derives from VirtualList and answers:
//   itemAt(index)      the entry at an index
//   totalItems()       the number of entries
//   indexOf(item)      the index of an entry
//   renderItem(item, isCurrent, isSelected)  one row element (a <tr>) of fixed height
//   renderList(rows)   a table body element (<tbody>) holding the given rows
// and may answer
//   rowSignature(item) a text that changes whenever the item's row would be drawn differently;
//                      a row whose item and text are unchanged is kept instead of drawn again
// and is placed into a <table> with mount(table). The body element keeps its identity for the
// life of the list and carries componentUpdate(), so other scripts can redraw the list from the
// element alone. Rows are redrawn by componentUpdate(), never edited in place: long work redraws
// the list every few dozen milliseconds, and building rows (their pictures above all) costs far
// more than telling that a row is still right.
(function () {
  "use strict";

  const DEFAULT_ROW_HEIGHT = 38;
  const DEFAULT_OVERSCAN = 8;

  function scrollingAncestor(element) {
    for (let node = element.parentElement; node; node = node.parentElement) {
      const overflow = getComputedStyle(node).overflowY;
      if (overflow === "auto" || overflow === "scroll") return node;
    }
    return document.scrollingElement || document.documentElement;
  }

  function spacerRow(columns) {
    const row = document.createElement("tr");
    row.className = "vl-spacer";
    row.setAttribute("aria-hidden", "true");
    const cell = document.createElement("td");
    cell.colSpan = Math.max(1, columns);
    cell.style.cssText = "padding:0;border:0;margin:0;height:0;line-height:0;background:none";
    row.appendChild(cell);
    return row;
  }

  class VirtualList {
    constructor(props) {
      this.props = Object.assign({}, props);
      this.rowHeight = this.props.rowHeight || DEFAULT_ROW_HEIGHT;
      this.overscan = this.props.overscan ?? DEFAULT_OVERSCAN;
      this.body = null;       // the table body element, stable once mounted
      this.scroller = null;   // the element whose scrolling moves the rows
      this.table = null;
      this.windowStart = 0;   // index of the first entry that has a row element
      this.windowEnd = 0;     // one past the last
      this.drawnTotal = 0;    // the number of entries at the last drawing
      this.pendingFrame = 0;
      this.savedScrollTop = 0;
      this.drawnRows = new Map();  // entry index -> { item, signature, row } of the rows in the body
    }

    // The list classes override these five.
    itemAt(_index) { return undefined; }
    totalItems() { return 0; }
    indexOf(_item) { return -1; }
    renderItem(_item, _isCurrent, _isSelected) { return document.createElement("tr"); }
    rowSignature(_item) { return null; }
    renderList(rows) {
      const body = document.createElement("tbody");
      body.append(...rows);
      return body;
    }

    // Places the body into the table (after its head) and draws the first window of rows.
    mount(table) {
      this.table = table;
      const fresh = this.renderList([]);
      this.body = fresh;
      if (this.props.id && !fresh.id) fresh.id = this.props.id;
      fresh.classList.add("virtual-tbody");
      fresh.componentUpdate = (props) => this.componentUpdate(props);
      fresh.virtualList = this;
      table.appendChild(fresh);
      this.scroller = scrollingAncestor(table);
      this.scroller.addEventListener("scroll", () => {
        if (this.scroller.clientHeight > 0) this.savedScrollTop = this.scroller.scrollTop;
        this.scheduleDraw();
      }, { passive: true });
      this.scroller.addEventListener("wheel", (event) => this.onWheel(event), { passive: false });
      if (typeof ResizeObserver === "function") {
        // A hidden list loses its scroll position; it gets it back when it is shown again.
        new ResizeObserver(() => {
          if (this.scroller.clientHeight > 0 && this.scroller.scrollTop !== this.savedScrollTop) {
            this.scroller.scrollTop = this.savedScrollTop;
          }
          this.scheduleDraw();
        }).observe(this.scroller);
      }
      this.draw();
      return fresh;
    }

    // Redraws the rows of the window from the current entries.
    componentUpdate(props) {
      if (props) Object.assign(this.props, props);
      if (!this.body) return;
      this.reanchor();
      this.draw();
    }

    // Index of the first and one past the last entry that the viewport shows now.
    visibleRange(total = this.totalItems()) {
      if (!this.body || !this.scroller) return [0, 0];
      const scrollerBox = this.scroller.getBoundingClientRect();
      const bodyBox = this.body.getBoundingClientRect();
      const bodyTop = bodyBox.top - scrollerBox.top;          // where entry 0 starts, in view space
      const head = this.table && this.table.tHead ? this.table.tHead.offsetHeight : 0;
      const viewTop = Math.max(0, head - bodyTop);
      const viewBottom = this.scroller.clientHeight - bodyTop;
      const first = Math.max(0, Math.floor(viewTop / this.rowHeight));
      const last = Math.min(total, Math.ceil(Math.max(0, viewBottom) / this.rowHeight));
      return [Math.min(first, total), Math.max(last, Math.min(first, total))];
    }

    // After the number of entries changed: back to the start when the view showed the first entry,
    // to the end when its last shown entry lies at or beyond the new end, in place otherwise (the
    // space below the window is recomputed by the next drawing).
    reanchor() {
      const total = this.totalItems();
      if (total === this.drawnTotal) return;
      const [first, last] = this.visibleRange(this.drawnTotal);
      this.drawnTotal = total;
      if (first === 0) {
        this.scroller.scrollTop = 0;
      } else if (last >= total) {
        this.draw();
        this.scroller.scrollTop = this.scroller.scrollHeight;
      }
    }

    scheduleDraw() {
      if (this.pendingFrame) return;
      this.pendingFrame = requestAnimationFrame(() => {
        this.pendingFrame = 0;
        const [first, last] = this.visibleRange();
        if (first < this.windowStart || last > this.windowEnd ||
            this.totalItems() !== this.drawnTotal ||
            first - this.windowStart > 2 * this.overscan || this.windowEnd - last > 2 * this.overscan) {
          this.draw();
        }
      });
    }

    draw() {
      const total = this.totalItems();
      const columns = this.columnCount();
      const [first, last] = this.visibleRange();
      const start = Math.max(0, first - this.overscan);
      const end = Math.min(total, Math.max(last, first + 1) + this.overscan);
      const rows = [];
      const drawn = new Map();
      let allKept = start === this.windowStart && end === this.windowEnd && this.body.rows.length > 0;
      for (let index = start; index < end; ++index) {
        const item = this.itemAt(index);
        const signature = this.rowSignature(item);
        const before = this.drawnRows.get(index);
        let row;
        if (before && signature !== null && before.item === item && before.signature === signature) {
          row = before.row;
        } else {
          row = this.renderItem(item, false, false);
          allKept = false;
        }
        if (row) {
          rows.push(row);
          drawn.set(index, { item, signature, row });
        }
      }
      this.drawnRows = drawn;
      if (allKept) {
        // Every row is still right: only the space below can have changed (entries added).
        const below = this.body.lastChild.firstChild.style;
        const height = (total - end) * this.rowHeight + "px";
        if (below.height !== height) below.height = height;
      } else {
        const fresh = this.renderList(rows);
        const above = spacerRow(columns);
        above.firstChild.style.height = start * this.rowHeight + "px";
        const below = spacerRow(columns);
        below.firstChild.style.height = (total - end) * this.rowHeight + "px";
        this.body.replaceChildren(above, ...Array.from(fresh.childNodes), below);
      }
      this.windowStart = start;
      this.windowEnd = end;
      this.drawnTotal = total;
    }

    columnCount() {
      const head = this.table && this.table.tHead;
      if (!head || !head.rows.length) return 1;
      let count = 0;
      for (const cell of head.rows[0].cells) count += cell.colSpan || 1;
      return count;
    }

    // One notch of the wheel moves the list by one row, without animation.
    onWheel(event) {
      if (event.ctrlKey || Math.abs(event.deltaY) < Math.abs(event.deltaX) || event.deltaY === 0) return;
      event.preventDefault();
      const lines = event.deltaMode === 1 ? Math.max(1, Math.round(Math.abs(event.deltaY) / 3)) : 1;
      this.scroller.scrollTop += Math.sign(event.deltaY) * this.rowHeight * lines;
    }

    // Scrolls so that the entry at index is in view.
    scrollToIndex(index) {
      if (!this.scroller) return;
      const head = this.table && this.table.tHead ? this.table.tHead.offsetHeight : 0;
      this.scroller.scrollTop = Math.max(0, index * this.rowHeight - head);
      this.draw();
    }
  }

  globalThis.VirtualList = VirtualList;
})();
