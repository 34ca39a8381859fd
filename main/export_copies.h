// Copies of listed files in the export folder, made before their new times are written, so that
// the originals stay untouched.
#pragma once

#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"

namespace main_window {

// Copies the entry's file_path into the folder that the page's get_backup_dir() names, under the
// entry's file_name, creating the folder and every missing folder above it. A file of that name
// is replaced, unless the entry's keep_existing is true: then it is kept and the answer is 80,
// however late it appeared. Answers 0 or the Windows error number of the copy (2 missing source,
// 110 a source that cannot be opened, 5 access denied in the folder, 32 the file itself,
// 80 the name is taken, 112 disk full). Throws when the folder cannot be created (std::filesystem::filesystem_error,
// carrying the system's error text and the folder) or when get_backup_dir fails
// (engine::script_error); nothing is copied then.
engine::value copy_file(const engine::value& entry, engine::page_caller& page);

// The main window's method copy_file (the entry record). `page` must outlive the method.
engine::method_entry copy_file_method(engine::page_caller& page);

}  // namespace main_window
