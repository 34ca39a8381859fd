#include "engine/window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/file_addresses.h"
#include "engine/options.h"
#include "engine/web_context.h"
#include "platform/path_text.h"

// The page runtime scripts, packed from engine/runtime/.
const engine::archive& ltq_engine_runtime_archive();

namespace engine {

namespace {

constexpr const char* bridge_marker = "\x01ltq-bridge";
constexpr const char* runtime_core = "core.js";
constexpr const char* page_gone_message = "the page's web process ended";
// A window whose document never says it has painted (a broken page) is shown after this anyway.
constexpr guint show_fallback_ms = 5000;

// Page-visible window states (Window.WINDOW_*).
int page_state_number(window_state s) {
  switch (s) {
    case window_state::normal: return 1;
    case window_state::minimised: return 2;
    case window_state::maximised: return 3;
    case window_state::hidden: return 4;
    case window_state::full_screen: return 5;
  }
  return 1;
}

std::optional<window_state> state_from_page_number(std::int64_t n) {
  switch (n) {
    case 1: return window_state::normal;
    case 2: return window_state::minimised;
    case 3: return window_state::maximised;
    case 4: return window_state::hidden;
    case 5: return window_state::full_screen;
    default: return std::nullopt;
  }
}

// The one main window of the process and what its close left for run_main_loop().
struct main_loop_state {
  window* main = nullptr;
  bool closed = false;
  int result = 0;
};

main_loop_state& main_loop() {
  static main_loop_state state;
  return state;
}

std::function<void(window&)>& document_ready_observer() {
  static std::function<void(window&)> observer;
  return observer;
}

// Runs the default main context until `done` says so.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Parses "757ppx", "320px", "480" and the like: the leading number; nothing when none.
std::optional<int> length_attribute(const value* v) {
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  const std::string& text = v->get_string();
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(number) || number < 0 || number > 100000) return std::nullopt;
  return static_cast<int>(std::lround(number));
}

std::string json_string_literal(const std::string& text) { return value(text).to_wire(); }

// The runtime's scripts in load order: the window's settings with the core, then every other
// runtime script in name order, each on its own so that a fault in one leaves the others working.
std::vector<std::string> runtime_scripts(const passport& methods, bool debug) {
  value names = value::make_array();
  for (const auto& name : methods.method_names()) names.push(value(name));
  std::vector<std::string> scripts{"globalThis.__ltq_config = {methods: " + names.to_wire() +
                                   ", debug: " + (debug ? "true" : "false") + "};\n"};
  const archive& runtime = ltq_engine_runtime_archive();
  auto text_of = [](const archive::entry& e) {
    return std::string(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
  };
  for (const auto& e : runtime.entries())
    if (e.name == runtime_core) scripts.front() += text_of(e);
  for (const auto& e : runtime.entries())
    if (e.name != runtime_core && e.name.size() > 3 && e.name.substr(e.name.size() - 3) == ".js")
      scripts.push_back(text_of(e));
  return scripts;
}

GdkPixbuf* load_icon(const archive& docs, const std::string& address) {
  std::string bytes;
  if (const auto name = detail::archive_entry_name(address)) {
    const auto found = docs.find(*name);
    if (!found) return nullptr;
    bytes.assign(reinterpret_cast<const char*>(found->data()), found->size());
  } else if (address.rfind("file://", 0) == 0) {
    gchar* path = g_filename_from_uri(address.c_str(), nullptr, nullptr);
    if (!path) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, nullptr);
    g_free(path);
    return pixbuf;
  } else {
    return nullptr;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Starts a program with an argv array (no shell): the desktop's opener for an address.
bool launch_address(const std::string& address) {
  // An address that reads as an option would change what the opener does.
  if (address.empty() || address.front() == '-') return false;
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
  GError* error = nullptr;
  const gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                         GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                         nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

bool serves_native_calls(const char* uri) {
  return uri && (g_str_has_prefix(uri, "this://app/") || g_str_has_prefix(uri, "file://"));
}

}  // namespace

// Posted work waits in this queue; the window drains it on the UI thread whenever the page can
// take a call. One drain runs the queue to its end: a page call made from posted work waits in a
// nested loop, which must not start the next piece of posted work inside the current one (each
// would nest the next, and a long queue would run the stack out). Once the window is gone the
// queue is dropped.
class window_poster : public ui_poster, public std::enable_shared_from_this<window_poster> {
 public:
  explicit window_poster(window::impl* target) : target_(target) {}

  void post(std::function<void(page_caller&)> work) override {
    std::lock_guard guard(lock_);
    if (!target_) return;
    queue_.push_back(std::move(work));
    schedule_locked();
  }

  // UI thread: asks for another drain (after the page became callable again).
  void kick() {
    std::lock_guard guard(lock_);
    if (target_ && !queue_.empty()) schedule_locked();
  }

  // UI thread, from the window's destructor.
  void detach() {
    std::lock_guard guard(lock_);
    target_ = nullptr;
    queue_.clear();
  }

 private:
  // The drain under way picks up whatever is posted meanwhile.
  void schedule_locked() {
    if (scheduled_ || draining_) return;
    scheduled_ = true;
    auto* keep = new std::shared_ptr<window_poster>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &window_poster::drain_callback, keep,
                    [](gpointer p) { delete static_cast<std::shared_ptr<window_poster>*>(p); });
  }

  static gboolean drain_callback(gpointer data) {
    (*static_cast<std::shared_ptr<window_poster>*>(data))->drain();
    return G_SOURCE_REMOVE;
  }

  void drain();
  // The next piece of work and its window, or nothing: the queue is empty, the window gone, or
  // its page cannot take a call now (the window kicks again when it can). Ends the drain then.
  std::function<void(page_caller&)> next_work(window::impl*& target);

  std::mutex lock_;
  window::impl* target_;  // written on the UI thread only, read under the lock
  std::deque<std::function<void(page_caller&)>> queue_;
  bool scheduled_ = false;
  bool draining_ = false;  // UI thread, under the lock
};

struct window::impl {
  // A native method running for a page call; `dialog` is the prompt it answers (null while the
  // page runs a function this method asked for).
  struct call_frame {
    WebKitScriptDialog* dialog = nullptr;
  };
  // A native call into the page waiting for the page's answer.
  struct page_wait {
    bool done = false;
    bool thrown = false;
    value result;
    std::string error;
    WebKitScriptDialog* dialog = nullptr;  // the prompt that carried the answer, to answer later
  };
  // A prompt from the page waiting for its idle turn.
  struct incoming_prompt {
    impl* owner;
    WebKitScriptDialog* dialog;
    value request;
    guint source = 0;
  };

  impl(window& self, passport methods, const archive& docs, unsigned flags, window* parent)
      : self(self), methods(std::move(methods)), docs(docs), flags(flags), parent(parent),
        poster(std::make_shared<window_poster>(this)) {}

  window& self;
  passport methods;
  const archive& docs;
  unsigned flags;
  window* parent;
  std::shared_ptr<window_poster> poster;

  GtkWidget* toplevel = nullptr;
  WebKitWebView* view = nullptr;
  std::string caption;
  bool caption_from_native = false;
  value parameters;
  value close_value;
  bool closed = false;
  bool ready = false;
  bool page_gone = false;  // the web process of the current page ended; nothing will answer
  bool painted = false;    // the current document has drawn itself once at its size, pictures loaded
  bool show_pending = false;
  bool staged = false;     // mapped out of sight, so that the page paints before anyone sees it
  bool shown_once = false; // has stood on the screen (its place is the user's from then on)
  bool reshowing = false;  // withdrawn from out of sight, not yet mapped at its place
  bool fixed_by_hints = false;  // cannot be resized, by size hints rather than by the toolkit's flag
  std::optional<GdkPoint> place;  // where the document asked the window to stand
  guint show_timeout = 0;
  window_state current_state = window_state::normal;
  int reported_state = 1;  // the state number the page was last told about
  std::function<void(const value&)> closed_handler;
  std::function<void()> ready_handler;
  window* modal_child = nullptr;

  std::vector<call_frame*> frames;
  std::vector<page_wait*> waits;
  std::vector<incoming_prompt*> incoming;
  std::vector<std::int64_t> releases;

  void create_widgets();
  void destroy_widgets();

  // Bridge.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean run_incoming(gpointer data);
  void serve(WebKitScriptDialog* dialog, const value& request);
  value run_engine_operation(const std::string& name, const std::vector<value>& args);
  void answer(WebKitScriptDialog*& dialog, value message);
  value call_into_page(value request);
  value call_through_prompt(value request);
  value call_by_script(value request);
  bool page_can_take_call() const;
  void release_pending_into(value& message);
  void abandon_waits(const std::string& why);

  // Window behaviour.
  value apply_window_attributes(const value& attributes);
  void stage();
  void set_unmanaged(bool unmanaged);
  GdkPoint place_for(int width, int height) const;
  void move_to_place();
  void present();
  void set_state(window_state s);
  void report_state(window_state s);
  void notify_page(const std::string& function, std::vector<value> args);
  value run_modal(const std::string& url, value child_parameters);
  void begin_move_drag(int button);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
};

std::function<void(page_caller&)> window_poster::next_work(window::impl*& target) {
  std::lock_guard guard(lock_);
  if (!target_ || queue_.empty() || !target_->page_can_take_call()) {
    draining_ = false;
    return {};
  }
  auto work = std::move(queue_.front());
  queue_.pop_front();
  target = target_;
  return work;
}

void window_poster::drain() {
  {
    std::lock_guard guard(lock_);
    scheduled_ = false;
    if (draining_) return;
    draining_ = true;
  }
  window::impl* target = nullptr;
  while (auto work = next_work(target)) {
    // Posted work has no caller to report to; its failure must not take the loop down.
    try {
      work(target->self);
    } catch (const std::exception& e) {
      debug_message(message_severity::error, message_source::script, std::string("posted work failed: ") + e.what());
    } catch (...) {
      debug_message(message_severity::error, message_source::script, "posted work failed");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Construction

void window::impl::create_widgets() {
  WebKitWebContext* context = detail::shared_web_context();
  toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(toplevel);
  gtk_window_set_default_size(GTK_WINDOW(toplevel), 800, 600);
  gtk_window_set_resizable(GTK_WINDOW(toplevel), (flags & window::resizable) != 0);
  gtk_window_set_decorated(GTK_WINDOW(toplevel), (flags & (window::caption_bar | window::controls)) != 0);
  if (!(flags & window::controls)) gtk_window_set_deletable(GTK_WINDOW(toplevel), FALSE);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(toplevel), GTK_WINDOW(parent->impl_->toplevel));
    gtk_window_set_position(GTK_WINDOW(toplevel), GTK_WIN_POS_CENTER_ON_PARENT);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : runtime_scripts(methods, debug_mode())) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, debug_mode());
  // Our pages are static forms and lists: GL compositing buys them nothing and, where the GL is
  // software (llvmpipe under Xvfb, many virtual machines), costs ~75 MiB per web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  detail::serve_view_from(view, docs);

  g_signal_connect(view, "script-dialog", G_CALLBACK(&impl::on_script_dialog), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&impl::on_web_process_terminated), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(&impl::on_drag_motion), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&impl::on_drag_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&impl::on_drag_data_received), this);
  g_signal_connect(toplevel, "delete-event", G_CALLBACK(&impl::on_delete), this);
  g_signal_connect(toplevel, "map-event", G_CALLBACK(&impl::on_mapped), this);
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(&impl::on_window_state), this);

  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
}

