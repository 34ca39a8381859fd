// The main screen's start: window buttons and their state icon, the help menu, the about box,
// links, the customer-service button, the attention blink of in-page dialogs and the update check.
import { lightbox, lightboxAsync, make_element } from "./lightbox.js";
import { tls_api } from "./request.js";
import { page_settings, setting } from "./settings.js";

// The product's web addresses and customer-service account are settings of the installation.
const web_settings = {
  help_site: setting("help_site"),                // the online tutorial is its page "/60516"
  website: setting("website"),                    // the maker's website, shown in the about box
  service_web_site: setting("service_web_site"),  // the customer-service web page is "/kfid/<account>"
  service_account: setting("service_account"),    // the customer-service account id
};

const tutorial_address = () => web_settings.help_site + "/60516";
const service_web_address = () => web_settings.service_web_site + "/kfid/" + web_settings.service_account;
const service_chat_link = () =>
  "weixin://jumptokfchat/?kfid=" + web_settings.service_account + "&scene=50&ext_params=refkey%3D";

// Opens an address with the system's default handler; a failure reports nothing.
function open_address(address) {
  try {
    env.launch(address);
  } catch (error) {
    console.log("launch: " + error);
  }
}

// ---------------------------------------------------------------------------------------------
// Window buttons

function install_window_buttons() {
  const expand = document.getElementById("btn_expand");
  document.getElementById("btn_close").addEventListener("click", () => Window.this.close());
  document.getElementById("btn_min").addEventListener("click", () => {
    Window.this.state = Window.WINDOW_MINIMIZED;
  });
  expand.addEventListener("click", () => {
    Window.this.state = Window.this.state === Window.WINDOW_MAXIMIZED
      ? Window.WINDOW_SHOWN : Window.WINDOW_MAXIMIZED;
  });
  // The picture follows every change of state, whoever made it.
  const show_state = () => {
    const picture = Window.this.state === Window.WINDOW_MAXIMIZED ? "icon/normal.png" : "icon/expand.png";
    if (!expand.getAttribute("src").endsWith(picture)) expand.setAttribute("src", picture);
  };
  Window.this.on("statechange", show_state);
  show_state();
}

// Pictures that act as buttons (role "button": the window buttons, the add pictures) are tab
// stops; Enter and Space press them as a click does.
function install_keyboard_buttons() {
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (!(target instanceof HTMLImageElement) || target.getAttribute("role") !== "button") return;
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    target.click();
  });
}

// ---------------------------------------------------------------------------------------------
// Help menu

function close_menu(menu) {
  menu.classList.add("hide");
}

function open_menu(menu, anchor) {
  menu.classList.remove("hide");
  const box = anchor.getBoundingClientRect();
  const width = menu.offsetWidth;
  const left = Math.min(Math.max(0, box.left + box.width / 2 - width / 2), window.innerWidth - width);
  menu.style.left = left + "px";
  menu.style.top = box.bottom + 2 + "px";
}

function run_menu_command(key) {
  if (key === "help") {
    open_address(tutorial_address());
  } else if (key === "update") {
    // The update check with its dialog shown at once.
    globalThis.show_update_dlg(false);
  } else if (key === "about") {
    show_about();
  }
}

function install_menu() {
  const menu = document.getElementById("helpmenu");
  const button = document.getElementById("btn_menu");
  button.addEventListener("click", () => {
    if (menu.classList.contains("hide")) open_menu(menu, button);
    else close_menu(menu);
  });
  menu.addEventListener("click", (event) => {
    const item = event.target instanceof Element ? event.target.closest("li[key]") : null;
    if (!item) return;
    close_menu(menu);
    run_menu_command(item.getAttribute("key"));
  });
  // A press anywhere else, Escape or leaving the window closes the menu.
  document.addEventListener("mousedown", (event) => {
    if (menu.classList.contains("hide")) return;
    if (event.target instanceof Element && (menu.contains(event.target) || button.contains(event.target))) return;
    close_menu(menu);
  }, true);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") close_menu(menu);
  });
  window.addEventListener("blur", () => close_menu(menu));
}

// ---------------------------------------------------------------------------------------------
// About box

