/*
 * Connects script calls from the engine's method table to process starts and lookups.
 * start_process spawns a split command line detached. elevated_request builds the argument list
 * for an administrator start that may only run programs in our own folder, and
 * this_process_elevation supplies the folder, the root state and the display variables it needs.
 * launch_exec2 reads the elevation afresh at each call.
 */
#include "service/launchers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/registry_store.h"

namespace service {

using engine::arg_kind;
using engine::result_kind;
using engine::value;

namespace {

std::string_view without_enclosing_quotes(std::string_view text) {
  // One pair is stripped, and only when both ends are quotes; a lone leading quote stays part of
  // the name.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

bool is_bare_file_name(std::string_view name) {
  // Rejecting '/' and the dot names keeps the joined path a direct entry of program_folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to an executable regular file also passes.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<pid_t> start_process(std::string_view /*app*/, std::string_view command_line) {
  return platform::spawn_detached({platform::split_command_line(command_line), {}});
}

std::optional<platform::spawn_request> elevated_request(std::string_view file, std::string_view parameters,
                                                        const elevation& where) {
  const std::string_view name = without_enclosing_quotes(file);
  if (!is_bare_file_name(name) || where.program_folder.empty()) return std::nullopt;
  std::string program = where.program_folder;
  // Example: folder "/opt/app" with file "\"tool\"" gives "/opt/app/tool".
  if (program.back() != '/') program += '/';
  program += name;
  if (!is_executable_file(program)) return std::nullopt;

  platform::spawn_request request;
  request.working_folder = where.program_folder;
  if (!where.running_as_root) {
    // env reads NAME=VALUE words before the program, so a program path holding "=" cannot be
    // handed through it.
    if (program.find('=') != std::string::npos) return std::nullopt;
    // As root the program is the first word and starts directly. Otherwise pkexec runs env, which
    // enters the folder through -C and sets the display entries before the program's path.
    request.argv = {"/usr/bin/pkexec", "/usr/bin/env", "-C", where.program_folder};
    request.argv.insert(request.argv.end(), where.display_environment.begin(), where.display_environment.end());
  }
  request.argv.push_back(std::move(program));
  // Each parameter becomes its own argv word, so no shell ever reads them.
  for (auto& argument : platform::split_arguments(parameters)) request.argv.push_back(std::move(argument));
  return request;
}

elevation this_process_elevation() {
  // The effective user id decides root, so a process running as root through setuid counts as
  // root.
  elevation where{platform::own_program_folder(), geteuid() == 0, {}};
  for (const char* name : {"DISPLAY", "XAUTHORITY"})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0')
      where.display_environment.push_back(std::string(name) + "=" + v);
  return where;
}

std::string find_wechat_exe(const std::string& store_file) {
  const auto folder =
      platform::read_registry_string(store_file, "HKEY_CURRENT_USER\\SOFTWARE\\Tencent\\WeChat", "InstallPath");
  if (!folder) return {};
  return *folder + "/WeChat.exe";
}

engine::method_entry launch_exec_method() {
  return {"launch_exec", {arg_kind::utf16_text, arg_kind::utf16_text}, result_kind::script_value,
          [](std::vector<value> args) {
            // True when a process id came back; the child is not waited for.
            return value(start_process(args.at(0).get_string(), args.at(1).get_string()).has_value());
          }};
}

engine::method_entry launch_exec2_method() {
  return {"launch_exec2", {arg_kind::utf16_text, arg_kind::utf16_text}, result_kind::script_value,
          [](std::vector<value> args) {
            if (auto request = elevated_request(args.at(0).get_string(), args.at(1).get_string(),
                                                this_process_elevation()))
              platform::spawn_detached(*request);
            // The answer is 0 whether the name was rejected or the spawn failed, so a script
            // cannot tell the cases apart.
            return value(0);
          }};
}

engine::method_entry get_wechat_path_method() {
  return {"get_wechat_path", {}, result_kind::script_value,
          [](std::vector<value>) { return value(find_wechat_exe(platform::registry_store_file())); }};
}

engine::method_entry app_version_method() {
  return {"app_version", {}, result_kind::script_value, [](std::vector<value>) { return value(kAppVersion); }};
}

}  // namespace service