void window::impl::destroy_widgets() {
  if (show_timeout) g_source_remove(show_timeout);
  show_timeout = 0;
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(toplevel, this);
  detail::forget_view(view);
  gtk_widget_destroy(toplevel);
  g_object_unref(view);
  g_object_unref(toplevel);
  view = nullptr;
  toplevel = nullptr;
}

window::window(passport methods, const archive& docs, unsigned flags, window* parent)
    : impl_(std::make_unique<impl>(*this, std::move(methods), docs, flags, parent)) {
  impl_->create_widgets();
  if (flags & main_window) main_loop() = main_loop_state{this, false, 0};
}

window::~window() {
  impl& me = *impl_;
  me.poster->detach();
  // Prompts not yet served: let the page go on (its call answers undefined).
  for (auto* prompt : me.incoming) {
    g_source_remove(prompt->source);
    webkit_script_dialog_close(prompt->dialog);
    webkit_script_dialog_unref(prompt->dialog);
    delete prompt;
  }
  me.incoming.clear();
  me.abandon_waits("the window was destroyed");
  if (main_loop().main == this) {
    if (!main_loop().closed) main_loop().closed = true;
    main_loop().main = nullptr;
  }
  me.destroy_widgets();
}

// ---------------------------------------------------------------------------------------------
// The bridge

