// The window object: its widgets, the queue of posted work, the public operations and the main
// loop. The page bridge, the modal loop and placement live beside it (engine/window_impl.h).
#include "engine/window_impl.h"

#include <algorithm>
#include <utility>

#include "engine/options.h"
#include "engine/web_context.h"

// The page runtime scripts, packed from engine/runtime/.
const engine::archive& ltq_engine_runtime_archive();

namespace engine {

namespace {

// The settings line and this script are joined into one script, so __ltq_config exists before the
// core runs.
constexpr const char* runtime_core = "core.js";

// The runtime's scripts in load order: the window's settings with the core, then every other
// runtime script in name order, each on its own so that a fault in one leaves the others working.
std::vector<std::string> runtime_scripts(const passport& methods, bool debug) {
  value names = value::make_array();
  for (const auto& name : methods.method_names()) names.push(value(name));
  // For example, with debug off the first script starts with the passport's method names in wire
  // form, then "debug: false};", then core.js.
  std::vector<std::string> scripts{"globalThis.__ltq_config = {methods: " + names.to_wire() +
                                   ", debug: " + (debug ? "true" : "false") + "};\n"};
  const archive& runtime = ltq_engine_runtime_archive();
  auto text_of = [](const archive::entry& e) {
    return std::string(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
  };
  // Appended to the first script. Without a core.js entry, the first script holds only the
  // settings.
  for (const auto& e : runtime.entries())
    if (e.name == runtime_core) scripts.front() += text_of(e);
  // Only names longer than three characters that end in ".js" are taken, so a bare ".js" is
  // skipped; they follow the order of runtime.entries().
  for (const auto& e : runtime.entries())
    if (e.name != runtime_core && e.name.size() > 3 && e.name.substr(e.name.size() - 3) == ".js")
      scripts.push_back(text_of(e));
  return scripts;
}

}  // namespace

// Checks the target, the queue and whether the page can take a call under the same lock. When any
// check fails it clears draining_ and returns an empty function, which ends drain's loop.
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

// draining_ makes a drain entered while another runs, for example from a loop nested inside a
// piece of work, return at once and leave the queue to the outer drain.
void window_poster::drain() {
  {
    std::lock_guard guard(lock_);
    scheduled_ = false;
    if (draining_) return;
    draining_ = true;
  }
  // Each next_work call refreshes target, so every piece runs against the window current when it
  // is taken.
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
  // Made first: this initialises GTK if needed and registers the scheme before any widget or view
  // exists.
  WebKitWebContext* context = detail::shared_web_context();
  toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Takes ownership of the floating reference; destroy_widgets drops it after gtk_widget_destroy.
  g_object_ref_sink(toplevel);
  gtk_window_set_default_size(GTK_WINDOW(toplevel), 800, 600);
  gtk_window_set_resizable(GTK_WINDOW(toplevel), (flags & window::resizable) != 0);
  // Decorations appear with caption_bar or controls; without controls the close button is also
  // removed.
  gtk_window_set_decorated(GTK_WINDOW(toplevel), (flags & (window::caption_bar | window::controls)) != 0);
  if (!(flags & window::controls)) gtk_window_set_deletable(GTK_WINDOW(toplevel), FALSE);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(toplevel), GTK_WINDOW(parent->impl_->toplevel));
    gtk_window_set_position(GTK_WINDOW(toplevel), GTK_WIN_POS_CENTER_ON_PARENT);
  }

  // Each runtime script is its own user script for the top frame at document start, in
  // runtime_scripts order. So the settings and core run first, before any page script.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : runtime_scripts(methods, debug_mode())) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  // The view keeps the content manager, so the local reference is dropped just after.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  // Developer tools appear only in debug mode, and only when the window did not ask for
  // no_script_debugging.
  webkit_settings_set_enable_developer_extras(settings, debug_mode() && !(flags & window::no_script_debugging));
  // Our pages are static forms and lists: GL compositing buys them nothing and, where the GL is
  // software (llvmpipe under Xvfb, many virtual machines), costs ~75 MiB per web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Only a pointer to docs is kept, so the archive must outlive this view until destroy_widgets
  // forgets it.
  detail::serve_view_from(view, docs);

  // Every handler gets this impl as its data; destroy_widgets disconnects them all by that
  // pointer.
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

// Order matters: the fallback timer goes first, so it cannot present a destroyed window. Handlers
// are disconnected so destruction signals do not reach this impl. The view is forgotten before
// destruction, so no later request finds a dead view.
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
  // A main window becomes the main loop's main, not closed and with result 0, until it closes or
  // is destroyed.
  if (flags & main_window) detail::main_loop() = detail::main_loop_state{this, false, 0};
}