function show_about() {
  const version = typeof app_vars === "object" && app_vars ? app_vars.version : "";
  const dialog = make_element("dialog", { id: "dlg_about" },
    make_element("div", { class: "dlg_inner" },
      make_element("header"),
      make_element("div", { class: "about_block" },
        make_element("img", { class: "about_logo", src: "img/logo.png", alt: "", draggable: "false" }),
        make_element("div", { class: "about_name" }, "朗拓时戳"),
        make_element("div", { class: "item about_version" }, "朗拓时戳v" + version),
        make_element("div", { class: "item link", id: "offical_website", link: web_settings.website },
          web_settings.website)),
      make_element("footer", {},
        make_element("button", { class: "ok" }, make_element("icon", { class: "close" })))));
  lightboxAsync(dialog);
}

// ---------------------------------------------------------------------------------------------
// Links and customer service

function install_links() {
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest(".link") : null;
    if (!link) return;
    const address = link.getAttribute("link");
    if (address) open_address(address);
  });
}

// Starts the WeChat client on the customer-service chat; falls back to the web page when the
// client is not installed or does not start.
function open_customer_service() {
  const path = cpp.get_wechat_path();
  if (typeof path === "string" && path !== "") {
    const command_line = '"' + path + '" "' + service_chat_link() + '"';
    if (cpp.launch_exec("", command_line) === true) return;
  }
  open_address(service_web_address());
}

// ---------------------------------------------------------------------------------------------
// Attention blink: a click inside an in-page dialog, the darkened layer included, makes the box
// of the page's first dialog blink twice. The click goes on to the dialog's own handlers.

function blink_first_dialog() {
  for (const delay of [100, 200, 300, 400]) {
    setTimeout(() => {
      const box = document.querySelector("dialog .dlg_inner");
      if (box) box.classList.toggle("blink");
    }, delay);
  }
}

function install_dialog_blink() {
  document.addEventListener("click", (event) => {
    if (event.target instanceof Element && event.target.closest("dialog")) blink_first_dialog();
  }, true);
}

// ---------------------------------------------------------------------------------------------
// Update check

// True when the dotted version text is newer than ours; versions of another length never are.
function has_new_version(new_version) {
  const theirs = String(new_version).split(".");
  const ours = String(app_vars.version).split(".");
  if (theirs.length !== ours.length) return false;
  for (let i = 0; i < theirs.length; ++i) {
    const a = Number(theirs[i]);
    const b = Number(ours[i]);
    if (a !== b) return a > b;
  }
  return false;
}

const is_map = (value) => typeof value === "object" && value !== null && !Array.isArray(value);

// What a version reply says: "newer" (with its version text), "latest" for a version text that
// is not newer or for no version at all (no data, no version, an empty one), and "failed" for
// every other reply, so that an open dialog never stays waiting on a reply it has received.
function version_reply_outcome(result) {
  if (!is_map(result) || result.status_code !== 200) return { kind: "failed" };
  const data = result.data;
  if (data === undefined || data === null) return { kind: "latest" };
  if (!is_map(data)) return { kind: "failed" };
  const version = data.version;
  if (version === undefined || version === null || version === "") return { kind: "latest" };
  if (typeof version !== "string") return { kind: "failed" };
  return has_new_version(version) ? { kind: "newer", version: version } : { kind: "latest" };
}

// Puts release notes into the page as text, one line per "\r\n" or "\n".
function show_release_notes(element, notes) {
  element.replaceChildren();
  String(notes ?? "").split(/\r\n|\n/).forEach((line, i) => {
    if (i > 0) element.appendChild(document.createElement("br"));
    element.appendChild(document.createTextNode(line));
  });
}

