// The updater: started by the main program with the download address of a release package as its
// only argument, in the installation folder as current directory. It shows its window, starts the
// worker that downloads, clears and refills the installation folder, and ends with the window.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/window.h"
#include "update/frame.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/worker.h"

namespace {

constexpr int rejected_command_line = 2;

struct command_line {
  std::string download_address;
  std::string own_path;
};

// Exactly one argument, the download address; anything else is refused.
bool parse_command_line(int argc, char* argv[], command_line& out) {
  if (argc != 2) return false;
  out.download_address = argv[1];
  out.own_path = argv[0];
  return true;
}

int run_updater(const command_line& args) {
  // Lives as long as the process: the detached worker holds on to it until the process ends.
  auto* window = new update::frame(update::ui_archive(), update::process_queues(), update::own_program_folder());

  // The file that runs is spared, not whatever name it was started by (a link elsewhere, a bare
  // name found on the search path): the clean-up's folder check goes by that same file.
  const std::filesystem::path running = update::own_program_file();
  std::vector<std::string> keep_list =
      update::initial_keep_list(running.empty() ? std::filesystem::path(args.own_path) : running);

  // The worker starts once the progress page can take its calls, so that nothing it reports is
  // lost, however quick the download.
  window->show_progress_page([window, address = args.download_address, keep_list = std::move(keep_list)] {
    std::thread(update::update_worker, std::ref(*window), std::ref(update::process_queues()), address,
                keep_list, update::worker_settings{})
        .detach();
  });

  return engine::run_main_loop();
}

}  // namespace

int main(int argc, char* argv[]) {
  command_line args;
  if (!parse_command_line(argc, argv, args)) return rejected_command_line;
  const int result = run_updater(args);
  // The worker may stand anywhere (in the middle of the download or the clean-up); it ends with
  // the process here, without running destructors under its feet.
  std::fflush(nullptr);
  std::_Exit(result);
}
