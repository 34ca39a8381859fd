// The main window's methods that run inside the web process (see engine/web_extension.h): those
// that only read and write files or list folders, called once or more for every entry of a list
// (a folder's listing of 100,000 paths would otherwise cross the bridge as one message).
#include "engine/web_extension.h"
#include "main/export_copies.h"
#include "main/folder_methods.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"

std::vector<engine::method_entry> engine::web_process_methods(engine::page_caller& page) {
  return {
      main_window::get_file_time_method(),   main_window::get_exif_time_method(),
      main_window::change_file_time_method(), main_window::set_exif_time_method(page),
      main_window::copy_file_method(page),   main_window::get_files_from_folder_method(),
      main_window::is_dir_method(),          main_window::is_local_file_method(),
      main_window::files_from_folder_piece_method(),
  };
}
