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

struct spawn_request {
  // argv[0] is the program: a path when it holds a "/", otherwise a name looked up on PATH.
  std::vector<std::string> argv;
  // The started program's working folder; empty keeps ours.
  std::string working_folder;
};

// Starts the program in a session of its own with our environment, no descriptors of ours
// beyond standard input, output and error, and default signal handling. Answers its process id,
// or nullopt when it could not be started (no such program, not executable, empty argv). A
// waiting thread reaps it when it ends, so it never lingers as a zombie; nothing else waits.
std::optional<pid_t> spawn_detached(const spawn_request& request);

// The folder that holds the running program (from /proc/self/exe); "" when unknown.
std::string own_program_folder();

}  // namespace platform
