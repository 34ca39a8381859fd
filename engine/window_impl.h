// The inside of engine::window, shared by the files that make it up: window.cpp (construction,
// posted work, public operations, the main loop), window_bridge.cpp (the page bridge: calls from
// the page and into it), window_modal.cpp (the nested loop of a modal child window) and
// window_placement.cpp (document attributes, showing, place, state, dropped files). Private to
// the engine.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/window.h"
#include "platform/volume_flushes.h"

namespace engine {

namespace detail {

inline constexpr const char* page_gone_message = "the page's web process ended";
// A window whose document never says it has painted (a broken page) is shown after this anyway.
inline constexpr guint show_fallback_ms = 5000;

// Page-visible window states (Window.WINDOW_*).
inline int page_state_number(window_state s) {
  switch (s) {
    case window_state::normal: return 1;
    case window_state::minimised: return 2;
    case window_state::maximised: return 3;
    case window_state::hidden: return 4;
    case window_state::full_screen: return 5;
  }
  return 1;
}

// The one main window of the process and what its close left for run_main_loop().
struct main_loop_state {
  window* main = nullptr;
  bool closed = false;
  int result = 0;
};

inline main_loop_state& main_loop() {
  static main_loop_state state;
  return state;
}

inline std::function<void(window&)>& document_ready_observer() {
  static std::function<void(window&)> observer;
  return observer;
}

// Runs the default main context until `done` says so.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace detail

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
  // Volumes the page's methods wrote in place since the page last flushed them.
  platform::unflushed_volumes unflushed;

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
  value apply_appearance(const value& attributes);
  void apply_resizable(const value& attributes);
  value apply_size(const value& attributes);
  void hold_at_size(int width, int height);
  void apply_icon(const std::string& address);
  void apply_title(const value& attributes);
  void centre_on_screen(const value& attributes);
  void stage();
  void set_unmanaged(bool unmanaged);
  GdkPoint place_for(int width, int height) const;
  void move_to_place();
  void present();
  void present_unpainted();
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

}  // namespace engine
