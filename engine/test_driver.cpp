/*
 * Drives real GTK/WebKit windows for UI tests by spinning the default GLib main context until a
 * condition holds or a deadline passes, with every limit multiplied by time_scale(). iterate_until
 * is the core that waits, script runs and snapshots all go through. Script runs and snapshots
 * start an asynchronous WebKit call. Its callback takes ownership of a heap copy of a shared_ptr
 * to a result record, so a callback that arrives after a timeout still writes into live memory.
 * init() must run first: it registers run_opened_handlers as the document-ready observer, which
 * consumes the one-shot handlers queued by on_window_opened.
 */
#include "engine/test_driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "engine/web_context.h"

namespace engine::test_driver {

namespace {

struct opened_handler {
  std::string url_suffix;
  std::function<void(window&)> handler;
};

// Created on first call and shared by on_window_opened, clear_window_handlers and the
// document-ready observer.
std::vector<opened_handler>& opened_handlers() {
  static std::vector<opened_handler> handlers;
  return handlers;
}

// An empty suffix matches any text; a suffix longer than the text fails the size check before
// compare is reached.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void run_opened_handlers(window& w) {
  const std::string url = w.url();
  auto& handlers = opened_handlers();
  // Only the first matching handler runs. It is moved out and erased before it is called, so it
  // runs once, and it may register new handlers without invalidating this iterator, because the
  // loop returns right after the call.
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    if (!ends_with(url, it->url_suffix)) continue;
    auto handler = std::move(it->handler);
    handlers.erase(it);
    handler(w);
    return;
  }
}

// Iterates the main loop until `done` or the deadline; answers whether `done` came true.
template <typename Done>
bool iterate_until(Done done, std::chrono::milliseconds deadline) {
  // The timer flips this local flag. The loop exits only when done or expired, and a timer that
  // never fired is removed before return, so the pointer never outlives this frame.
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(deadline.count()), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself by returning G_SOURCE_REMOVE, so it is removed
  // here only when it has not fired.
  if (!expired) g_source_remove(timer);
  // Re-checks done() instead of returning !expired, so a condition that came true in the same
  // iteration as the timer still counts as met.
  return done();
}

// An error value, which is how a failed or timed-out run comes back, counts as false, so
// wait_until keeps trying. Arrays, maps and functions fall to the default and count as true.
bool truthy(const value& v) {
  switch (v.type()) {
    case value::kind::undefined:
    case value::kind::null:
    case value::kind::error: return false;
    case value::kind::boolean: return v.get_bool();
    case value::kind::integer: return v.get_int() != 0;
    case value::kind::floating: return v.get_float() != 0;
    case value::kind::string: return !v.get_string().empty();
    default: return true;
  }
}

// Result of one script run; shared with the callback, which may come after a timeout.
struct script_run {
  bool done = false;
  bool failed = false;
  std::string text;
};

}  // namespace

double time_scale() {
  // Read once per process. The whole variable must parse as a number in the open range 0 to 1000:
  // "2.5" gives 2.5, while "abc", "0" or "2x" give 3.
  static const double scale = [] {
    const char* text = std::getenv("LTQ_TEST_TIME_SCALE");
    if (!text || !*text) return 3.0;
    char* end = nullptr;
    const double read = std::strtod(text, &end);
    return end != text && *end == '\0' && read > 0 && read < 1000 ? read : 3.0;
  }();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  // With the default scale, 10000 ms becomes 30000 ms; any fractional milliseconds are truncated.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(static_cast<double>(limit.count()) * time_scale()));
}

bool init() {
  // The lambda runs once. After a failed gtk_init_check, later calls answer false without
  // retrying.
  static const bool ready = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    detail::shared_web_context();
    window::set_document_ready_observer(&run_opened_handlers);
    return true;
  }();
  return ready;
}

void pump(std::chrono::milliseconds duration) {
  // A condition that is never true keeps the loop running for the whole duration.
  iterate_until([] { return false; }, duration);
}

namespace {

// Mapped out of sight until its document has painted at its size (the window's ready-to-show step).
bool waiting_to_be_shown(window& w) {
  GtkWidget* top = GTK_WIDGET(w.gtk_window());
  // An unmapped window never counts as waiting, so wait_for_load does not hang on a window that is
  // never shown.
  return gtk_widget_get_mapped(top) && gtk_widget_get_opacity(top) < 0.99;
}

}  // namespace

bool wait_for_load(window& w, std::chrono::milliseconds deadline) {
  return iterate_until([&] { return w.document_ready() && !waiting_to_be_shown(w); }, scaled(deadline));
}