// The poster is detached first, so no posted work reaches a window being torn down. Then prompts
// are closed, waits abandoned and the main loop told; widgets go last.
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
  // Clearing main makes run_main_loop's condition true, so the loop returns.
  if (detail::main_loop().main == this) {
    if (!detail::main_loop().closed) detail::main_loop().closed = true;
    detail::main_loop().main = nullptr;
  }
  me.destroy_widgets();
}

// ---------------------------------------------------------------------------------------------
// Public operations

bool window::load(const std::string& url) {
  // Any other address resets ready and painted, so show waits for the new document again.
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

// Does nothing once closed. It presents at once when already painted, or when nothing is loading
// and the document is not ready. Otherwise it waits, arming a single fallback timer that a second
// call does not re-arm.
void window::show() {
  impl& me = *impl_;
  if (me.closed) return;
  // Nothing to wait for: drawn already, or no document coming.
  if (me.painted || (!me.ready && !webkit_web_view_is_loading(me.view))) return me.present();
  // Shown once the document has taken its size and place and painted once, or after a while anyway.
  me.show_pending = true;
  if (me.ready) me.stage();
  if (!me.show_timeout)
    me.show_timeout = g_timeout_add(detail::show_fallback_ms, [](gpointer data) -> gboolean {
      auto* me = static_cast<impl*>(data);
      // Cleared before presenting, so destroy_widgets never removes a source that has already
      // ended.
      me->show_timeout = 0;
      me->present_unpainted();
      return G_SOURCE_REMOVE;
    }, impl_.get());
}

// Only the first close counts: later calls return at once and keep the first value. For the main
// window the value becomes the loop's result through as_int(0), so a value that is not a number
// gives 0.
void window::close(value result) {
  impl& me = *impl_;
  if (me.closed) return;
  me.closed = true;
  me.close_value = std::move(result);
  if (me.modal_child) me.modal_child->close();
  me.show_pending = false;
  gtk_widget_hide(me.toplevel);
  if (detail::main_loop().main == this) {
    detail::main_loop().closed = true;
    detail::main_loop().result = static_cast<int>(me.close_value.as_int(0));
  }
  // Wakes an iteration blocked in the main context, so iterate_until checks the closed flag again.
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

platform::unflushed_volumes* window::written_volumes() { return &impl_->unflushed; }

// Ids collect in releases. They are sent now only when no call is pending and the view exists; the
// script's result is ignored.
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

// Refused while a native call is in progress or after the page died. The script runs through
// indirect eval at global scope and is awaited, so a promise gives its settled value. The result
// is encoded by the bridge when present, otherwise with JSON.stringify.
value window::evaluate(const std::string& script) {
  impl& me = *impl_;
  if (!me.frames.empty()) throw script_error("the page is waiting inside a native call");
  if (me.page_gone) throw script_error(detail::page_gone_message);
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
        // done already set means abandon_waits ended this wait; the answer is dropped.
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
  // Listed in waits so abandon_waits can end it, and removed once the wait is over.
  me.waits.push_back(run.get());
  detail::iterate_until([&] { return run->done; });
  me.waits.erase(std::find(me.waits.begin(), me.waits.end(), run.get()));
  if (run->thrown) throw script_error(run->error);
  return std::move(run->result);
}

void window::deliver_dropped_files(const std::vector<std::string>& addresses, int x, int y) {
  std::vector<value> list;
  for (const auto& a : addresses) list.emplace_back(a);
  // The page's deliverDrop receives x, y and the addresses in that order.
  impl_->notify_page("deliverDrop", {value(x), value(y), value(std::move(list))});
}

void window::set_document_ready_observer(std::function<void(window&)> observer) {
  detail::document_ready_observer() = std::move(observer);
}

void window::bring_to_front() {
  // Ignored while closed or while a show is still pending, so it cannot reveal a window before its
  // first paint or fallback timer.
  if (impl_->closed || impl_->show_pending) return;
  gtk_window_present(GTK_WINDOW(impl_->toplevel));
}

void window::begin_caption_drag() { impl_->begin_move_drag(GDK_BUTTON_PRIMARY); }

void start_toolkit(int& argc, char**& argv) { gtk_init(&argc, &argv); }

int run_main_loop() {
  // Returns when the main window is closed or destroyed. A destroyed window keeps the result last
  // set, 0 unless close set one.
  detail::iterate_until([] { return detail::main_loop().main == nullptr || detail::main_loop().closed; });
  return detail::main_loop().result;
}

}  // namespace engine
