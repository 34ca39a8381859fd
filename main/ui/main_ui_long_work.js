// Long work on the main screen (adding a batch, an apply): run after the window has painted what
// the handler changed, in slices that hand the page's event loop a turn, with the page busy until
// the work and its last message window have ended. Meanwhile input is held back, files dropped
// are kept and added afterwards, and workbench recomputations that came due run afterwards.

// Runs `work` after the window has painted what the handler changed (the loading picture or a
// cover): after the next frame, or after a short timer when no frame comes (a hidden window).
function post_after_paint(work, fallback_ms = 100) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, fallback_ms);
}

// Resolves once the window has painted what was changed before the call.
function after_paint() {
  return new Promise((resolve) => post_after_paint(resolve, 50));
}

// Resolves once the rows of list `index` drawn now have been painted, their pictures included,
// so that a message window opens over rows that show what they hold.
async function after_rows_painted(index) {
  const body = body_of(index);
  const pictures = body ? Array.from(body.querySelectorAll("img")) : [];
  await Promise.all(pictures.map((picture) => picture.decode().catch(() => {})));
  await after_paint();
}

// Long work (an add, an apply) hands the page's event loop a turn about every slice_ms, so that
// the window repaints its cover and the rows done so far. Entries are still handled one after
// the other in list order; only the pauses between them are new. (Tests shorten the slices.)
var slice_ms = 50;

class work_slices {
  constructor() {
    this.on_pause = null;  // runs before each pause, e.g. to redraw the rows done so far
    this.until = performance.now() + slice_ms;
  }
  get due() { return performance.now() >= this.until; }
  // A turn of the event loop is enough: the engine paints when a frame is due, before timers.
  async pause() {
    if (this.on_pause) this.on_pause();
    await new Promise((resume) => setTimeout(resume, 0));
    this.until = performance.now() + slice_ms;
  }
}

// True from the start of an add or an apply until its last message window has closed. The page
// is no longer blocked for that time, so it holds user input back itself: the window takes none
// while long work runs, as before, and files dropped meanwhile are added once it has ended.
var page_busy = false;
const held_drops = [];
const after_long_work = [];  // work that came due meanwhile (a workbench recomputation)

const HELD_INPUT = ["click", "dblclick", "auxclick", "keydown", "keypress", "keyup", "contextmenu", "input", "change"];

function hold_input_while_busy() {
  for (const type of HELD_INPUT) {
    window.addEventListener(type, (event) => {
      if (!page_busy) return;
      event.stopImmediatePropagation();
      event.preventDefault();
    }, true);
  }
  // A tab strip switches on the press itself, not on the click: held like a click. Other presses
  // pass, so that the caption still moves the window and a scroll bar still scrolls the list.
  window.addEventListener("mousedown", (event) => {
    if (!page_busy) return;
    if (!(event.target instanceof Element) || !event.target.closest("[data-tabs-root]")) return;
    event.stopImmediatePropagation();
    event.preventDefault();
  }, true);
  window.addEventListener("filedrop", (event) => {
    if (!page_busy) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    held_drops.push([event.target, event.detail]);
  }, true);
}

function release_held_drops() {
  while (!page_busy && held_drops.length > 0) {
    const [target, detail] = held_drops.shift();
    const at = target instanceof Element && target.isConnected ? target : document.body;
    at.dispatchEvent(new CustomEvent("filedrop", { bubbles: true, cancelable: true, detail: detail }));
  }
}

// Runs `work(slices)` (async) once the window has painted what the caller just changed, with the
// page busy until it has ended, whatever it throws.
function run_long_work(work) {
  page_busy = true;
  post_after_paint(async () => {
    try {
      await work(new work_slices());
    } finally {
      page_busy = false;
      while (!page_busy && after_long_work.length > 0) after_long_work.shift()();
      release_held_drops();
    }
  });
}
