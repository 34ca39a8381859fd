// Starting other programs from the main screen, where WeChat is installed, and our version.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/passport.h"
#include "platform/processes.h"

namespace service {

// The main program's version, as the update check and the about box show it.
inline constexpr const char* kAppVersion = "1.0.2.1";

// Starts the program that a Windows-style command line names (its first token, quoted when it
// holds blanks) with the rest as its arguments, split by the Windows rules, without a shell.
// `app` is not used. Answers the process id when the program started; nothing waits for it.
std::optional<pid_t> start_process(std::string_view app, std::string_view command_line);

// Where and how an elevated start happens.
struct elevation {
  std::string program_folder;  // the folder the started program must be in (our own)
  bool running_as_root = false;
  // NAME=VALUE entries a graphical program needs; pkexec clears the environment otherwise.
  std::vector<std::string> display_environment;
};

// The start of `file` with administrator rights: `file` (one pair of enclosing double quotes
// removed) must be a bare file name of a program in the program folder; it is started there by its
// absolute path, with that folder as working folder, and `parameters` split by the Windows rules
// into its arguments. Not root: through pkexec, which takes the display entries and the folder
// through env. nullopt when the name is not a bare file name or no such program is there.
std::optional<platform::spawn_request> elevated_request(std::string_view file, std::string_view parameters,
                                                        const elevation& where);

// The elevation of this process: our own folder, our effective user, our display.
elevation this_process_elevation();

// WeChat's program path: the store's HKEY_CURRENT_USER\SOFTWARE\Tencent\WeChat value
// InstallPath, then "/WeChat.exe" (nothing added or removed between them); "" when the value is
// missing or too long.
std::string find_wechat_exe(const std::string& store_file);

// The `frame` methods.
engine::method_entry launch_exec_method();   // (app, command line) -> true when it started
engine::method_entry launch_exec2_method();  // (file, parameters) -> 0, whatever happened
engine::method_entry get_wechat_path_method();
engine::method_entry app_version_method();

}  // namespace service
