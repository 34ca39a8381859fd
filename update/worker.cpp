#include "update/worker.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "update/cleanup.h"
#include "update/keep_list.h"
#include "update/queues.h"
#include "update/release_address.h"
#include "update/switch_record.h"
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

namespace {

void remove_updater_files() {
  delete_if_exists(package_name);
  delete_if_exists(keep_list_name);
}

// What the page shows once an update is in place, whichever run put it there.
void show_update_done(worker_page& page) {
  page.done_tips();
  remove_updater_files();
  page.load_success_page();
}

const char* unpack_failure_text(unpack_result result) {
  return result == unpack_result::disk_full ? texts::disk_full : texts::update_failed;
}

}  // namespace

bool install_package(worker_page& page, update_queues& queues, std::vector<std::string> keep_list,
                     const worker_settings& settings) {
  if (!run_phase(queues, [&] { return extract_keep_list(keep_list, queues); })) {
    remove_updater_files();
    return false;
  }

  // Everything that can fail is done before the first deletion, while the installation is still
  // whole: the plan of every entry's place, then every entry written, checked and flushed beside
  // its target. The updater's own file is the first on the keep list.
  const std::string own_file = keep_list.empty() ? std::string() : keep_list.front();
  unpack_plan plan;
  if (!run_phase(queues, [&] {
        plan = plan_unpacking(package_name, keep_list, own_file, settings.download.free_space,
                              settings.download.free_files);
        if (!plan.ok()) queues.push_message(refusal_text(plan));
        return plan.ok();
      })) {
    remove_updater_files();
    return false;
  }

  page.ziping_tips();
  staged_unpacking staged;  // whatever is not put in place goes with it
  if (!run_phase(queues, [&] {
        const unpack_result result = staged.stage(package_name, plan, page);
        if (result != unpack_result::written) queues.push_message(unpack_failure_text(result));
        return result == unpack_result::written;
      })) {
    remove_updater_files();
    return false;
  }

  // The clean-up lists what it deletes and checks each deletion, and each file that a staged one
  // replaces, before the first change is made.
  std::optional<cleanup_list> doomed;
  if (!run_phase(queues, [&] {
        if (staged.can_put_in_place()) doomed = list_cleanup(keep_list, staged.staged_paths());
        if (!doomed) queues.push_message(texts::program_running);
        return doomed.has_value();
      })) {
    remove_updater_files();
    return false;
  }

  // The switch is committed once its record is on disk: from there on it is finished, by this run
  // or, after a kill, by the next start of either program.
  switch_record plan_of_switch;
  platform::open_file record_lock;
  if (!run_phase(queues, [&] {
        plan_of_switch = make_switch_record(settings.address, staged.waiting_moves(), *doomed, staged.folds_case());
        record_lock = write_switch_record(plan_of_switch, staged.staging());
        if (!record_lock) queues.push_message(texts::disk_full);
        return record_lock.is_open();
      })) {
    remove_updater_files();
    return false;
  }
  staged.hand_over_to_switch();
  const bool switched = carry_out_switch(plan_of_switch, settings.before_switch_change);
  // Every staged name is in place after a whole switch: its list goes; otherwise what stayed
  // staged goes by it.
  if (switched)
    staged.staging().remove();
  else
    remove_staged_leftovers();
  if (!switched) {
    queues.push_message(texts::update_failed);
    delete_if_exists(package_name);
    return false;
  }
  show_update_done(page);
  return true;
}

void update_worker(worker_page& page, update_queues& queues, std::string address,
                   std::vector<std::string> keep_list, const worker_settings& settings) {
  // Anywhere but beside the updater the current directory is no installation: nothing is written
  // there (the package and the keep list would replace files of those names) and nothing deleted.
  if (!current_directory_is(settings.updater_folder)) {
    queues.push_message(texts::update_failed);
    return;
  }
  // A switch that a kill interrupted is finished before anything else, without the network: the
  // update it belongs to then stands as it would have, and nothing is downloaded this run.
  switch (finish_recorded_switch(settings.before_switch_change)) {
    case switch_outcome::finished:
      remove_staged_leftovers();
      show_update_done(page);
      return;
    case switch_outcome::partly:
      remove_staged_leftovers();
      remove_updater_files();
      queues.push_message(texts::update_failed);
      return;
    case switch_outcome::none:
      break;
  }
  // A run killed before its switch left its staged files: they go before anything else.
  remove_staged_leftovers();
  // An address the download refuses outright is no network failure to try again later: this
  // update cannot start at all.
  if (!is_release_address(address)) {
    queues.push_message(texts::update_failed);
    return;
  }
  if (!run_phase(queues, [&] { return download_package(address, page, queues, settings.download); }))
    return;  // a partial package stays; the download has queued its text
  worker_settings with_address = settings;
  with_address.address = std::move(address);
  install_package(page, queues, std::move(keep_list), with_address);
}

}  // namespace update
