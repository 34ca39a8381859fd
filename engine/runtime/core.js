// Page runtime: Window.this (frame methods, caption, state, close, modal, parameters, events),
// env.launch, URL.toPath, window attributes, dropped files. Loaded into every page of our windows
// before the page's own scripts; globalThis.__ltq_config is set just before by the window.
(function () {
  "use strict";
  if (globalThis.__ltq_bridge) return;
  const config = globalThis.__ltq_config || { methods: [], debug: false };
  const MARKER = "\u0001ltq-bridge";
  const nativePrompt = window.prompt.bind(window);

  // --- wire form shared with native code -------------------------------------------------------
  const functions = new Map();
  let nextFunctionId = 1;

  function keepFunction(fn) {
    const id = nextFunctionId++;
    functions.set(id, fn);
    return id;
  }

  // Keys, messages and the like: a lone half of a surrogate pair travels as U+FFFD.
  function wellFormed(text) {
    return text.isWellFormed() ? text : text.toWellFormed();
  }

  // String values keep their lone surrogate halves (a file name byte that is not UTF-8 is one):
  // JSON would carry a half as an escape the native side cannot read, so such a string travels
  // as {$text: [...]}, its runs of well-formed text with each half between them as a number.
  function textToWire(text) {
    if (text.isWellFormed()) return text;
    const pieces = [];
    let run = 0;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit < 0xd800 || unit > 0xdfff) continue;
      if (unit <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          i++;
          continue;
        }
      }
      if (i > run) pieces.push(text.slice(run, i));
      pieces.push(unit);
      run = i + 1;
    }
    if (run < text.length) pieces.push(text.slice(run));
    return { $text: pieces };
  }

  function textFromWire(pieces) {
    return pieces.map((p) => (typeof p === "number" ? String.fromCharCode(p) : String(p))).join("");
  }

  // A real key that begins with "$" travels with one more "$", so that it never reads as a tag.
  function wireKey(key) {
    return key.charCodeAt(0) === 36 ? "$" + wellFormed(key) : wellFormed(key);
  }

  function keyFromWire(key) {
    return key.charCodeAt(0) === 36 && key.charCodeAt(1) === 36 ? key.slice(1) : key;
  }

  // Sets a member as an own property, "__proto__" included (plain assignment would change the
  // object's prototype instead).
  function setMember(object, key, value) {
    if (key === "__proto__") {
      Object.defineProperty(object, key, { value: value, enumerable: true, writable: true, configurable: true });
    } else {
      object[key] = value;
    }
  }

  function toWire(v, depth) {
    if (depth > 64) throw new TypeError("value nested too deeply (cyclic?)");
    if (v === undefined) return { $undefined: 1 };
    if (v === null) return null;
    switch (typeof v) {
      case "boolean":
        return v;
      case "string":
        return textToWire(v);
      case "number":
        return Number.isFinite(v) ? v : null;
      case "bigint":
        return Number(v);
      case "function":
        return { $fn: keepFunction(v) };
      case "symbol":
        return wellFormed(String(v));
    }
    if (v instanceof Error) return { $error: wellFormed(String(v.message)) };
    if (Array.isArray(v)) return v.map((e) => toWire(e, depth + 1));
    if (v instanceof Date) return v.toISOString();
    const out = {};
    for (const key of Object.keys(v)) setMember(out, wireKey(key), toWire(v[key], depth + 1));
    return out;
  }

  // Error values arrive as Error objects that are returned, not thrown: callers compare results.
  // `w` is always fresh from JSON.parse and seen by nobody else, so arrays and maps without a tag
  // or an escaped key are turned in place: an entry's nodes are not made twice.
  function fromWire(w) {
    if (w === null || typeof w !== "object") return w;
    if (Array.isArray(w)) {
      for (let i = 0; i < w.length; i++) w[i] = fromWire(w[i]);
      return w;
    }
    const keys = Object.keys(w);
    if (keys.length === 1) {
      if (keys[0] === "$undefined") return undefined;
      if (keys[0] === "$error") return new Error(w.$error);
      if (keys[0] === "$text" && Array.isArray(w.$text)) return textFromWire(w.$text);
      if (keys[0] === "$fn") {
        const fn = functions.get(w.$fn);
        return fn !== undefined ? fn : function released() { throw new Error("released function"); };
      }
    }
    if (!keys.some((key) => key.charCodeAt(0) === 36)) {
      for (const key of keys) w[key] = fromWire(w[key]);
      return w;
    }
    const out = {};
    for (const key of keys) setMember(out, keyFromWire(key), fromWire(w[key]));
    return out;
  }

  function encodeWire(v) {
    return JSON.stringify(toWire(v, 0));
  }

  // --- synchronous calls through prompt() -----------------------------------------------------
  // Never throws itself: the native side waits for this answer.
  function describeThrown(e) {
    try {
      return wellFormed(e instanceof Error ? String(e.message) : String(e));
    } catch (unreadable) {
      return "unreadable exception";
    }
  }

  // Runs a call that native code asked for: a global function by name or a kept function by id.
  function runRequestedCall(request) {
    const args = (request.args || []).map(fromWire);
    let fn;
    if (request.internal) {
      fn = { dispatchWindowEvent, deliverDrop }[request.name];
      if (typeof fn !== "function") throw new Error("no engine function " + request.name);
    } else if (request.fn !== undefined) {
      fn = functions.get(request.fn);
      if (typeof fn !== "function") throw new Error("no function " + request.fn);
    } else {
      fn = globalThis[request.name];
      if (typeof fn !== "function") throw new Error("no page function " + request.name);
    }
    return fn.apply(globalThis, args);
  }

  function answerRequest(request) {
    try {
      return { op: "result", value: toWire(runRequestedCall(request), 0) };
    } catch (e) {
      return { op: "throw", message: describeThrown(e) };
    }
  }

  function applyReleases(answer) {
    if (Array.isArray(answer.release)) for (const id of answer.release) functions.delete(id);
  }

  function exchange(message) {
    const text = nativePrompt(MARKER, JSON.stringify(message));
    if (text === null || text === undefined || text === "") return null;
    return JSON.parse(text);
  }

  // Sends one request and serves the native side's calls back into the page until it answers.
  function syncCall(op, name, args) {
    let answer = exchange({ op: op, name: name, args: args.map((a) => toWire(a, 0)) });
    for (;;) {
      if (answer === null) return undefined;  // the window went away
      applyReleases(answer);
      if (answer.kind === "call") {
        answer = exchange(answerRequest(answer));
        continue;
      }
      return fromWire(answer.value);
    }
  }

  function engineCall(name, ...args) {
    return syncCall("engine", name, args);
  }

  // Native code calls here when the page is not waiting inside a call.
  function callFromNative(requestText) {
    const request = JSON.parse(requestText);
    applyReleases(request);
    if (request.kind !== "call") return JSON.stringify({ op: "result", value: { $undefined: 1 } });
    return JSON.stringify(answerRequest(request));
  }

  function releaseFunctions(ids) {
    for (const id of ids) functions.delete(id);
  }

  // --- Window.this -----------------------------------------------------------------------------
  const STATES = { WINDOW_SHOWN: 1, WINDOW_MINIMIZED: 2, WINDOW_MAXIMIZED: 3, WINDOW_HIDDEN: 4, WINDOW_FULL_SCREEN: 5 };

  // Methods that the program's web process extension runs in this process (see
  // engine/web_extension.h) are plain function calls; the page never sees the extension's globals.
  const direct = typeof globalThis.__ltq_direct === "function" ? globalThis.__ltq_direct : null;
  const directNames = new Set(direct && Array.isArray(globalThis.__ltq_direct_names) ? globalThis.__ltq_direct_names : []);
  // Methods whose arguments the web process reads straight from the page's objects (texts, or
  // the few members of a record that a method reads), with no wire text made of them; each is
  // called by its place in the list the extension gives.
  const directValues = direct && typeof globalThis.__ltq_direct_values === "function" ? globalThis.__ltq_direct_values : null;
  const valueNames = directValues && Array.isArray(globalThis.__ltq_direct_value_names) ? globalThis.__ltq_direct_value_names : [];
  const collect = typeof globalThis.__ltq_collect_garbage === "function" ? globalThis.__ltq_collect_garbage : null;
  const beginPieces = direct ? globalThis.__ltq_begin_pieces : null;
  const nextPiece = direct ? globalThis.__ltq_next_piece : null;
  const endPieces = direct ? globalThis.__ltq_end_pieces : null;
  const flushDirect = typeof globalThis.__ltq_flush_writes === "function" ? globalThis.__ltq_flush_writes : null;
  for (const name of ["__ltq_direct", "__ltq_direct_names", "__ltq_direct_values", "__ltq_direct_value_names",
    "__ltq_collect_garbage", "__ltq_begin_pieces", "__ltq_next_piece", "__ltq_end_pieces", "__ltq_flush_writes"]) delete globalThis[name];

  // Whether JSON.stringify(v) is v's wire form already, so that no copy of it need be made first:
  // plain objects and arrays of well-formed texts, finite numbers, booleans and null, without keys
  // that begin with "$". An entry record is such a value, and it crosses once or twice per entry.
  function isWireAsIs(v, depth) {
    if (v === null || typeof v === "boolean") return true;
    if (typeof v === "number") return Number.isFinite(v);
    if (typeof v === "string") return v.isWellFormed();
    if (typeof v !== "object" || depth > 64) return false;
    const proto = Object.getPrototypeOf(v);
    if (Array.isArray(v)) {
      if (proto !== Array.prototype) return false;
      for (let i = 0; i < v.length; i++) if (!(i in v) || !isWireAsIs(v[i], depth + 1)) return false;
      return true;
    }
    if (proto !== Object.prototype && proto !== null) return false;
    for (const key of Object.keys(v))
      if (key.charCodeAt(0) === 36 || !key.isWellFormed() || !isWireAsIs(v[key], depth + 1)) return false;
    return true;
  }

  // Plain answers come made already, held by {v}; a list of texts as pieces of many texts, "\x01"
  // between them; anything else as wire text.
  function argumentsOnWire(args) {
    return JSON.stringify(isWireAsIs(args, 0) ? args : args.map((a) => toWire(a, 0)));
  }

  function directCall(name, args) {
    return directAnswer(direct(name, argumentsOnWire(args)));
  }

  // One object that the web process puts a made answer in (as its member "v") and hands back,
  // rather than a new one per call; the answer is taken out at once, before any other call.
  const madeAnswer = { v: undefined };

  function directValuesCall(name, place) {
    return function (...args) {
      const answer = directValues(place, madeAnswer, ...args);
      if (answer === madeAnswer) {
        const v = madeAnswer.v;
        madeAnswer.v = undefined;
        return v;
      }
      return answer === false ? directCall(name, args) : directAnswer(answer);
    };
  }

  function directAnswer(answer) {
    if (typeof answer === "string") return fromWire(JSON.parse(answer));
    if (!Array.isArray(answer)) return answer.v;
    const texts = [];
    for (const piece of answer) for (const text of piece.split("\x01")) texts.push(text);
    return texts;
  }

  const frame = {};
  for (const name of config.methods) {
    const place = directNames.has(name) ? valueNames.indexOf(name) : -1;
    frame[name] = place >= 0 ? directValuesCall(name, place)
      : directNames.has(name) ? function (...args) { return directCall(name, args); }
      : function (...args) { return syncCall("call", name, args); };
  }
  Object.freeze(frame);

  class AppWindow extends EventTarget {
    get frame() { return frame; }
    get caption() { return engineCall("get_caption"); }
    set caption(text) { engineCall("set_caption", String(text)); }
    get state() { return engineCall("get_state"); }
    set state(s) { engineCall("set_state", Number(s)); }
    get parameters() { return engineCall("parameters"); }
    on(type, handler) { this.addEventListener(type, handler); return this; }
    off(type, handler) { this.removeEventListener(type, handler); return this; }
    close(value) { engineCall("close", value); }
    // Collects this page's heap now (with the program's web process extension) and gives free
    // memory back to the system, after the page has let go of much (a cleared list).
    collectGarbage() {
      if (collect) collect();
      engineCall("trim_memory");
    }
    // Makes durable what the frame's methods have written in place since the last time: one flush
    // of each volume written, in the page's web process and in the program's. Answers 0, or the
    // Windows error number of a flush that failed (what was written may then not be on the disk).
    flushWrites() {
      const direct = flushDirect ? flushDirect() : 0;
      const bridged = engineCall("flush_writes");
      return direct !== 0 ? direct : bridged;
    }
    // The answer of frame[name](...args), a list, as arrays given out one after the other, so
    // that a page working through a long list keeps painting while the list is made: where the
    // method runs in the web process and can answer in pieces, each comes when it is asked for.
    // Otherwise the whole answer comes as one array. Nothing comes where the answer is no array.
    *answerInPieces(name, ...args) {
      if (!Object.prototype.hasOwnProperty.call(frame, name)) throw new TypeError("no method " + name);
      if (!directNames.has(name) || typeof beginPieces !== "function") {
        const all = frame[name](...args);
        if (Array.isArray(all)) yield all;
        return;
      }
      const id = beginPieces(name, argumentsOnWire(args));
      if (typeof id !== "number") return;
      try {
        for (;;) {
          const piece = directAnswer(nextPiece(id));
          if (!Array.isArray(piece)) return;
          yield piece;
        }
      } finally {
        endPieces(id);
      }
    }
    modal(what, parameters) {
      let url = what;
      if (what !== null && typeof what === "object") {
        url = what.url;
        parameters = what.parameters;
      }
      if (typeof url !== "string" || url === "") throw new TypeError("modal: no url");
      return engineCall("modal", new URL(url, document.URL).href, parameters);
    }
  }
  const thisWindow = new AppWindow();
  Object.defineProperty(Window, "this", { value: thisWindow, enumerable: false });
  for (const [name, number] of Object.entries(STATES)) Object.defineProperty(Window, name, { value: number });

  globalThis.env = Object.freeze({
    launch(address) { return engineCall("launch", String(address)); },
  });

  // The path of a file address, its escapes decoded to the name's bytes; bytes that are not
  // UTF-8 come as lone surrogate halves, which the native methods turn back into those bytes.
  URL.toPath = function (address) {
    const path = engineCall("path_of_address", String(address));
    if (typeof path !== "string") throw new TypeError("not a file:// address: " + address);
    return path;
  };

  // --- events from native code -----------------------------------------------------------------
  function dispatchWindowEvent(type, detail) {
    thisWindow.dispatchEvent(new CustomEvent(type, { detail: detail }));
  }

  // CSS pixel point in the view -> innermost element there, which gets a bubbling "filedrop".
  function deliverDrop(x, y, addresses) {
    const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
    if (!target) return false;
    const data = addresses.length === 1 ? addresses[0] : addresses.slice();
    target.dispatchEvent(new CustomEvent("filedrop", { bubbles: true, cancelable: true, detail: { type: "file", data: data } }));
    return true;
  }

  // --- window attributes and the caption area --------------------------------------------------
  function readWindowAttributes() {
    const root = document.documentElement;
    const attr = (name) => (root && root.hasAttribute(name) ? root.getAttribute(name) : null);
    const icon = attr("window-icon");
    const titleElement = document.querySelector("head > title") || document.querySelector("title");
    return {
      width: attr("window-width"),
      height: attr("window-height"),
      minWidth: attr("window-min-width"),
      minHeight: attr("window-min-height"),
      alignment: attr("window-alignment"),
      resizable: attr("window-resizable"),
      frame: attr("window-frame"),
      icon: icon ? new URL(icon, document.URL).href : null,
      title: titleElement ? titleElement.textContent : null,
    };
  }

  const INTERACTIVE = "button, input, select, textarea, a[href], [role=button], [contenteditable]";
  function startCaptionDrag(event) {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const caption = event.target.closest("[role=window-caption]");
    if (!caption) return;
    const interactive = event.target.closest(INTERACTIVE);
    if (interactive && caption.contains(interactive)) return;
    event.preventDefault();
    engineCall("begin_move_drag", event.button + 1);
  }

  // --- debug output ----------------------------------------------------------------------------
  function installDebugOutput() {
    const levels = { log: "info", info: "info", debug: "info", warn: "warning", error: "error" };
    for (const [method, severity] of Object.entries(levels)) {
      const original = console[method].bind(console);
      console[method] = function (...args) {
        original(...args);
        try {
          engineCall("log", severity, "script", args.map((a) => (typeof a === "string" ? a : safeText(a))).join(" "));
        } catch (e) { /* debug output must never break the page */ }
      };
    }
    window.addEventListener("error", (e) => {
      if (e instanceof ErrorEvent) {
        engineCall("log", "error", "script", e.message + " (" + e.filename + ":" + e.lineno + ")");
      } else if (e.target && e.target !== window) {
        const where = e.target.src || e.target.href || e.target.tagName;
        engineCall("log", "error", "DOM", "failed to load " + where);
      }
    }, true);
    window.addEventListener("unhandledrejection", (e) => {
      engineCall("log", "error", "script", "unhandled rejection: " + describeThrown(e.reason));
    });
  }

  function safeText(v) {
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }

  if (config.debug) installDebugOutput();

  // The window shows itself once the document has painted at the size it was given, with its
  // style sheets and pictures loaded: when the frame after that one begins, it is on the screen.
  function reportPaintedOnce(size) {
    const sized = () => !size || (window.innerWidth === size.width && window.innerHeight === size.height);
    let frames = 0;
    // A size the desktop refuses (a smaller screen) must not keep the window hidden.
    const waitForSize = () => {
      if (sized() || ++frames > 30) requestAnimationFrame(() => engineCall("painted"));
      else requestAnimationFrame(waitForSize);
    };
    const start = () => requestAnimationFrame(waitForSize);
    if (document.readyState === "complete") start();
    else window.addEventListener("load", start, { once: true });
  }

  function onDocumentReady() {
    document.addEventListener("mousedown", startCaptionDrag, true);
    reportPaintedOnce(engineCall("ready", readWindowAttributes()));
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", onDocumentReady, { once: true });
  else onDocumentReady();

  Object.defineProperty(globalThis, "__ltq_bridge", {
    value: Object.freeze({
      encodeWire, callFromNative, releaseFunctions, dispatchWindowEvent, deliverDrop,
    }),
    enumerable: false,
  });
})();