gboolean window::impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* me = static_cast<impl*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT ||
      std::string_view(webkit_script_dialog_get_message(dialog)) != bridge_marker)
    return FALSE;  // an ordinary dialog of the page
  if (!serves_native_calls(webkit_web_view_get_uri(me->view))) {
    // Only the program's own documents reach native methods; a page navigated to from the web
    // gets nothing.
    webkit_script_dialog_prompt_set_text(dialog, R"({"kind":"return","value":{"$error":"not allowed"}})");
    return TRUE;
  }
  value request = value::from_wire(webkit_script_dialog_prompt_get_default_text(dialog));
  const std::string op = read_text(request, "op");

  if (op == "result" || op == "throw") {
    // The answer of the innermost call into the page; its prompt stays open for the method.
    if (me->waits.empty()) {
      webkit_script_dialog_prompt_set_text(dialog, R"({"kind":"return","value":{"$undefined":1}})");
      return TRUE;
    }
    page_wait* wait = me->waits.back();
    wait->thrown = op == "throw";
    if (wait->thrown) {
      wait->error = read_text(request, "message");
    } else if (const value* v = request.find("value")) {
      wait->result = *v;
    }
    wait->dialog = webkit_script_dialog_ref(dialog);
    wait->done = true;
    return TRUE;
  }

  // A call: the method runs from an idle callback, outside this handler, so that it may call
  // back into the page or run a nested loop; the prompt is answered then.
  auto* prompt = new incoming_prompt{me, webkit_script_dialog_ref(dialog), std::move(request)};
  prompt->source = g_idle_add_full(G_PRIORITY_HIGH, &impl::run_incoming, prompt, nullptr);
  me->incoming.push_back(prompt);
  return TRUE;
}

gboolean window::impl::run_incoming(gpointer data) {
  auto* prompt = static_cast<incoming_prompt*>(data);
  impl* me = prompt->owner;
  me->incoming.erase(std::find(me->incoming.begin(), me->incoming.end(), prompt));
  WebKitScriptDialog* dialog = prompt->dialog;
  value request = std::move(prompt->request);
  delete prompt;
  me->serve(dialog, request);
  return G_SOURCE_REMOVE;
}

