// `frame`'s one method table, in passport order (script addresses the methods only by name).
// Each row says where its method runs: in the program's process, or inside the page's own web
// process for methods that only read and write files and are called for every entry of a list
// (engine/web_extension.h). Only such methods may run there: whatever opens windows or dialogs,
// starts threads or keeps state of the program stays in the program's process.
//
// The window's passport takes every row (frame_methods); the program's web process extension
// module takes the web-process rows (web_process_methods) and links only their code. A new method
// is one new row here.
#pragma once

#include <memory>
#include <vector>

#include "engine/page_calls.h"
#include "engine/passport.h"
#include "main/export_copies.h"
#include "main/folder_methods.h"
#include "main/photo_dates.h"
#include "main/picker_methods.h"
#include "main/time_nodes.h"
#include "service/api_request.h"
#include "service/launchers.h"
#include "service/profile.h"

namespace main_window {

// What the methods of the program's process need of their window.
struct frame_needs {
  engine::page_caller& page;                 // the page that calls, for methods that call it back
  parent_window parent;                      // the window pickers are modal to
  std::shared_ptr<engine::ui_poster> poster;  // how request workers reach the UI thread
};

// Every method, for the window's passport.
std::vector<engine::method_entry> frame_methods(const frame_needs& needs);

// The methods that run in the web process, for the page that calls them there.
std::vector<engine::method_entry> web_process_methods(engine::page_caller& page);

// The rows. `rows` takes each as in_program(make from frame_needs) or in_web_process(make from
// the calling page); a maker it does not take is never compiled into its program.
template <class Rows>
void list_frame_methods(Rows& rows) {
  using needs = const frame_needs&;
  using page = engine::page_caller&;
  rows.in_program([](needs n) { return service::api_request_method(n.poster); });
  rows.in_program([](needs) { return service::launch_exec_method(); });
  rows.in_program([](needs) { return service::launch_exec2_method(); });
  rows.in_program([](needs) { return service::get_wechat_path_method(); });
  rows.in_program([](needs) { return service::app_version_method(); });
  rows.in_program([](needs) { return service::get_dist_profile_method(); });
  rows.in_web_process([](page) { return get_file_time_method(); });
  rows.in_web_process([](page) { return get_exif_time_method(); });
  rows.in_web_process([](page p) { return change_file_time_method(p); });
  rows.in_web_process([](page) { return get_files_from_folder_method(); });
  rows.in_program([](needs) { return open_folder_by_filepath_method(); });
  rows.in_program([](needs) { return open_folder_by_folderpath_method(); });
  rows.in_program([](needs n) { return folder_dialog_method(n.parent); });
  rows.in_program([](needs n) { return file_dialog_method(n.parent); });
  rows.in_program([](needs) { return on_drop_handle_method(); });
  rows.in_program([](needs) { return func_w2utf_method(); });
  rows.in_web_process([](page) { return is_local_file_method(); });
  rows.in_program([](needs) { return deal_with_network_file_method(); });
  rows.in_web_process([](page p) { return set_exif_time_method(p); });
  rows.in_web_process([](page p) { return copy_file_method(p); });
  rows.in_web_process([](page) { return is_dir_method(); });
  rows.in_program([](needs n) { return open_folder_dialog_method(n.parent); });
  rows.in_program([](needs) { return get_desktop_path_method(); });
}

}  // namespace main_window