namespace {

// run_script with a limit that is final (scaled already).
value run_script_within(window& w, const std::string& script, std::chrono::milliseconds limit) {
  // Shared with the callback, because after a timeout the callback can still come later and write
  // into it.
  auto run = std::make_shared<script_run>();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The script travels as the argument `source`, not spliced into the body, so it needs no
  // quoting. The indirect eval `(0, eval)` runs it in global scope, and its completion value is
  // awaited.
  g_variant_dict_insert(&arguments, "source", "s", script.c_str());
  webkit_web_view_call_async_javascript_function(
      w.web_view(),
      "const result = await (0, eval)(source);\n"
      "return globalThis.__ltq_bridge ? __ltq_bridge.encodeWire(result) : JSON.stringify(result);",
      -1, g_variant_dict_end(&arguments), nullptr, "ltq-test", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the heap shared_ptr handed over as user data and frees it when the
        // callback returns.
        std::unique_ptr<std::shared_ptr<script_run>> keep(static_cast<std::shared_ptr<script_run>*>(data));
        script_run& run = **keep;
        GError* error = nullptr;
        JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A thrown script error arrives as a GError, and its message becomes the error value.
        if (error) {
          run.failed = true;
          run.text = error->message;
          g_error_free(error);
        } else if (answer) {
          gchar* text = jsc_value_to_string(answer);
          run.text = text ? text : "";
          g_free(text);
        }
        if (answer) g_object_unref(answer);
        run.done = true;
      },
      new std::shared_ptr<script_run>(run));
  // On timeout the call keeps running, and its late callback writes into `run`, which the
  // callback's own copy keeps alive. The error message includes the script text.
  if (!iterate_until([&] { return run->done; }, limit)) return value::make_error("timed out: " + script);
  if (run->failed) return value::make_error(run->text);
  return value::from_wire(run->text);
}

}  // namespace

value run_script(window& w, const std::string& script, std::chrono::milliseconds deadline) {
  return run_script_within(w, script, scaled(deadline));
}

bool wait_until(window& w, const std::string& condition, std::chrono::milliseconds deadline) {
  // One deadline covers every attempt. Each run gets only the time left, so a hanging condition
  // cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + scaled(deadline);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (truthy(run_script_within(w, condition, left))) return true;
    // A fixed, unscaled 20 ms pause between attempts lets page work proceed.
    pump(std::chrono::milliseconds(20));
  }
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  // Woken now and then, so that a condition changed outside the loop's sources is seen too.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool met = iterate_until(condition, scaled(deadline));
  // The tick repeats forever, so it must be removed here.
  g_source_remove(tick);
  return met;
}

void on_window_opened(std::string url_suffix, std::function<void(window&)> handler) {
  // Among handlers whose suffixes match the same window, the one registered earliest fires first.
  opened_handlers().push_back({std::move(url_suffix), std::move(handler)});
}

void clear_window_handlers() { opened_handlers().clear(); }

void drop_files(window& w, const std::vector<std::string>& addresses, int x, int y) {
  w.deliver_dropped_files(addresses, x, y);
}

bool wait_for_shown(window& w, std::chrono::milliseconds deadline) {
  // Unlike wait_for_load, this requires the window to be mapped, because waiting_to_be_shown
  // answers false for an unmapped window.
  return wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.gtk_window())) && !waiting_to_be_shown(w); }, deadline);
}

namespace {

void send_key_event(window& w, GdkEventType type, guint keyval, GdkModifierType state) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  // A widget that has no GdkWindow yet (for example, one not yet realized) gets no event.
  if (!target) return;
  GdkDisplay* display = gdk_window_get_display(target);
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free releases the event's window, hence the extra reference.
  event->key.window = GDK_WINDOW(g_object_ref(target));
  event->key.send_event = FALSE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = state;
  event->key.keyval = keyval;
  // The key that makes this keyval on the keyboard's map (ISO_Left_Tab: Tab at the shifted level).
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    // The first keymap entry is used. Without any entry, keycode and group stay zero.
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  // Setting the device makes GTK treat the event as coming from the keyboard.
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

void press_key(window& w, unsigned keyval, unsigned modifiers) {
  const auto state = static_cast<GdkModifierType>(modifiers);
  // The press and the release carry the same modifier state.
  send_key_event(w, GDK_KEY_PRESS, keyval, state);
  send_key_event(w, GDK_KEY_RELEASE, keyval, state);
}

namespace {

// Where a snapshot named `name` goes: $LTQ_SNAPSHOT_DIR, or "snapshots" in the working folder.
std::string snapshot_path(const std::string& name) {
  const char* configured = std::getenv("LTQ_SNAPSHOT_DIR");
  const std::filesystem::path folder = configured && *configured ? configured : "snapshots";
  std::error_code ignored;
  // Errors are ignored. If the folder cannot be made, writing the PNG fails and the caller answers
  // "".
  std::filesystem::create_directories(folder, ignored);
  // The name is used as given: "home" becomes snapshots/home.png.
  return (folder / (name + ".png")).string();
}

}  // namespace

std::string snapshot(window& w, const std::string& name) {
  const std::string path = snapshot_path(name);

  // Shared with the callback, which may come after a timeout and then still hands a surface over.
  struct shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    // The surface is destroyed by whichever holder, this frame or the late callback, releases the
    // record last.
    ~shot() {
      if (surface) cairo_surface_destroy(surface);
    }
  };
  auto taken = std::make_shared<shot>();
  webkit_web_view_get_snapshot(
      w.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<shot>> keep(static_cast<std::shared_ptr<shot>*>(data));
        (*keep)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*keep)->done = true;
      },
      new std::shared_ptr<shot>(taken));
  // The 10 s limit is scaled. A timeout or a missing surface answers "".
  if (!iterate_until([&] { return taken->done; }, scaled(std::chrono::milliseconds(10000))) || !taken->surface) return "";
  const bool written = cairo_surface_write_to_png(taken->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  return written ? path : "";
}

std::string screen_snapshot(window& w, const std::string& name) {
  const std::string path = snapshot_path(name);
  GtkWidget* view = GTK_WIDGET(w.web_view());
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  // A view that has no allocation yet answers "" and no file is written.
  if (width <= 0 || height <= 0) return "";
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // Draws synchronously into an image surface from what the widget paints now, without waiting for
  // the page.
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written ? path : "";
}

}  // namespace engine::test_driver
