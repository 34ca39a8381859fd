/*
 * Runs GTK's native file choosers and a plain message box, each modal to the given window and
 * waiting for its answer. Every picker goes through run_chooser, which first asks the process-wide
 * answerer held in a function-local static and shows a dialog only when none is installed. The
 * accepted choice is turned into local paths, and each picker then filters them for its own use.
 */
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/paths.h"

namespace platform {

namespace {

// The static lives from first use to process exit, and both install_chooser_answerer and
// run_chooser reach it only through here.
chooser_answerer& installed_answerer() {
  static chooser_answerer answerer;
  return answerer;
}

// Lets unique_ptr drop the dialog's reference on every return from run_chooser, a cancel included.
struct g_object_deleter {
  void operator()(void* p) const { g_object_unref(p); }
};

// Asks each GFile for its local path and skips one without. The list and every GFile in it are
// released afterwards.
std::vector<std::string> chosen_local_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    char* path = g_file_get_path(G_FILE(it->data));
    if (path != nullptr) paths.emplace_back(path);
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

}  // namespace

void install_chooser_answerer(chooser_answerer answerer) { installed_answerer() = std::move(answerer); }

chooser_answer run_chooser(GtkWindow* parent, const chooser_request& request) {
  // An installed answerer answers in place of everything below, so no GTK call is made.
  if (installed_answerer()) return installed_answerer()(request);

  const GtkFileChooserAction action = request.kind == chooser_kind::select_folders
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::unique_ptr<GtkFileChooserNative, g_object_deleter> dialog(
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.kind == chooser_kind::open_files) {
    GtkFileFilter* all = gtk_file_filter_new();  // owned by the chooser once added
    gtk_file_filter_set_name(all, "所有文件");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
  }
  // Any response but accept, a closed dialog too, answers nullopt.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  return chosen_local_paths(chooser);
}

std::vector<std::string> pick_files_dialog(GtkWindow* parent) {
  auto answer = run_chooser(parent, {chooser_kind::open_files, "打开一个或者多个文件", true});
  return answer ? std::move(*answer) : std::vector<std::string>{};
}

std::vector<std::string> pick_folders_dialog(GtkWindow* parent) {
  auto answer = run_chooser(parent, {chooser_kind::select_folders, "选择一个或者多个文件夹", true});
  std::vector<std::string> folders;
  if (!answer) return folders;
  for (auto& path : *answer)
    if (!path.empty() && !is_root_path(path)) folders.push_back(std::move(path));
  return folders;
}

std::string pick_export_folder(GtkWindow* parent) {
  auto answer = run_chooser(parent, {chooser_kind::select_folders, "请选择一个文件夹", false});
  // A cancel and an empty choice both answer "".
  if (!answer || answer->empty()) return {};
  const std::string& chosen = answer->front();
  return test_folder(chosen) == folder_test::folder ? chosen : std::string();
}

void show_message_box(GtkWindow* parent, const std::string& caption, const std::string& text) {
  // Without a parent the flags stay empty, so the box is not modal.
  GtkWidget* box = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags{}, GTK_MESSAGE_OTHER,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  // Blocks until OK or close; the widget is destroyed afterwards either way.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace platform
