// The updater's worker as a process of its own, for tests that kill it: run in INSTALL (the
// installation folder, holding the updater's file "update") on ADDRESS with the CA file CA.
// Each entry named while unpacking is written to standard output as a line, and the worker then
// waits for one byte on standard input before it goes on, so that a test can stop it exactly
// there. The queued texts are written as "message TEXT" lines at the end.
//
//   update_worker_child INSTALL ADDRESS CA
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "update/keep_list.h"
#include "update/queues.h"
#include "update/worker.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(3);
}

class stepping_page final : public update::worker_page {
 public:
  void update_progress(int) override {}
  void download_tips() override {}
  void ziping_tips() override {}
  void zipname_display(const std::string& name) override {
    say("zipname_display " + name);
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1) std::_Exit(4);
  }
  void done_tips() override {}
  void load_success_page() override { say("load_success_page"); }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) return 2;
  const std::filesystem::path install = argv[1];
  std::filesystem::current_path(install);
  update::update_queues queues;
  stepping_page page;
  update::worker_settings settings;
  settings.updater_folder = install;
  settings.download.ca_file = argv[3];
  settings.download.free_space = [](const std::filesystem::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
  update::update_worker(page, queues, argv[2], update::initial_keep_list(install / "update"), settings);
  for (std::string text = queues.getinfo(); !text.empty(); text = queues.getinfo()) say("message " + text);
  return 0;
}