void window::impl::serve(WebKitScriptDialog* dialog, const value& request) {
  call_frame frame{dialog};
  frames.push_back(&frame);
  const std::string op = read_text(request, "op");
  const std::string name = read_text(request, "name");
  std::vector<value> args;
  if (const value* a = request.find("args"); a && a->is_array()) args = a->get_array();
  value result;
  if (op == "call") {
    if (const method_entry* method = methods.find(name))
      result = invoke(*method, args);
    else
      result = value::make_error("no native method " + name);
  } else if (op == "engine") {
    try {
      result = run_engine_operation(name, args);
    } catch (const std::exception& e) {
      result = value::make_error(e.what());
    } catch (...) {
      result = value::make_error("unknown window operation error");
    }
  } else {
    result = value::make_error("unknown bridge request");
  }
  frames.pop_back();
  value message = value::make_map();
  message.set("kind", "return");
  message.set("value", std::move(result));
  answer(frame.dialog, std::move(message));
  poster->kick();
}

void window::impl::release_pending_into(value& message) {
  if (releases.empty()) return;
  value ids = value::make_array();
  for (auto id : releases) ids.push(value(id));
  releases.clear();
  message.set("release", std::move(ids));
}

void window::impl::answer(WebKitScriptDialog*& dialog, value message) {
  if (!dialog) return;
  release_pending_into(message);
  webkit_script_dialog_prompt_set_text(dialog, message.to_wire().c_str());
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  dialog = nullptr;
}

bool window::impl::page_can_take_call() const {
  if (!incoming.empty()) return false;  // a prompt is about to be served; its method goes first
  return frames.empty() || frames.back()->dialog != nullptr;
}

value window::impl::call_into_page(value request) {
  if (!view) throw script_error("the window is gone");
  if (page_gone) throw script_error(page_gone_message);
  if (!frames.empty()) return call_through_prompt(std::move(request));
  return call_by_script(std::move(request));
}

value window::impl::call_through_prompt(value request) {
  call_frame& frame = *frames.back();
  if (!frame.dialog) throw script_error("the page is busy running a call");
  request.set("kind", "call");
  answer(frame.dialog, std::move(request));
  page_wait wait;
  waits.push_back(&wait);
  iterate_until([&] { return wait.done; });
  waits.erase(std::find(waits.begin(), waits.end(), &wait));
  frame.dialog = wait.dialog;  // the method answers its page call through this prompt now
  poster->kick();
  if (wait.thrown) throw script_error(wait.error);
  return std::move(wait.result);
}

value window::impl::call_by_script(value request) {
  request.set("kind", "call");
  release_pending_into(request);
  const std::string script = "__ltq_bridge.callFromNative(" + json_string_literal(request.to_wire()) + ")";
  // Shared with the callback, which may come after an abandoned wait has returned.
  auto wait = std::make_shared<page_wait>();
  waits.push_back(wait.get());
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<page_wait>> keep(static_cast<std::shared_ptr<page_wait>*>(data));
        page_wait& wait = **keep;
        GError* error = nullptr;
        JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!wait.done) {
          if (error) {
            wait.thrown = true;
            wait.error = error->message;
          } else {
            gchar* text = jsc_value_to_string(answer);
            const value reply = value::from_wire(text ? text : "");
            g_free(text);
            wait.thrown = read_text(reply, "op") == "throw";
            if (wait.thrown) {
              wait.error = read_text(reply, "message");
            } else if (const value* v = reply.find("value")) {
              wait.result = *v;
            }
          }
          wait.done = true;
        }
        if (error) g_error_free(error);
        if (answer) g_object_unref(answer);
      },
      new std::shared_ptr<page_wait>(wait));
  iterate_until([&] { return wait->done; });
  waits.erase(std::find(waits.begin(), waits.end(), wait.get()));
  if (wait->thrown) throw script_error(wait->error);
  return std::move(wait->result);
}

void window::impl::abandon_waits(const std::string& why) {
  for (page_wait* wait : waits) {
    if (wait->done) continue;
    wait->thrown = true;
    wait->error = why;
    wait->done = true;
  }
  g_main_context_wakeup(nullptr);
}

// Nothing answers for a dead page any more: calls waiting for it fail, later ones fail at once,
// and the window closes (with undefined), ending a modal wait or the main loop for it; its frame
// may have no system buttons by which the user could close it.
void window::impl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* me = static_cast<impl*>(data);
  debug_message(message_severity::error, message_source::dom, page_gone_message);
  me->page_gone = true;
  me->abandon_waits(page_gone_message);
  me->self.close();
}

// Calls a runtime function of the page when it can take one (events reach the page this way).
void window::impl::notify_page(const std::string& function, std::vector<value> args) {
  poster->post([function, args = std::move(args)](page_caller& caller) mutable {
    auto& target = static_cast<window&>(caller);
    value request = value::make_map();
    request.set("internal", true);
    request.set("name", function);
    request.set("args", value(std::move(args)));
    try {
      target.impl_->call_into_page(std::move(request));
    } catch (const script_error& e) {
      debug_message(message_severity::error, message_source::script, e.what());
    }
  });
}

