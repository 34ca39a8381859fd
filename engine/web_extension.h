// Native methods that run inside the web process, where the page calls them as plain functions
// instead of through the dialog bridge (a round trip to the program's process per call). Only
// methods that touch files belong here: whatever opens windows or dialogs, starts threads or
// keeps state of the program stays in the program's process.
//
// How it fits together:
//  - A program lists each method once, in its passport, with where it runs (method_entry::where).
//    Its extension module (a loadable module WebKit starts in every web process) names, through
//    ENGINE_WEB_EXTENSION_ENTRY, the function that makes the passport's web-process entries for a
//    page; the engine holds no name of the program's. set_web_extensions_directory() tells the
//    shared web context where that module lies, before the first page starts.
//  - For every main-frame document of the program (this://app/ and file:// addresses) the
//    extension defines __ltq_direct(name, arguments) and __ltq_direct_names on the page's global
//    object; the page runtime (core.js) takes them away from the page and routes the passport's
//    methods of those names through them. Every other method, and every method when the module
//    is missing, goes through the bridge as before.
//  - A call runs the same binding (engine::invoke) on the same wire form as the bridge, so the
//    method table and what the page sees stay the same; page functions a method calls back are
//    called directly in the page's context.
//  - The functions are made with JavaScriptCore's C interface: a call costs a few microseconds,
//    which at two or three calls per entry is most of what an apply spends outside the files.
//  - __ltq_flush_writes() flushes, once per volume, what this process's methods wrote in place
//    since the last time (engine::page_caller::written_volumes); the runtime offers it to the page
//    as Window.this.flushWrites(), with the program's own flush, not as a method of the table.
//  - A result that is a list of plain texts (a folder's listing) travels as an array of script
//    strings of about 64 KB, the texts joined by "\x01", which the runtime splits: reading
//    100,000 paths as one JSON text was most of the one long pause of adding a large folder.
//  - A method whose list answer can come in pieces (method_entry::pieces) is also read so: the
//    runtime's Window.this.answerInPieces(name, ...) opens the answer here and takes one piece
//    per call, so that the page paints between them.
#pragma once

#include <string>
#include <vector>

#include "engine/page_calls.h"
#include "engine/passport.h"

namespace engine {

// Makes a program's methods that run in the web process; `page` reaches the page that is calling
// and lives as long as the module. Entries not marked runs_in::web_process are left out.
using web_process_table = std::vector<method_entry> (*)(page_caller& page);

// Web process side, called once by the module's entry (below): serves `table`'s methods to the
// program's documents of this web process.
void serve_web_process_methods(web_process_table table);

// Program side: the folder holding the extension module, for web processes started from now on.
// Call before the first window is created; an empty or missing folder leaves every method on
// the bridge.
void set_web_extensions_directory(const std::string& folder);

}  // namespace engine

// The entry WebKit calls when it loads a program's extension module, written once in the module's
// source: ENGINE_WEB_EXTENSION_ENTRY(the program's web_process_table function).
#define ENGINE_WEB_EXTENSION_ENTRY(table)                                                              \
  extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(void*) { \
    ::engine::serve_web_process_methods(table);                                                      \
  }
