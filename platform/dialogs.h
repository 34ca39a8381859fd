// File and folder choosers, modal to a window, and a plain message box.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The toolkit's window, opaque here: the engine's windows hand theirs over.
typedef struct _GtkWindow GtkWindow;

namespace platform {

enum class chooser_kind { open_files, select_folders };

struct chooser_request {
  chooser_kind kind = chooser_kind::open_files;
  std::string title;
  bool multiple = false;
};

// The chosen paths in the order the chooser reports them; nullopt when it was cancelled or could
// not be shown. Only local paths are answered: a choice without one (a remote place) is dropped.
using chooser_answer = std::optional<std::vector<std::string>>;
using chooser_answerer = std::function<chooser_answer(const chooser_request&)>;

// Test seam, the one process-wide setting of this module: while an answerer is installed, every
// chooser asks it instead of showing a GTK dialog, so tests and the UI test driver can pick and
// cancel without a person. Install an empty function to show real dialogs again. UI thread only.
void install_chooser_answerer(chooser_answerer answerer);

// Shows a GTK file chooser modal to `parent` (may be null) and waits for it.
chooser_answer run_chooser(GtkWindow* parent, const chooser_request& request);

// The multi-select file picker: every chosen file, empty when cancelled.
std::vector<std::string> pick_files_dialog(GtkWindow* parent);

// The multi-select folder picker: every chosen folder except a file-system root, which is passed
// over; empty when cancelled or when nothing else was chosen.
std::vector<std::string> pick_folders_dialog(GtkWindow* parent);

// The single folder picker for the export folder: the chosen folder, a root included, when it is
// a folder; "" when cancelled or when the choice is not a folder.
std::string pick_export_folder(GtkWindow* parent);

// Shows `text` in a message box with an OK button, captioned `caption`, and waits until it closes.
void show_message_box(GtkWindow* parent, const std::string& caption, const std::string& text);

}  // namespace platform
