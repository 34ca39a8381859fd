/*
 * Builds the main window's three picker methods. Each one asks `parent` for the owning window at
 * call time and shows a platform picker modal to that window. The chosen paths are turned into
 * page paths for the script.
 */
#include "main/picker_methods.h"

#include <string>
#include <utility>
#include <vector>

#include "main/page_paths.h"
#include "platform/dialogs.h"

namespace main_window {

using engine::result_kind;
using engine::value;

namespace {

auto window_of(const parent_window& parent) {
  // A missing callback and a null window both give a null GTK window, so the picker opens without
  // an owner.
  engine::window* owner = parent ? parent() : nullptr;
  return owner ? owner->gtk_window() : nullptr;
}

// The page compares the answer with "" before it walks it: nothing chosen is "", not [].
value paths_or_empty_text(std::vector<std::string> paths) {
  if (paths.empty()) return value("");
  std::vector<value> list;
  list.reserve(paths.size());
  // Each path goes through page_path in the order the picker gave it.
  for (const auto& p : paths) list.push_back(page_path(p));
  return value(std::move(list));
}

}  // namespace

engine::method_entry file_dialog_method(parent_window parent) {
  return {"file_dialog", {}, result_kind::script_value, [parent = std::move(parent)](std::vector<value>) {
            return paths_or_empty_text(platform::pick_files_dialog(window_of(parent)));
          }};
}

engine::method_entry open_folder_dialog_method(parent_window parent) {
  return {"open_folder_dialog", {}, result_kind::script_value, [parent = std::move(parent)](std::vector<value>) {
            return paths_or_empty_text(platform::pick_folders_dialog(window_of(parent)));
          }};
}

engine::method_entry folder_dialog_method(parent_window parent) {
  return {"folder_dialog", {}, result_kind::script_value, [parent = std::move(parent)](std::vector<value>) {
            // Answers a single converted path rather than an array, and makes no check of its own
            // for an empty choice.
            return page_path(platform::pick_export_folder(window_of(parent)));
          }};
}

}  // namespace main_window