value window::impl::run_engine_operation(const std::string& name, const std::vector<value>& args) {
  const value none;
  const value& first = args.empty() ? none : args[0];
  if (name == "ready") return apply_window_attributes(first);
  if (name == "painted") {
    painted = true;
    if (show_pending) present();
    return value();
  }
  if (name == "get_caption") return value(caption);
  if (name == "set_caption") {
    self.set_caption(first.to_text());
    return value();
  }
  if (name == "get_state") return value(page_state_number(current_state));
  if (name == "set_state") {
    if (const auto s = state_from_page_number(first.as_int(0))) set_state(*s);
    return value();
  }
  if (name == "parameters") return parameters;
  if (name == "close") {
    self.close(first);
    return value();
  }
  if (name == "modal") {
    const value& child_parameters = args.size() > 1 ? args[1] : none;
    return run_modal(first.to_text(), child_parameters);
  }
  if (name == "launch") return value(launch_address(first.to_text()));
  if (name == "trim_memory") {
    // Large answers (a folder's listing) leave the allocator holding memory nobody uses.
    ::malloc_trim(0);
    return value();
  }
  if (name == "path_of_address") {
    const auto path = path_of_file_address(first.to_text());
    return path ? value(platform::page_text_from_path(*path)) : value();
  }
  if (name == "begin_move_drag") {
    begin_move_drag(static_cast<int>(first.as_int(1)));
    return value();
  }
  if (name == "log") {
    const std::string severity = first.to_text();
    const std::string source = args.size() > 1 ? args[1].to_text() : "script";
    const std::string text = args.size() > 2 ? args[2].to_text() : "";
    debug_message(severity == "error"     ? message_severity::error
                  : severity == "warning" ? message_severity::warning
                                          : message_severity::info,
                  source == "DOM" ? message_source::dom : message_source::script, text);
    return value();
  }
  return value::make_error("unknown window operation " + name);
}

// ---------------------------------------------------------------------------------------------
// Window behaviour

// Answers the size given to the window ({width, height}), so that the page can wait until it has
// it before it paints; undefined when the document asked for none.
value window::impl::apply_window_attributes(const value& attributes) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  const auto width = length_attribute(attributes.find("width"));
  const auto height = length_attribute(attributes.find("height"));
  const auto min_width = length_attribute(attributes.find("minWidth"));
  const auto min_height = length_attribute(attributes.find("minHeight"));
  if (fixed_by_hints) {
    // The document before asked for a fixed size after its window was shown.
    gtk_window_set_geometry_hints(gw, nullptr, nullptr, GdkWindowHints(0));
    gtk_window_set_resizable(gw, FALSE);
    fixed_by_hints = false;
  }
  const std::string resizable_text = read_text(attributes, "resizable");
  if (const value* r = attributes.find("resizable"); r && r->is_string())
    gtk_window_set_resizable(gw, resizable_text != "false" && resizable_text != "0" && resizable_text != "no");
  // GTK sizes a window that cannot be resized by what its content asks for, and a view that asks
  // for nothing gets a fallback of 200 px: a small fixed box would come out taller. Such a view
  // asks for exactly the document's size; any other for its minimum (a page before may have
  // asked for more).
  const bool fixed_size = !gtk_window_get_resizable(gw) && (width || height);
  if (!fixed_size) gtk_widget_set_size_request(GTK_WIDGET(view), min_width.value_or(-1), min_height.value_or(-1));
  value given_size;
  if (width || height) {
    int current_width = 0, current_height = 0;
    gtk_window_get_size(gw, &current_width, &current_height);
    const int w = std::max(width.value_or(current_width), min_width.value_or(1));
    const int h = std::max(height.value_or(current_height), min_height.value_or(1));
    // A window that stands on the screen already (it stopped waiting for a slow document) keeps
    // its middle where it is.
    if (shown_once && !staged && (w != current_width || h != current_height)) {
      int x = 0, y = 0;
      gtk_window_get_position(gw, &x, &y);
      gtk_window_move(gw, x + (current_width - w) / 2, y + (current_height - h) / 2);
    }
    gtk_window_set_default_size(gw, w, h);
    if (fixed_size) gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
    // The toolkit keeps a shown window that cannot be resized at the size its view asks for, and
    // WebKit's view goes on asking for the size its page had: such a window takes the new size
    // as a resizable one held to exactly that size.
    if (fixed_size && gtk_widget_get_visible(toplevel) && !staged && (w != current_width || h != current_height)) {
      gtk_window_set_resizable(gw, TRUE);
      GdkGeometry exactly{};
      exactly.min_width = exactly.max_width = w;
      exactly.min_height = exactly.max_height = h;
      gtk_window_set_geometry_hints(gw, nullptr, &exactly, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      fixed_by_hints = true;
    }
    gtk_window_resize(gw, w, h);
    given_size = value::make_map();
    given_size.set("width", value(w));
    given_size.set("height", value(h));
  }
  if (read_text(attributes, "frame") == "extended") gtk_window_set_decorated(gw, FALSE);
  if (const std::string icon = read_text(attributes, "icon"); !icon.empty()) {
    if (GdkPixbuf* pixbuf = load_icon(docs, icon)) {
      gtk_window_set_icon(gw, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  if (!caption_from_native) {
    if (const value* title = attributes.find("title"); title && title->is_string()) {
      caption = title->get_string();
      gtk_window_set_title(gw, caption.c_str());
    }
  }
  if (read_text(attributes, "alignment") == "5") {
    // Centre on the screen's work area, with the size just asked for.
    int w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    if (width) w = *width;
    if (height) h = *height;
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      place = GdkPoint{area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2)};
      // A staged window goes there when it is shown.
      if (!staged) gtk_window_move(gw, place->x, place->y);
    } else {
      gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    }
  }
  ready = true;
  // Mapped now, once GTK has its size and place as for any first showing.
  if (show_pending) stage();
  // The observer may run script in this page, which waits in this very call: run it afterwards.
  poster->post([](page_caller& caller) {
    auto& ready_window = static_cast<window&>(caller);
    if (auto& observer = document_ready_observer()) observer(ready_window);
    // A copy: the handler may replace itself.
    if (auto handler = ready_window.impl_->ready_handler) handler();
  });
  return given_size;
}

// A window waiting for its document to paint is mapped out of sight: WebKit paints only a page
// whose view is mapped, and the user must see neither the toolkit's blank window nor the
// half-drawn page meanwhile. A window manager pulls the windows it manages onto the screen, so
// the waiting window is one it leaves alone (override-redirect) beyond the screen's edge, and
// fully transparent where a compositor could show it anyway. Once painted it is withdrawn and
// mapped as an ordinary window at its place, its view already holding the page's picture.
void window::impl::stage() {
  if (staged || gtk_widget_get_visible(toplevel)) return;
  staged = true;
  GtkWindow* gw = GTK_WINDOW(toplevel);
  gtk_widget_set_opacity(toplevel, 0.0);
  gtk_window_set_position(gw, GTK_WIN_POS_NONE);
  gtk_widget_realize(toplevel);
  set_unmanaged(true);
  int w = 0, h = 0;
  gtk_window_get_size(gw, &w, &h);
  gtk_window_move(gw, -4 * std::max(w, 1000), -4 * std::max(h, 1000));
  // Not focused while out of sight: the user's keys stay where they are.
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_widget_show(toplevel);
}

void window::impl::set_unmanaged(bool unmanaged) {
  GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
  if (gdk_window && GDK_IS_X11_DISPLAY(gdk_window_get_display(gdk_window)))
    gdk_window_set_override_redirect(gdk_window, unmanaged);
}

// Where a window first appears: where its document asked, else centred over its parent, else
// centred on the screen.
GdkPoint window::impl::place_for(int w, int h) const {
  if (place) return *place;
  if (parent && gtk_widget_get_visible(parent->impl_->toplevel) && !parent->impl_->staged) {
    int px = 0, py = 0, pw = 0, ph = 0;
    gtk_window_get_position(GTK_WINDOW(parent->impl_->toplevel), &px, &py);
    gtk_window_get_size(GTK_WINDOW(parent->impl_->toplevel), &pw, &ph);
    return {px + (pw - w) / 2, py + (ph - h) / 2};
  }
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, w, h};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return {area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2)};
}

