#include "main/app_main.h"

#include "engine/options.h"
#include "main/developer_switch.h"
#include "main/frame.h"
#include "platform/single_instance.h"
#include "service/profile.h"
#include "service/settings.h"

namespace main_window {

namespace {

constexpr unsigned all_script_runtime_features = 15;  // file I/O, sockets, eval, system information
constexpr const char* product_title = "朗拓时戳工坊";

bool developer_mode_requested(const service::settings& settings) {
  const auto stored = parse_masked_switch(settings.get("developer_switch"));
  return stored && check_developer_switch(*stored);
}

}  // namespace

int app_main(const std::function<int()>& run) {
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
