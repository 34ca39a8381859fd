// Time and peak memory of the updater's install of a release package (keep list, plan, every
// entry staged beside its target and flushed, switch record, switch) beside `unzip -q` of the same
// package into an empty folder, on two packages: many small entries, and one large entry. The
// install runs twice: with a page that ignores every call (the work alone), and with the real
// progress page in the updater's window, timed from the worker's start until the success page is
// ready (start-up aside). Memory must grow neither with the number of entries beyond their names
// nor with an entry's size. Each side runs in a process of its own, so that each peak is its own
// (the window's web process is not counted). Not a test: it prints.
//
//   update_package_bench [small entries] [MiB of the large entry]     (default 100000 and 2048)
//   The real page needs a display: run it under xvfb-run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/window.h"
#include "tests/update/support.h"
#include "update/frame.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/worker.h"

namespace {

using namespace update_test;
using clock_type = std::chrono::steady_clock;

struct run_figures {
  bool ok = false;
  double seconds = 0;
  long peak_mib = 0;
  std::size_t files = 0;  // regular files in the folder written to, afterwards
};

std::size_t files_below(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) ++count;
  return count;
}

// Runs `work` in a child process and reports its time and its own peak resident memory.
run_figures in_child(const std::function<bool()>& work) {
  const auto start = clock_type::now();
  const pid_t child = fork();
  if (child == 0) std::_Exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double>(clock_type::now() - start).count(), usage.ru_maxrss / 1024};
}

// An installation folder with the package in it; `install` runs there in a child process.
run_figures updater_install(const fs::path& package, const std::function<bool(const fs::path&)>& install) {
  temp_folder folder;
  write_file(folder.path() / "update", "the updater");
  write_file(folder.path() / "old/lib.so", "an old file");
  fs::copy_file(package, folder.path() / "package.zip");
  run_figures figures = in_child([&] {
    current_directory inside(folder.path());
    return install(folder.path());
  });
  figures.files = files_below(folder.path());
  return figures;
}

update::worker_settings settings_for(const fs::path& folder) {
  update::worker_settings settings;
  settings.updater_folder = folder;
  return settings;
}

bool install_without_page(const fs::path& folder) {
  update::update_queues queues;
  silent_page page;
  return update::install_package(page, queues, update::initial_keep_list(folder / "update"), settings_for(folder));
}

// The updater's window shows the progress page; once it can take calls the worker starts, and the
// time stops when the success page is ready. The child's own time is what it reports.
bool install_with_real_page(const fs::path& folder, double& seconds) {
  update::update_queues queues;
  update::frame window(update::ui_archive(), queues, folder);
  bool installed = false;
  clock_type::time_point started;
  std::thread worker;
  window.show_progress_page([&] {
    window.window().on_document_ready([&] {
      seconds = std::chrono::duration<double>(clock_type::now() - started).count();
      window.window().close();
    });
    started = clock_type::now();
    worker = std::thread([&] {
      installed =
          update::install_package(window, queues, update::initial_keep_list(folder / "update"), settings_for(folder));
    });
  });
  engine::run_main_loop();
  if (worker.joinable()) worker.join();
  return installed;
}

run_figures unzip_into_empty_folder(const fs::path& package) {
  temp_folder empty;
  run_figures figures = in_child([&] {
    const std::string target = empty.path().string();
    const std::string zip = package.string();
    const char* argv[] = {"unzip", "-q", zip.c_str(), "-d", target.c_str(), nullptr};
    execvp("unzip", const_cast<char* const*>(argv));
    return false;
  });
  figures.files = files_below(empty.path());
  return figures;
}

void compare(const char* what, const fs::path& package) {
  std::printf("%s: package of %ju bytes\n", what, static_cast<std::uintmax_t>(fs::file_size(package)));
  std::fflush(stdout);  // before the children: none prints it again
  const run_figures floor = unzip_into_empty_folder(package);
  const run_figures ours = updater_install(package, install_without_page);
  // The page's own time travels back through a pipe: the child's whole time includes the window's
  // start.
  int times[2];
  if (pipe(times) != 0) return;
  run_figures shown = updater_install(package, [&](const fs::path& folder) {
    double seconds = 0;
    const bool ok = install_with_real_page(folder, seconds);
    return ::write(times[1], &seconds, sizeof seconds) == sizeof seconds && ok;
  });
  double page_seconds = 0;
  if (::read(times[0], &page_seconds, sizeof page_seconds) == sizeof page_seconds) shown.seconds = page_seconds;
  close(times[0]);
  close(times[1]);
  // (unzip 6.0 answers an error at the end of an archive of more than 65,535 entries that
  // minizip wrote, after it has written every entry: the file count tells.)
  std::printf("  unzip -q  %s %8.2f s  peak RSS %5ld MiB  %zu files\n", floor.ok ? "ok    " : "error ", floor.seconds,
              floor.peak_mib, floor.files);
  std::printf("  updater   %s %8.2f s  peak RSS %5ld MiB  %zu files (%.2f x unzip), no page\n",
              ours.ok ? "ok    " : "failed", ours.seconds, ours.peak_mib, ours.files, ours.seconds / floor.seconds);
  std::printf("  updater   %s %8.2f s  peak RSS %5ld MiB  %zu files (%.2f x unzip), real page to the success page\n",
              shown.ok ? "ok    " : "failed", shown.seconds, shown.peak_mib, shown.files, shown.seconds / floor.seconds);
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int small_entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::uint32_t mib = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 2048;
  temp_folder packages;

  // Written by Python's zipfile, which adds the Zip64 end record that a directory of more than
  // 65,535 entries needs (minizip's writer leaves it out, and the updater refuses such a package).
  const std::string make_many =
      "python3 -c \"import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('rmpt.cmq', 'data\\n')\n"
      "  for i in range(int(sys.argv[2])): z.writestr('res/%03d/file%06d.txt' % (i // 1000, i), "
      "'entry %d of the release\\n' % i)\n\" '" +
      (packages.path() / "many.zip").string() + "' " + std::to_string(small_entries);
  if (std::system(make_many.c_str()) != 0) return 1;
  compare((std::to_string(small_entries) + " small entries").c_str(), packages.path() / "many.zip");
  fs::remove(packages.path() / "many.zip");

  write_zip(packages.path() / "large.zip", {{"rmpt.cmq", "data\n"}, {"big.bin", "", false, false, 0, mib << 20}});
  compare((std::to_string(mib) + " MiB of zeros in one entry").c_str(), packages.path() / "large.zip");
  return 0;
}