void window::impl::move_to_place() {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  int w = 0, h = 0;
  gtk_window_get_size(gw, &w, &h);
  const GdkPoint at = place_for(w, h);
  gtk_window_move(gw, at.x, at.y);
}

void window::impl::present() {
  show_pending = false;
  if (show_timeout) g_source_remove(show_timeout);
  show_timeout = 0;
  if (closed) return;
  GtkWindow* gw = GTK_WINDOW(toplevel);
  if (staged) {
    staged = false;
    // Withdrawn and mapped again in one go: the view never reports itself hidden to its page,
    // which keeps its picture.
    reshowing = true;
    gtk_widget_hide(toplevel);
    set_unmanaged(false);
    gtk_widget_set_opacity(toplevel, 1.0);
    gtk_window_set_focus_on_map(gw, TRUE);
  }
  // The window manager is asked for the place before the window is mapped, never moved after.
  if (!shown_once) move_to_place();
  shown_once = true;
  gtk_widget_show(toplevel);
  gtk_window_present(gw);
  // The keyboard goes to the page at once (its focused element: a dialog's default button).
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (current_state == window_state::hidden) report_state(window_state::normal);
}

void window::impl::set_state(window_state s) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  switch (s) {
    case window_state::normal:
      gtk_window_unfullscreen(gw);
      gtk_window_unmaximize(gw);
      gtk_window_deiconify(gw);
      if (!closed) gtk_widget_show(toplevel);
      break;
    case window_state::minimised: gtk_window_iconify(gw); break;
    case window_state::maximised:
      if (!closed) gtk_widget_show(toplevel);
      gtk_window_maximize(gw);
      break;
    case window_state::hidden: gtk_widget_hide(toplevel); break;
    case window_state::full_screen:
      if (!closed) gtk_widget_show(toplevel);
      gtk_window_fullscreen(gw);
      break;
  }
  // Without a window manager the requests above may never come back as state events; the window
  // is in the asked state as far as the page can tell.
  report_state(s);
}

