// What native code may ask of the page it serves: call a page function, by name or by a
// reference script handed over, and run work on the UI thread from any thread.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/value.h"

namespace platform {
class unflushed_volumes;
}

namespace engine {

// A script error raised inside a page function that native code called; carries its message.
class script_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class page_caller {
 public:
  virtual ~page_caller() = default;

  // Calls a global function of the page by name and answers its result. Works in the middle of a
  // native method called by that page. Throws script_error when the function throws or is missing.
  virtual value call_page_function(const std::string& name, std::vector<value> args) = 0;

  // Calls a function that script handed over as a value. UI thread only.
  virtual value call_function(const function_ref& fn, std::vector<value> args) = 0;

  // Drops the page's hold on a function reference once native code no longer needs it.
  virtual void release_function(const function_ref& fn) = 0;

  // Where methods called by this page note the volumes they write in place, for the page to make
  // them durable once, at the end of its run (Window.this.flushWrites() in the page runtime).
  // None: a change of a file's bytes in place flushes itself before its method answers, and times
  // are left to the system's write-back.
  virtual platform::unflushed_volumes* written_volumes() { return nullptr; }
};

// A thread-safe way to run work on the UI thread, in the order posted. Work posted after the
// window is gone is dropped, never run against a dead window.
class ui_poster {
 public:
  virtual ~ui_poster() = default;
  virtual void post(std::function<void(page_caller&)> work) = 0;
};

}  // namespace engine
