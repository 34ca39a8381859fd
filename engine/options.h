// Process-wide engine options, set by the program's start-up before any window exists.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Script runtime features granted to every window (bit set: 1 file I/O, 2 socket I/O, 4 eval,
// 8 system information). Kept for the pages to read; WebKit itself offers eval and no file or
// socket access to page script whatever the value.
void set_script_runtime_features(unsigned features);
unsigned script_runtime_features();

// Debug mode: engine messages (console output and uncaught errors of page script, failed document
// requests) go to the debug output, one line each, prefixed by severity ("info:", "warning:",
// "error:") and source ("DOM: ", "csss!: ", "css: ", "script: ").
void set_debug_mode(bool on);
bool debug_mode();

enum class message_severity { info, warning, error };
enum class message_source { dom, csss, css, script };

// Where debug messages go: standard error unless replaced. The sink receives the whole prefixed
// line without the line end. Passing an empty function restores standard error.
using debug_sink = std::function<void(std::string_view line)>;
void set_debug_output(debug_sink sink);

// The languages of the program's pages, most preferred first ("zh-CN"): date and time fields and
// the page's default locale follow them instead of the process's locale, so that a date reads in
// the pages' own order under any locale. Empty (the default) leaves WebKit's choice.
void set_page_languages(std::vector<std::string> languages);

// Sends one message to the debug output when debug mode is on.
void debug_message(message_severity severity, message_source source, std::string_view text);

}  // namespace engine