void window::impl::report_state(window_state s) {
  current_state = s;
  const int number = page_state_number(s);
  if (number == reported_state) return;
  reported_state = number;
  notify_page("dispatchWindowEvent", {value("statechange"), value(number)});
}

gboolean window::impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* me = static_cast<impl*>(data);
  const GdkWindowState s = event->new_window_state;
  // A window shown after waiting out of sight is unmapped for a moment, which the toolkit reports
  // as withdrawn or minimised; the page must not hear of it. Only the program withdraws its
  // windows otherwise, and it reports that itself.
  if (me->reshowing || (s & GDK_WINDOW_STATE_WITHDRAWN)) return FALSE;
  window_state now = window_state::normal;
  if (s & GDK_WINDOW_STATE_ICONIFIED) now = window_state::minimised;
  else if (s & GDK_WINDOW_STATE_FULLSCREEN) now = window_state::full_screen;
  else if (s & GDK_WINDOW_STATE_MAXIMIZED) now = window_state::maximised;
  if (me->closed) return FALSE;
  me->report_state(now);
  return FALSE;
}

gboolean window::impl::on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<impl*>(data)->reshowing = false;
  return FALSE;
}

gboolean window::impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<impl*>(data)->self.close(value());
  return TRUE;  // the object owns the widgets; they go when it is destroyed
}

value window::impl::run_modal(const std::string& url, value child_parameters) {
  // The page that opens a modal window blocks until it closes and cannot paint meanwhile: a
  // window still waiting for its first paint is shown as it is, under its child.
  if (show_pending) present();
  window child(passport{"modal", {}}, docs, window::caption_bar | window::controls, &self);
  gtk_window_set_modal(GTK_WINDOW(child.impl_->toplevel), TRUE);
  child.set_parameters(std::move(child_parameters));
  if (!child.load(url)) return value();
  child.show();
  modal_child = &child;
  // The opener's page waits inside this call; the child's page runs in this nested loop.
  iterate_until([&] { return child.is_closed() || closed; });
  modal_child = nullptr;
  if (!child.is_closed()) child.close();
  return child.close_value();
}

void window::impl::begin_move_drag(int button) {
  if (!gtk_widget_get_realized(toplevel)) return;  // never shown: nothing to move
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(toplevel), button, x, y, GDK_CURRENT_TIME);
}

// Files dragged from the desktop: the view takes text/uri-list drops itself (WebKit would
// otherwise navigate to the file) and hands the addresses to the page.
namespace {

// A drag from another program (the desktop, a file manager) offering addresses; drags inside the
// page (a link, a picture) stay WebKit's.
bool is_outside_uri_drag(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr &&
         g_list_find(gdk_drag_context_list_targets(context), gdk_atom_intern_static_string("text/uri-list"));
}

}  // namespace

gboolean window::impl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_uri_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

gboolean window::impl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_uri_drag(context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void window::impl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                         GtkSelectionData* data, guint, guint time, gpointer self) {
  if (!is_outside_uri_drag(context) ||
      gtk_selection_data_get_data_type(data) != gdk_atom_intern_static_string("text/uri-list"))
    return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> addresses;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u)
      if (g_str_has_prefix(*u, "file://")) addresses.emplace_back(*u);
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !addresses.empty(), FALSE, time);
  if (addresses.empty()) return;
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  static_cast<impl*>(self)->self.deliver_dropped_files(addresses, static_cast<int>(x / zoom), static_cast<int>(y / zoom));
}

// ---------------------------------------------------------------------------------------------
// Public operations

bool window::load(const std::string& url) {
  if (url.rfind("res:", 0) == 0) return false;  // no module resources on this platform
  impl_->ready = false;
  impl_->painted = false;
  impl_->page_gone = false;  // a load starts a new web process when the last one ended
  webkit_web_view_load_uri(impl_->view, url.c_str());
  return true;
}

std::string window::url() const {
  const gchar* uri = webkit_web_view_get_uri(impl_->view);
  return uri ? uri : "";
}

bool window::document_ready() const { return impl_->ready; }

void window::show() {
  impl& me = *impl_;
  if (me.closed) return;
  // Nothing to wait for: drawn already, or no document coming.
  if (me.painted || (!me.ready && !webkit_web_view_is_loading(me.view))) return me.present();
  // Shown once the document has taken its size and place and painted once, or after a while anyway.
  me.show_pending = true;
  if (me.ready) me.stage();
  if (!me.show_timeout)
    me.show_timeout = g_timeout_add(show_fallback_ms, [](gpointer data) -> gboolean {
      auto* me = static_cast<impl*>(data);
      me->show_timeout = 0;
      me->present();
      return G_SOURCE_REMOVE;
    }, impl_.get());
}

