/*
 * Factories for the page's folder and path methods. Each one wraps a platform call in a method
 * entry that names its argument and result kinds. Page arguments become host paths through
 * host_path, and platform paths go back to the page as page text. get_files_from_folder alone also
 * offers a piece reader, which lists the tree bit by bit through one shared folder_walk.
 */
#include "main/folder_methods.h"

#include <memory>
#include <utility>

#include "main/page_paths.h"
#include "platform/dialogs.h"
#include "platform/listing.h"
#include "platform/path_text.h"
#include "platform/paths.h"

namespace main_window {

using engine::arg_kind;
using engine::result_kind;
using engine::value;

namespace {

// The reference points into `args`, so it lasts only as long as the argument vector; func_w2utf
// copies the text before it uses it.
const std::string& text_arg(const std::vector<value>& args) { return args.at(0).get_string(); }
std::string path_arg(const std::vector<value>& args) { return host_path(args.at(0)); }

// Takes the list by value so that each path can be moved, not copied, into page text; the answer
// is a single list value.
value paths_as_values(std::vector<std::string> listed) {
  std::vector<value> paths;
  paths.reserve(listed.size());
  for (auto& path : listed) paths.emplace_back(platform::page_text_from_owned_path(std::move(path)));
  return value(std::move(paths));
}

}  // namespace

engine::method_entry get_files_from_folder_method() {
  engine::method_entry method{"get_files_from_folder", {arg_kind::utf16_text}, result_kind::list,
                              [](std::vector<value> args) {
                                // Without pieces, the whole tree is listed in this one call before
                                // anything is answered.
                                return paths_as_values(platform::list_files_beneath(path_arg(args)));
                              }};
  // A piece is listed and handed over in a few milliseconds, so a page that adds it in slices
  // never waits long on the listing, whatever the size of the tree.
  method.pieces = [](std::vector<value> args) -> engine::piece_reader {
    constexpr std::size_t piece_size = 4096;
    // The reader shares this walk, so each call picks up where the previous piece stopped.
    auto walk = std::make_shared<platform::folder_walk>(path_arg(args));
    return [walk] {
      std::vector<std::string> listed;
      // A piece may come up empty where the walk leaves a folder without files.
      for (bool more = true; more && listed.empty();) more = walk->next(piece_size, listed);
      // An empty answer comes only after next has answered false with no paths added.
      return paths_as_values(std::move(listed));
    };
  };
  return method;
}

engine::method_entry open_folder_by_filepath_method(platform::desktop_launcher launcher, std::ostream& errors) {
  return {"open_folder_by_filepath", {arg_kind::utf16_text}, result_kind::nothing,
          [launcher = std::move(launcher), &errors](std::vector<value> args) {
            platform::show_file_in_folder(path_arg(args), launcher, errors);
            return value();
          }};
}

engine::method_entry open_folder_by_folderpath_method(platform::desktop_launcher launcher, std::ostream& errors) {
  return {"open_folder_by_folderpath", {arg_kind::utf16_text}, result_kind::nothing,
          [launcher = std::move(launcher), &errors](std::vector<value> args) {
            platform::open_folder(path_arg(args), launcher, errors);
            return value();
          }};
}

engine::method_entry on_drop_handle_method() {
  // The argument is ignored, and the answer is always an empty value.
  return {"on_drop_handle", {arg_kind::script_value}, result_kind::nothing, [](std::vector<value>) { return value(); }};
}

engine::method_entry func_w2utf_method(message_shower show) {
  // An empty shower falls back to a message box with no owner window.
  if (!show) {
    show = [](const std::string& caption, const std::string& text) {
      platform::show_message_box(nullptr, caption, text);
    };
  }
  // Our narrow text is UTF-8 already, so the box shows the text itself and the answer is the
  // argument unchanged.
  return {"func_w2utf", {arg_kind::utf8_text}, result_kind::script_value,
          [show = std::move(show)](std::vector<value> args) {
            const std::string text = text_arg(args);
            show("info", text);
            return value(text);
          }};
}

engine::method_entry is_local_file_method() {
  return {"is_local_file", {arg_kind::utf16_text}, result_kind::boolean,
          [](std::vector<value> args) { return value(platform::is_local_path(path_arg(args))); }};
}

engine::method_entry deal_with_network_file_method() {
  return {"deal_with_network_file", {arg_kind::utf16_text}, result_kind::script_value,
          [](std::vector<value> args) { return page_path(platform::to_network_path(path_arg(args))); }};
}

engine::method_entry is_dir_method() {
  return {"is_dir", {arg_kind::utf16_text}, result_kind::script_value, [](std::vector<value> args) {
            // The answer of test_folder is handed on as its integer, so the page gets its numbers
            // unchanged.
            return value(static_cast<int>(platform::test_folder(path_arg(args))));
          }};
}

engine::method_entry get_desktop_path_method() {
  return {"get_desktop_path", {}, result_kind::script_value,
          [](std::vector<value>) { return page_path(platform::desktop_folder()); }};
}

}  // namespace main_window
