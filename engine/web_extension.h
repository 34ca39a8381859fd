// Native methods that run inside the web process, where the page calls them as plain functions
// instead of through the dialog bridge (a round trip to the program's process per call). Only
// methods that touch files belong here: whatever opens windows or dialogs, starts threads or
// keeps state of the program stays in the program's process.
//
// How it fits together:
//  - The program builds a WebKit web process extension (a loadable module) from
//    engine/web_extension.cpp and its own web_process_methods(); set_web_extensions_directory()
//    tells the shared web context where that module lies, before the first page starts.
//  - For every main-frame document of the program (this://app/ and file:// addresses) the
//    extension defines __ltq_direct(name, arguments) and __ltq_direct_names on the page's global
//    object; the page runtime (core.js) takes them away from the page and routes the passport's
//    methods of those names through them. Every other method, and every method when the module
//    is missing, goes through the bridge as before.
//  - A call runs the same binding (engine::invoke) on the same wire form as the bridge, so the
//    method table and what the page sees stay the same; page functions a method calls back
//    (make_exif_timestring, get_backup_dir) are called directly in the page's context.
//  - The functions are made with JavaScriptCore's C interface: a call costs a few microseconds,
//    which at two or three calls per entry is most of what an apply spends outside the files.
//  - A result that is a list of plain texts (a folder's listing) travels as an array of script
//    strings of about 64 KB, the texts joined by "\x01", which the runtime splits: reading
//    100,000 paths as one JSON text was most of the one long pause of adding a large folder.
#pragma once

#include <string>
#include <vector>

#include "engine/page_calls.h"
#include "engine/passport.h"

namespace engine {

// Supplied by the program that builds the extension module: the methods its pages run in the
// web process. `page` reaches the page that is calling; it lives as long as the module.
std::vector<method_entry> web_process_methods(page_caller& page);

// Program side: the folder holding the extension module, for web processes started from now on.
// Call before the first window is created; an empty or missing folder leaves every method on
// the bridge.
void set_web_extensions_directory(const std::string& folder);

}  // namespace engine