void window::close(value result) {
  impl& me = *impl_;
  if (me.closed) return;
  me.closed = true;
  me.close_value = std::move(result);
  if (me.modal_child) me.modal_child->close();
  me.show_pending = false;
  gtk_widget_hide(me.toplevel);
  if (main_loop().main == this) {
    main_loop().closed = true;
    main_loop().result = static_cast<int>(me.close_value.as_int(0));
  }
  g_main_context_wakeup(nullptr);
  if (!me.closed_handler) return;
  // Closes come from GTK signals too (the close button, a dying page): nothing may escape here.
  try {
    me.closed_handler(me.close_value);
  } catch (const std::exception& e) {
    debug_message(message_severity::error, message_source::script, std::string("close handler failed: ") + e.what());
  } catch (...) {
    debug_message(message_severity::error, message_source::script, "close handler failed");
  }
}

bool window::is_closed() const { return impl_->closed; }
const value& window::close_value() const { return impl_->close_value; }
void window::on_closed(std::function<void(const value&)> handler) { impl_->closed_handler = std::move(handler); }
void window::on_document_ready(std::function<void()> handler) { impl_->ready_handler = std::move(handler); }

void window::set_caption(const std::string& text) {
  impl_->caption = text;
  impl_->caption_from_native = true;
  gtk_window_set_title(GTK_WINDOW(impl_->toplevel), text.c_str());
}

std::string window::caption() const { return impl_->caption; }
window_state window::state() const { return impl_->current_state; }
void window::set_state(window_state state) { impl_->set_state(state); }
void window::set_parameters(value parameters) { impl_->parameters = std::move(parameters); }
const value& window::parameters() const { return impl_->parameters; }
std::shared_ptr<ui_poster> window::poster() { return impl_->poster; }
GtkWindow* window::gtk_window() const { return GTK_WINDOW(impl_->toplevel); }
WebKitWebView* window::web_view() const { return impl_->view; }
window* window::parent() const { return impl_->parent; }

value window::call_page_function(const std::string& name, std::vector<value> args) {
  value request = value::make_map();
  request.set("name", name);
  request.set("args", value(std::move(args)));
  return impl_->call_into_page(std::move(request));
}

value window::call_function(const function_ref& fn, std::vector<value> args) {
  value request = value::make_map();
  request.set("fn", value(fn.id));
  request.set("args", value(std::move(args)));
  return impl_->call_into_page(std::move(request));
}

void window::release_function(const function_ref& fn) {
  impl_->releases.push_back(fn.id);
  // With no call pending the page is told now; otherwise with the next answer it receives.
  if (impl_->frames.empty() && impl_->incoming.empty() && impl_->view) {
    value ids = value::make_array();
    for (auto id : impl_->releases) ids.push(value(id));
    impl_->releases.clear();
    const std::string script = "__ltq_bridge.releaseFunctions(" + ids.to_wire() + ")";
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

value window::evaluate(const std::string& script) {
  impl& me = *impl_;
  if (!me.frames.empty()) throw script_error("the page is waiting inside a native call");
  if (me.page_gone) throw script_error(page_gone_message);
  // Shared with the callback, which owns one reference until it has run.
  auto run = std::make_shared<impl::page_wait>();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "source", "s", script.c_str());
  webkit_web_view_call_async_javascript_function(
      me.view,
      "const result = await (0, eval)(source);\n"
      "return globalThis.__ltq_bridge ? __ltq_bridge.encodeWire(result) : JSON.stringify(result);",
      -1, g_variant_dict_end(&arguments), nullptr, "ltq-evaluate", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<impl::page_wait>> keep(static_cast<std::shared_ptr<impl::page_wait>*>(data));
        impl::page_wait& run = **keep;
        GError* error = nullptr;
        JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (run.done) {
          // Abandoned already (the page died); nothing waits for this answer.
        } else if (error) {
          run.thrown = true;
          run.error = error->message;
        } else if (answer) {
          gchar* text = jsc_value_to_string(answer);
          run.result = value::from_wire(text ? text : "");
          g_free(text);
        }
        if (error) g_error_free(error);
        if (answer) g_object_unref(answer);
        run.done = true;
      },
      new std::shared_ptr<impl::page_wait>(run));
  me.waits.push_back(run.get());
  iterate_until([&] { return run->done; });
  me.waits.erase(std::find(me.waits.begin(), me.waits.end(), run.get()));
  if (run->thrown) throw script_error(run->error);
  return std::move(run->result);
}

void window::deliver_dropped_files(const std::vector<std::string>& addresses, int x, int y) {
  std::vector<value> list;
  for (const auto& a : addresses) list.emplace_back(a);
  impl_->notify_page("deliverDrop", {value(x), value(y), value(std::move(list))});
}

void window::set_document_ready_observer(std::function<void(window&)> observer) {
  document_ready_observer() = std::move(observer);
}

void window::bring_to_front() {
  if (impl_->closed || impl_->show_pending) return;
  gtk_window_present(GTK_WINDOW(impl_->toplevel));
}

void window::begin_caption_drag() { impl_->begin_move_drag(GDK_BUTTON_PRIMARY); }

void start_toolkit(int& argc, char**& argv) { gtk_init(&argc, &argv); }

int run_main_loop() {
  iterate_until([] { return main_loop().main == nullptr || main_loop().closed; });
  return main_loop().result;
}

}  // namespace engine
