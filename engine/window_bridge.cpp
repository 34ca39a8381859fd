// The page bridge of engine::window: calls from the page through prompt() answered by native
// methods and engine operations, and calls from native code into the page, through a pending
// prompt or as script.
#include "engine/window_impl.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "engine/file_addresses.h"
#include "engine/options.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace engine {

namespace {

constexpr const char* bridge_marker = "\x01ltq-bridge";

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

std::string json_string_literal(const std::string& text) { return value(text).to_wire(); }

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
  if (page_gone) throw script_error(detail::page_gone_message);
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
  detail::iterate_until([&] { return wait.done; });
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
  detail::iterate_until([&] { return wait->done; });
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
  debug_message(message_severity::error, message_source::dom, detail::page_gone_message);
  me->page_gone = true;
  me->abandon_waits(detail::page_gone_message);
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
  if (name == "get_state") return value(detail::page_state_number(current_state));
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
  if (name == "flush_writes") {
    const int err = unflushed.flush();
    return value(err == 0 ? 0 : platform::windows_error_from_errno(err));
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

}  // namespace engine
