// The updater's worker as a process of its own, stepped change by change through its switch, for
// tests that kill it there. Run in INSTALL (the installation folder, holding the updater's file
// "update"):
//
//   update_switch_child install INSTALL ADDRESS   installs the "package.zip" lying there, keeping
//                                                 ADDRESS in the switch record
//   update_switch_child start INSTALL ADDRESS     starts as the updater starts, downloading from
//                                                 ADDRESS (which the tests leave unreachable)
//   update_switch_child finish INSTALL ADDRESS    the same, never stopping in the switch
//
// Except in "finish", before each change of a switch it writes "switch" to standard output and
// waits for one byte on standard input, so that a test can kill it exactly there. Page calls that tell the end are
// written as lines ("done_tips", "load_success_page"), then the queued texts as "message TEXT".
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

class telling_page final : public update::worker_page {
 public:
  void update_progress(int) override {}
  void download_tips() override {}
  void ziping_tips() override {}
  void zipname_display(const std::string&) override {}
  void done_tips() override { say("done_tips"); }
  void load_success_page() override { say("load_success_page"); }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path install = argv[2];
  std::filesystem::current_path(install);
  update::update_queues queues;
  telling_page page;
  update::worker_settings settings;
  settings.updater_folder = install;
  settings.address = argv[3];
  settings.download.free_space = [](const std::filesystem::path&) { return std::optional<std::uintmax_t>(1ull << 40); };
  if (mode != "finish") settings.before_switch_change = [] {
    say("switch");
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1) std::_Exit(4);
  };
  const auto keep_list = update::initial_keep_list(install / "update");
  if (mode == "install")
    update::install_package(page, queues, keep_list, settings);
  else if (mode == "start" || mode == "finish")
    update::update_worker(page, queues, argv[3], keep_list, settings);
  else
    return 2;
  for (std::string text = queues.getinfo(); !text.empty(); text = queues.getinfo()) say("message " + text);
  return 0;
}
