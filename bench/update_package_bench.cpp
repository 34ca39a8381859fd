// Time and peak memory of the updater's install of a release package (keep list, plan, every
// entry staged beside its target and flushed, clean-up and switch) beside `unzip -q` of the same
// package into an empty folder, on two packages: many small entries, and one large entry. Memory
// must grow neither with the number of entries beyond their names nor with an entry's size.
// Each side runs in a process of its own, so that each peak is its own. Not a test: it prints.
//
//   update_package_bench [small entries] [MiB of the large entry]     (default 100000 and 2048)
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
#include <vector>

#include "tests/update/support.h"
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

run_figures updater_install(const fs::path& package) {
  temp_folder install;
  write_file(install.path() / "update", "the updater");
  write_file(install.path() / "old/lib.so", "an old file");
  fs::copy_file(package, install.path() / "package.zip");
  run_figures figures = in_child([&] {
    current_directory inside(install.path());
    update::update_queues queues;
    silent_page page;
    update::worker_settings settings;
    settings.updater_folder = install.path();
    return update::install_package(page, queues, update::initial_keep_list(install.path() / "update"), settings);
  });
  figures.files = files_below(install.path());
  return figures;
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
  const run_figures floor = unzip_into_empty_folder(package);
  const run_figures ours = updater_install(package);
  // (unzip 6.0 answers an error at the end of an archive of more than 65,535 entries that
  // minizip wrote, after it has written every entry: the file count tells.)
  std::printf("  unzip -q  %s %8.2f s  peak RSS %5ld MiB  %zu files\n", floor.ok ? "ok    " : "error ", floor.seconds,
              floor.peak_mib, floor.files);
  std::printf("  updater   %s %8.2f s  peak RSS %5ld MiB  %zu files (%.2f x unzip)\n", ours.ok ? "ok    " : "failed",
              ours.seconds, ours.peak_mib, ours.files, ours.seconds / floor.seconds);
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
