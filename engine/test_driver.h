// Drives real windows from UI tests (GoogleTest under xvfb-run): run script in a page, wait for
// conditions, answer modal windows, drop files, save snapshots.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/value.h"
#include "engine/window.h"

namespace engine::test_driver {

using namespace std::chrono_literals;

// Every wait limit below, and those of the tests' own waiting loops (through `scaled`), is
// multiplied by one factor: LTQ_TEST_TIME_SCALE when it holds a positive number, else 3, so that
// a loaded machine makes a test slower, never red. A limit only ends a wait that failed anyway:
// a wait whose condition comes true returns at once.
double time_scale();
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// Initialises GTK once; false when there is no display (the test should skip).
bool init();

// Runs the main loop for a while (a fixed time, not scaled: it is no limit).
void pump(std::chrono::milliseconds duration);

// Waits until the window's document is ready and, for a window being shown, until it is on the
// screen (its document painted at its size); false on timeout.
bool wait_for_load(window& w, std::chrono::milliseconds deadline = 10s);

// Runs script in the page (expression or statements; promises are awaited) and answers its value.
// A thrown script error answers an error value with its message; a timeout too.
value run_script(window& w, const std::string& script, std::chrono::milliseconds deadline = 10s);

// Re-evaluates a script condition until it is truthy; false on timeout.
bool wait_until(window& w, const std::string& condition, std::chrono::milliseconds deadline = 10s);

// Runs the main loop until a native condition holds; false on timeout. For what script cannot
// see (a closed window, its size, work posted from a thread).
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s);

// Registers a one-shot handler run when a window whose URL ends with `url_suffix` has loaded its
// document (for modal children, whose nested loop keeps the test's own code from running).
// The handler may run script in that window, e.g. click its "btn_ok".
void on_window_opened(std::string url_suffix, std::function<void(window&)> handler);
void clear_window_handlers();

// Drops files on the view at a point in CSS pixels, through the window's own drop path.
void drop_files(window& w, const std::vector<std::string>& addresses, int x, int y);

// Waits until the window is on the screen for the user (shown, and no longer waiting out of sight
// for its document's first paint); false on timeout.
bool wait_for_shown(window& w, std::chrono::milliseconds deadline = 10s);

// Presses and releases a key as the keyboard does: GDK key events (keyval as GDK names it, such as
// GDK_KEY_Tab or GDK_KEY_ISO_Left_Tab; modifiers a GdkModifierType mask) delivered to the window,
// which hands them to its focused web view.
void press_key(window& w, unsigned keyval, unsigned modifiers = 0);

// Saves a PNG of the window's view into $LTQ_SNAPSHOT_DIR (default "snapshots" in the working
// folder) as NAME.png; answers the file's path, "" on failure.
std::string snapshot(window& w, const std::string& name);

// Saves a PNG of the window as it stands on the screen now, drawn from what its page painted
// last, also while that page waits inside a modal window; same folder and answer as snapshot().
std::string screen_snapshot(window& w, const std::string& name);

}  // namespace engine::test_driver
