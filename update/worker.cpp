#include "update/worker.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "update/cleanup.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/release_address.h"
#include "update/unpack.h"
#include "update/unpack_plan.h"

namespace update {

namespace {

constexpr const char* package_name = "package.zip";
constexpr const char* keep_list_name = "rmpt.cmq";

// A phase that throws (memory exhausted, say) fails like any other: the thread must never end
// the process by an escaping exception.
template <typename Phase>
bool run_phase(update_queues& queues, Phase&& phase) {
  try {
    return phase();
  } catch (const std::exception&) {
    queues.push_message(texts::update_failed);
    return false;
  }
}

}  // namespace

bool delete_if_exists(const std::filesystem::path& name) {
  // Only files of the updater's own names are its to remove: a folder of such a name is the
  // user's, and stays with everything in it.
  return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

std::filesystem::path own_program_file() {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : own;
}

std::filesystem::path own_program_folder() { return own_program_file().parent_path(); }

void update_worker(worker_page& page, update_queues& queues, std::string address,
                   std::vector<std::string> keep_list, const worker_settings& settings) {
  // Anywhere but beside the updater the current directory is no installation: nothing is written
  // there (the package and the keep list would replace files of those names) and nothing deleted.
  if (!current_directory_is(settings.updater_folder)) {
    queues.push_message(texts::update_failed);
    return;
  }
  // An address the download refuses outright is no network failure to try again later: this
  // update cannot start at all.
  if (!is_release_address(address)) {
    queues.push_message(texts::update_failed);
    return;
  }
  if (!run_phase(queues, [&] { return download_package(address, page, queues, settings.download); }))
    return;  // a partial package stays; the download has queued its text

  if (!run_phase(queues, [&] { return extract_keep_list(keep_list, queues); })) {
    delete_if_exists(package_name);
    delete_if_exists(keep_list_name);
    return;
  }

  // The clean-up cannot be undone: every check that can fail is made before it, on the whole plan
  // of the unpacking, while the installation is still intact. The updater's own file is the
  // first on the keep list.
  const std::string own_file = keep_list.empty() ? std::string() : keep_list.front();
  if (!run_phase(queues, [&] {
        const unpack_plan plan = plan_unpacking(package_name, keep_list, own_file, settings.download.free_space);
        if (!plan.ok()) queues.push_message(refusal_text(plan));
        return plan.ok();
      })) {
    delete_if_exists(package_name);
    delete_if_exists(keep_list_name);
    return;
  }

  if (!run_phase(queues, [&] { return clean_install_folder(keep_list, settings.updater_folder, queues); })) {
    delete_if_exists(package_name);
    return;
  }

  page.ziping_tips();
  if (!run_phase(queues, [&] { return unpack_package(package_name, page, queues); })) {
    delete_if_exists(package_name);
    queues.push_message(texts::update_failed);
    return;
  }

  page.done_tips();
  delete_if_exists(package_name);
  delete_if_exists(keep_list_name);
  page.load_success_page();
}

}  // namespace update
