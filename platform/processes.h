// Starting other programs: without a shell, from an argv array, never left as zombies.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a Windows command line the way the Windows shell does for a program's arguments:
// the first token is the program, which ends at the next double quote when it begins with one
// (backslashes are plain there) and otherwise at the first blank; every later token follows the
// argument rules of split_arguments.
//   "\"C:/Program Files/a.exe\" x" -> {"C:/Program Files/a.exe", "x"}
std::vector<std::string> split_command_line(std::string_view command_line);

// Splits arguments by the Windows rules: blanks (space, tab) separate arguments outside double
// quotes; 2n backslashes before a quote give n backslashes and the quote opens or closes a quoted
// part; 2n+1 backslashes before a quote give n backslashes and a literal quote; backslashes
// elsewhere are plain; inside a quoted part, "" gives one literal quote and ends the quoted part.
// "" alone is an empty argument.
//   a\\\"b "c d" e""f  ->  {a\"b, c d, ef}
std::vector<std::string> split_arguments(std::string_view text);

// The ids a program is started with instead of ours (which takes root rights).
struct user_ids {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, exactly these
};

struct spawn_request {
  // argv[0] is the program: a path when it holds a "/", otherwise a name looked up on PATH.
  std::vector<std::string> argv;
  // The started program's working folder; empty keeps ours.
  std::string working_folder;
  // Its whole environment as NAME=VALUE entries; none: ours.
  std::optional<std::vector<std::string>> environment = std::nullopt;
  // Its real, effective and saved user and group ids and its groups; none: ours. Needs a path
  // (a "/" in argv[0]): nothing is looked up on our PATH for another user.
  std::optional<user_ids> run_as = std::nullopt;
};

// Starts the program in a session of its own with our environment (or the request's), no
// descriptors of ours beyond standard input, output and error, and default signal handling.
// Answers its process id, or nullopt when it could not be started (no such program, not
// executable, empty argv, ids that could not all be taken). A waiting thread reaps it when it
// ends, so it never lingers as a zombie; nothing else waits.
std::optional<pid_t> spawn_detached(const spawn_request& request);

// The folder that holds the running program (from /proc/self/exe); "" when unknown.
std::string own_program_folder();

}  // namespace platform
