// A top-level window showing one document in a web view, with the page bridge: the page calls the
// passport's methods as Window.this.frame.NAME(...) and gets answers synchronously, and native code
// calls page functions back (page_caller), also in the middle of a native method. Methods that a
// program's web process extension offers under the same names run inside the web process instead
// (engine/web_extension.h); the page cannot tell the two apart.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace engine {

enum class window_state { normal, minimised, maximised, hidden, full_screen };

class window : public page_caller {
 public:
  // Creation flags; combine with |.
  enum flag : unsigned {
    caption_bar = 1u << 0,  // decorated with a title bar (unless the document asks for an extended frame)
    resizable = 1u << 1,
    controls = 1u << 2,     // minimise / maximise / close buttons
    main_window = 1u << 3,  // closing it ends run_main_loop()
    // No developer tools for the page, not even in debug mode (engine/options.h), which
    // otherwise offers them in every window.
    no_script_debugging = 1u << 4,
  };

  // `docs` serves "this://app/NAME" for this window and must outlive it. A window with a parent is
  // kept above it (transient) and placed over it.
  window(passport methods, const archive& docs, unsigned flags, window* parent = nullptr);
  // Not while one of its own native methods or calls into its page is running (they wait in
  // nested loops and go on with the window afterwards); close() it there instead.
  ~window() override;
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // Starts loading "this://app/NAME" or "file:///path" (any URL WebKit loads). "res:" URLs are
  // discarded (answers false).
  bool load(const std::string& url);
  // The address of the current document ("" before the first load).
  std::string url() const;
  // True once the current document's DOM is ready and its window attributes were applied.
  bool document_ready() const;

  void show();
  // Brings a shown window to the front, restoring it when minimised (another instance of the
  // program asks for this). A window still waiting for its document comes up by itself.
  void bring_to_front();
  // Starts moving the window with the pointer, as if its caption had been pressed.
  void begin_caption_drag();
  // Closes the window with a value (undefined for none): hides it now and ends a modal wait or the
  // main loop for it. Later closes are ignored. The object stays valid until destroyed. A window
  // whose page's web process ends closes itself with undefined; calls into that page then fail.
  void close(value result = value());
  bool is_closed() const;
  const value& close_value() const;
  // Called once when the window closes, with its close value.
  void on_closed(std::function<void(const value&)> handler);
  // Called on the UI thread each time a document of this window has become ready, once its
  // window attributes were applied and the page can take calls (its scripts have run).
  void on_document_ready(std::function<void()> handler);

  void set_caption(const std::string& text);
  std::string caption() const;

  window_state state() const;
  void set_state(window_state state);

  // The value a modal child sees as Window.this.parameters.
  void set_parameters(value parameters);
  const value& parameters() const;

  // Runs work on the UI thread from any thread, in order; dropped once the window is gone.
  std::shared_ptr<ui_poster> poster();

  // The GTK window, for pickers that must be modal to it, and the web view inside it.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;
  window* parent() const;

  // page_caller. UI thread only. While the page waits inside a native call the request travels
  // through that pending call; otherwise it is run as script. Both wait in a nested main loop.
  value call_page_function(const std::string& name, std::vector<value> args) override;
  value call_function(const function_ref& fn, std::vector<value> args) override;
  void release_function(const function_ref& fn) override;
  platform::unflushed_volumes* written_volumes() override;

  // Runs a script (statements or an expression) in the page's global scope and answers its
  // completion value; a promise is awaited. Throws script_error when the script throws. The page
  // must not be blocked inside a native call (tests, helpers).
  value evaluate(const std::string& script);

  // Hands files dropped at a point of the view (CSS pixels) to the page: a bubbling "filedrop"
  // event on the innermost element there, detail {type: "file", data: address or [addresses]}.
  // The GTK drop handler calls this with the addresses of a text/uri-list drop.
  void deliver_dropped_files(const std::vector<std::string>& addresses, int x, int y);

  // Called, from the main loop, each time any window's document becomes ready (test driver hook).
  static void set_document_ready_observer(std::function<void(window&)> observer);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// Starts the toolkit with the program's command line, which may lose the toolkit's own options.
// Once, before any window; windows made without it start the toolkit without a command line.
void start_toolkit(int& argc, char**& argv);

// Runs the UI main loop until the main window closes; answers its close value as an integer
// (0 when it closed without a number). Answers 0 at once when no main window is open.
int run_main_loop();

}  // namespace engine
