// The main screen's start: window buttons and their state icon, the help menu, the about box,
// links, the customer-service button and the attention blink of in-page dialogs.
import { lightbox, lightboxAsync, make_element } from "./lightbox.js";

// The product's web addresses and customer-service account. They are settings of the
// installation, not of the code: this object is the one place where they arrive in the page.
const web_settings = {
  help_site: "https://help.example.com",       // the online tutorial is its page "/60516"
  website: "https://www.example.com",          // the maker's website, shown in the about box
  service_web_site: "https://kf.example.com",  // the customer-service web page is "/kfid/<account>"
  service_account: "kf0000000000000000",       // the customer-service account id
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
    if (typeof show_update_dlg === "function") show_update_dlg(false);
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
// Start

function set_titles(title) {
  document.title = title;
  document.getElementById("ui_title").textContent = title;
  Window.this.caption = title;
}

function start_main_screen() {
  globalThis.cpp = Window.this.frame;
  globalThis.lightbox = lightbox;
  if (typeof cpp.app_version === "function") {
    const version = cpp.app_version();
    globalThis.app_vars = { version: typeof version === "string" ? version : "" };
  }
  if (typeof cpp.get_dist_profile === "function") {
    const profile = cpp.get_dist_profile();
    globalThis.profile = profile;
    if (profile && typeof profile.title === "string" && profile.title !== "") set_titles(profile.title);
  }
  install_window_buttons();
  install_menu();
  install_links();
  document.getElementById("btn_lisa").addEventListener("click", open_customer_service);
  install_dialog_blink();
  // The update check's start-up run is installed after these handlers.
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start_main_screen);
else start_main_screen();
