// Who asked for a program that runs with root rights (through pkexec or sudo), and what a program
// started on their behalf needs to reach their desktop, so that it runs as them and never as root
// for them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace platform {

struct invoking_user {
  user_ids ids;
  std::string name;
  std::string home;
};

// One environment variable's value, or nullptr when it is not set (the shape of getenv).
using environment_reader = std::function<const char*(const char*)>;

// The user that a process with root rights acts for: pkexec's PKEXEC_UID; else sudo's SUDO_UID,
// in the group SUDO_GID or else the user's own primary group; else the process's real user. The
// supplementary groups are those the user logs in with (the account's primary group and the
// group database's), and the group it runs in. nullopt when a variable that is set
// holds no plain decimal id, or the id has no account: then nothing is to be started for them.
std::optional<invoking_user> find_invoking_user(const environment_reader& environment, uid_t real_uid);

// The whole environment of a program started for `user`:
// - HOME, USER and LOGNAME from the account;
// - PATH, LANG, LANGUAGE, LC_ALL, DISPLAY, XAUTHORITY and WAYLAND_DISPLAY from ours when set (pkexec
//   keeps none of the display's: the main program hands DISPLAY and XAUTHORITY through to us);
// - XDG_RUNTIME_DIR: ours when that folder belongs to the user, else `runtime_root`/UID when it
//   does; DBUS_SESSION_BUS_ADDRESS: the user's bus socket in that folder, else ours when set.
// Nothing else of ours goes along.
std::vector<std::string> invoking_user_environment(const invoking_user& user, const environment_reader& environment,
                                                   const std::filesystem::path& runtime_root = "/run/user");

// A start of `argv` for the user who asked: with root rights as that user (ids and environment
// above), without them as ourselves, with our environment. nullopt when the user cannot be told.
std::optional<spawn_request> request_for_invoking_user(std::vector<std::string> argv);

}  // namespace platform
