#include "main/app_main.h"

#include "engine/options.h"
#include "main/developer_switch.h"
#include "main/frame.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "service/launchers.h"
#include "service/profile.h"
#include "service/settings.h"
#include "update/switch_record.h"

namespace main_window {

namespace {

constexpr unsigned all_script_runtime_features = 15;  // file I/O, sockets, eval, system information
constexpr const char* product_title = "朗拓时戳工坊";

bool developer_mode_requested(const service::settings& settings) {
  const auto stored = parse_masked_switch(settings.get("developer_switch"));
  return stored && check_developer_switch(*stored);
}

// An update whose switch was interrupted (a kill, a power cut) left its record beside us: the
// updater is started as the update dialog starts it, elevated, with the address the record
// keeps, and finishes the switch. Answers whether it was started.
bool start_updater_for_interrupted_switch() {
  const std::string folder = platform::own_program_folder();
  if (folder.empty()) return false;
  const auto address = update::pending_switch_address(folder);
  if (!address) return false;
  // The updater finishes a recorded switch whatever its argument; an address that cannot be
  // quoted goes as an empty one.
  const std::string argument = address->find('"') == std::string::npos ? '"' + *address + '"' : "\"\"";
  const auto request = service::elevated_request("update", argument, service::this_process_elevation());
  return request && platform::spawn_detached(*request).has_value();
}

}  // namespace

int app_main(const std::function<int()>& run) {
  if (start_updater_for_interrupted_switch()) return 0;

  auto instance = platform::single_instance::acquire(instance_lock_name);
  if (!instance) {
    platform::ask_running_instance_to_present(instance_lock_name);
    return 0;
  }

  engine::set_script_runtime_features(all_script_runtime_features);

  const service::settings settings = service::load_program_settings();
  if (developer_mode_requested(settings)) {
    engine::set_debug_mode(true);
    engine::set_debug_output({});  // standard error
    service::write_profile_file("default", product_title, "profile_default.cfg");
  }

  frame main_frame;
  instance->listen_for_present([&main_frame] { main_frame.window().bring_to_front(); });
  main_frame.window().load(start_page_url());
  main_frame.window().show();
  return run();
}

}  // namespace main_window
