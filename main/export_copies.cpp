/*
 * Builds the page's copy_file method: the entry names the source file and the new file name, the
 * page's get_backup_dir names the folder, and the platform copy's error number goes back to the
 * page as a value.
 */
#include "main/export_copies.h"

#include <filesystem>
#include <string>

#include "main/page_paths.h"
#include "platform/copies.h"

namespace main_window {

engine::value copy_file(const engine::value& entry, engine::page_caller& page) {
  const std::string source = host_path(entry, "file_path");
  const std::string name = host_path(entry, "file_name");
  const std::filesystem::path folder(host_path(page.call_page_function("get_backup_dir", {})));
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / name;
  // keep_existing counts only when it is present, a boolean and true; any other value, or no
  // member at all, replaces an existing file.
  const engine::value* keep = entry.find("keep_existing");
  const bool keeps_existing = keep && keep->is_bool() && keep->get_bool();
  return engine::value(platform::copy_file_to(
      source, target.string(), keeps_existing ? platform::existing_target::keep : platform::existing_target::replace));
}

engine::method_entry copy_file_method(engine::page_caller& page) {
  // The lambda holds the page by reference, which is why the page must outlive the method.
  return {"copy_file", {engine::arg_kind::script_value}, engine::result_kind::script_value,
          [&page](std::vector<engine::value> args) { return copy_file(args.at(0), page); }};
}

}  // namespace main_window
