// Time and peak memory of the updater's package phases on one large entry: the plan (every entry
// read to its end), the unpacking (streamed into the installation folder), and a keep list that
// claims 1 GiB in a package of a few hundred bytes. Memory must not grow with an entry's size.
// Not a test: it prints the numbers.
//
//   update_package_bench [MiB]      (default 1024; the entry is zeros, so the package is small)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/update/support.h"
#include "update/download.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/unpack.h"
#include "update/unpack_plan.h"

namespace {

using namespace update_test;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::uint32_t mib = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1024;
  temp_folder folder;
  current_directory inside(folder.path());
  write_zip("package.zip", {{"big.bin", "", false, false, 0, mib << 20}, {"rmpt.cmq", ""}});
  std::printf("package of %u MiB zeros: %ju bytes; peak RSS before %ld MiB\n", mib,
              static_cast<std::uintmax_t>(fs::file_size("package.zip")), peak_rss_mib());

  update::unpack_plan plan;
  const double plan_seconds = seconds_of([&] {
    plan = update::plan_unpacking("package.zip", {"update", "package.zip"}, "update", update::available_space);
  });
  std::printf("plan      %s  %7.2f s  %7.1f MiB/s  peak RSS %ld MiB\n", plan.ok() ? "ok    " : "refused", plan_seconds,
              mib / plan_seconds, peak_rss_mib());

  update::update_queues queues;
  recording_page page;
  bool unpacked = false;
  const double unpack_seconds = seconds_of([&] { unpacked = update::unpack_package("package.zip", page, queues); });
  std::printf("unpack    %s  %7.2f s  %7.1f MiB/s  peak RSS %ld MiB\n", unpacked ? "ok    " : "failed", unpack_seconds,
              mib / unpack_seconds, peak_rss_mib());
  fs::remove("big.bin");

  write_zip("package.zip", {{"rmpt.cmq", "a.txt\n"}});
  misstate_size("package.zip", "rmpt.cmq", 1u << 30);
  std::vector<std::string> keep_list;
  const bool taken = update::extract_keep_list(keep_list, queues);
  std::printf("keep list claiming 1 GiB in %ju bytes: %s, peak RSS %ld MiB\n",
              static_cast<std::uintmax_t>(fs::file_size("package.zip")), taken ? "taken" : "refused", peak_rss_mib());
  return 0;
}