// The release address as the updater's one quoted argument, or null when the updater would refuse
// it: the updater's own rule (update/release_address.h), which takes https alone and refuses a
// quote, a backslash, a blank or a control character, any of which would also change the command
// line it receives.
function quoted_update_address(address) {
  if (typeof address !== "string" || !/^https:\/\/[^\x00-\x20"\\\x7f]+$/i.test(address)) return null;
  return '"' + address + '"';
}

function open_update_dialog() {
  const dialog = make_element("dialog", { id: "dlg_update" },
    make_element("div", { class: "dlg_inner" },
      make_element("header"),
      make_element("div", { class: "update_content" },
        make_element("img", { id: "update_logo", src: "img/logo.png", alt: "", draggable: "false" }),
        make_element("div", { id: "update_text" }, "获取新版本......"),
        make_element("div", { id: "update_ctx", class: "hide" }, make_element("div", { id: "update_msg" }))),
      make_element("footer", {},
        make_element("button", { class: "ok" }, make_element("icon", { class: "close" })),
        make_element("div", { id: "update_btns", class: "hide" },
          make_element("div", { class: "button default-button cancel", "data-key": "ignorex" }, "之后提醒我"),
          make_element("div", { class: "update_spacer" }),
          make_element("div", { class: "button primary-button", "data-key": "update" }, "立即更新")))));
  const handle = lightboxAsync(dialog);
  // Escape closes it as the close button does, as it closes the message windows.
  dialog.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    handle.close();
  });
  handle.onclose = (answer) => {
    if (!(answer instanceof Element)) return;
    if (answer.getAttribute("data-key") !== "update") return;
    // The updater is our own program beside us; it takes the quoted address as its one argument.
    const argument = quoted_update_address(app_vars.update_url);
    if (argument === null) {
      // The updater would refuse it: the window stays, and the user learns why nothing starts.
      globalThis.show_dialog("提示", "无法启动更新：更新地址无效，请前往官网下载完整安装包");
      return;
    }
    cpp.launch_exec2('"update"', argument);
    Window.this.close(true);
  };
}

function show_update_dlg(silent) {
  if (!silent) open_update_dialog();
  globalThis.has_new_version = has_new_version;
  api.getNewVersion((result) => {
    const text = () => document.getElementById("update_text");
    const set_text = (value) => {
      const element = text();
      if (element) element.textContent = value;
    };
    const outcome = version_reply_outcome(result);
    if (outcome.kind === "failed") {
      set_text("获取新版本失败!");
    } else if (outcome.kind === "latest") {
      set_text("当前已是最新版本");
    } else {
      const version = outcome.version;
      app_vars.update_url = result.data.url;
      if (silent) open_update_dialog();
      set_text("检测到一个最新版本" + version + "!");
      const ctx = document.getElementById("update_ctx");
      const logo = document.getElementById("update_logo");
      const buttons = document.getElementById("update_btns");
      const notes = document.getElementById("update_msg");
      if (ctx) ctx.classList.remove("hide");
      if (logo) logo.style.marginTop = "28px";
      if (buttons) buttons.classList.remove("hide");
      if (notes) show_release_notes(notes, result.data.update_content);
    }
  });
}

// Checks for an update once no dialog is open, testing every 800 ms.
function start_update_check_when_idle() {
  const timer = setInterval(() => {
    if (document.querySelector("dialog")) return;
    clearInterval(timer);
    show_update_dlg(true);
  }, 800);
}

// ---------------------------------------------------------------------------------------------
// Start

function set_titles(title) {
  document.title = title;
  document.getElementById("ui_title").textContent = title;
  Window.this.caption = title;
}

function start_main_screen() {
  globalThis.cpp = Window.this.frame;
  const profile = cpp.get_dist_profile();
  globalThis.profile = profile;
  const version = cpp.app_version();
  globalThis.app_vars = { version: typeof version === "string" ? version : "" };
  globalThis.lightbox = lightbox;
  globalThis.api = new tls_api(cpp);
  globalThis.show_update_dlg = show_update_dlg;
  if (profile && typeof profile.title === "string" && profile.title !== "") set_titles(profile.title);
  // The program tells whether creation times can be set here; without word the boxes stay ticked.
  if (typeof page_settings.creation_time_settable === "boolean") {
    globalThis.set_creation_time_default(page_settings.creation_time_settable);
  }
  install_window_buttons();
  install_keyboard_buttons();
  install_menu();
  install_links();
  document.getElementById("btn_lisa").addEventListener("click", open_customer_service);
  install_dialog_blink();
  start_update_check_when_idle();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start_main_screen);
else start_main_screen();
