/*
 * Holds the process-wide engine options in one record made on first use, and reads and writes each
 * of them under that record's one mutex. debug_message builds a line from a severity prefix, a
 * source prefix and the text, then hands it to the sink or writes it to standard error.
 */
#include "engine/options.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace engine {

namespace {

struct engine_options {
  std::mutex lock;  // debug messages may come from any thread
  unsigned runtime_features = 0;
  bool debug = false;
  debug_sink sink;
};

// A function-local static is made on its first call, and that start is thread-safe, so no order
// among static initializers matters.
engine_options& options() {
  static engine_options instance;
  return instance;
}

std::string_view severity_prefix(message_severity severity) {
  switch (severity) {
    case message_severity::info: return "info:";
    case message_severity::warning: return "warning:";
    case message_severity::error: return "error:";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "info:";
}

std::string_view source_prefix(message_source source) {
  switch (source) {
    case message_source::dom: return "DOM: ";
    case message_source::csss: return "csss!: ";
    case message_source::css: return "css: ";
    case message_source::script: return "script: ";
  }
  return "script: ";
}

}  // namespace

void set_script_runtime_features(unsigned features) {
  std::lock_guard guard(options().lock);
  options().runtime_features = features;
}

unsigned script_runtime_features() {
  std::lock_guard guard(options().lock);
  return options().runtime_features;
}

void set_debug_mode(bool on) {
  std::lock_guard guard(options().lock);
  options().debug = on;
}

bool debug_mode() {
  std::lock_guard guard(options().lock);
  return options().debug;
}

void set_debug_output(debug_sink sink) {
  std::lock_guard guard(options().lock);
  options().sink = std::move(sink);
}

void debug_message(message_severity severity, message_source source, std::string_view text) {
  // The sink runs under this non-recursive lock, so it must not call these functions; the lock
  // also keeps lines from different threads apart.
  std::lock_guard guard(options().lock);
  if (!options().debug) return;
  std::string line;
  // A CSS warning reads "warning:css: " followed by the text.
  line.append(severity_prefix(severity)).append(source_prefix(source)).append(text);
  if (options().sink) {
    options().sink(line);
  } else {
    // Only standard error gets the line end; a sink receives the line without it.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace engine
