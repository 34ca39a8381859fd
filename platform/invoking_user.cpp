/*
 * Works out which user a process with root rights acts for, and what a program started for that
 * user needs. find_invoking_user picks the uid from PKEXEC_UID, then SUDO_UID, then the real uid;
 * it looks up that account and the groups it logs in with. invoking_user_environment builds the
 * new environment from the account, a few of our variables and the user's runtime folder.
 * request_for_invoking_user joins both into a spawn_request, and does so only when the effective
 * user is root.
 */
#include "platform/invoking_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// A plain decimal id: digits only, no sign, no blank, within range, and not the "no id" value -1.
template <typename Id>
std::optional<Id> parse_id(std::string_view text) {
  unsigned long long number = 0;
  const char* end = text.data() + text.size();
  // Empty text, or text that starts with anything but a digit, fails here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // For a 32-bit id, "4294967295" is the no-id value -1 and is refused, while "4294967294" passes;
  // larger numbers fail here or in from_chars as out of range.
  if (error != std::errc() || stop != end || number >= static_cast<unsigned long long>(static_cast<Id>(-1)))
    return std::nullopt;
  return static_cast<Id>(number);
}

// An id read from `name`: none when unset, an error (nullopt inside) when set but no id.
template <typename Id>
std::optional<std::optional<Id>> id_variable(const environment_reader& environment, const char* name) {
  // The outer nullopt means the variable is unset. A set but empty or malformed value gives an
  // inner nullopt, which the caller treats as a refusal rather than falling through.
  const char* text = environment(name);
  if (!text) return std::nullopt;
  return parse_id<Id>(text);
}

std::optional<passwd> account_of(uid_t uid, std::vector<char>& buffer) {
  passwd entry{};
  passwd* found = nullptr;
  // The buffer grows 4096, 8192, … while getpwuid_r answers ERANGE; once it reaches 1 MiB, ERANGE
  // fails. The strings in the returned passwd point into `buffer`, so the caller must keep it
  // alive while reading them.
  for (buffer.resize(4096);; buffer.resize(buffer.size() * 2)) {
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) continue;
    if (error != 0 || !found) return std::nullopt;
    return entry;
  }
}

std::optional<std::vector<gid_t>> groups_of(const char* name, gid_t gid) {
  std::vector<gid_t> groups(32);
  for (int tries = 0; tries < 8; ++tries) {
    int count = static_cast<int>(groups.size());
    // When the array is too small, getgrouplist answers -1 and sets `count` to the size it needs:
    // 32 slots for 40 groups gives count 40, then a retry with 40.
    if (getgrouplist(name, gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    if (count <= static_cast<int>(groups.size())) return std::nullopt;
    groups.resize(static_cast<std::size_t>(count));
  }
  return std::nullopt;
}

bool belongs_to(const std::filesystem::path& path, uid_t uid, mode_t kind) {
  struct stat info {};
  // lstat does not follow links, so a link to the user's folder or socket does not count; the kind
  // and the owner must both match.
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind && info.st_uid == uid;
}

}  // namespace

std::optional<invoking_user> find_invoking_user(const environment_reader& environment, uid_t real_uid) {
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // PKEXEC_UID wins even when SUDO_UID is also set. A malformed value refuses outright instead of
  // trying the next source.
  if (const auto pkexec = id_variable<uid_t>(environment, "PKEXEC_UID")) {
    if (!*pkexec) return std::nullopt;
    uid = **pkexec;
  } else if (const auto sudo = id_variable<uid_t>(environment, "SUDO_UID")) {
    if (!*sudo) return std::nullopt;
    uid = **sudo;
    // SUDO_GID is read only when the uid came from SUDO_UID.
    if (const auto sudo_group = id_variable<gid_t>(environment, "SUDO_GID")) {
      if (!*sudo_group) return std::nullopt;
      gid = **sudo_group;
    }
  } else {
    uid = real_uid;
  }

  std::vector<char> buffer;
  const auto account = account_of(*uid, buffer);
  if (!account) return std::nullopt;
  invoking_user user;
  user.ids.uid = *uid;
  user.ids.gid = gid.value_or(account->pw_gid);
  // The groups the user logs in with: the account's own primary group and the group database's,
  // and the group sudo says they ran in, when that is another.
  auto groups = groups_of(account->pw_name, account->pw_gid);
  if (!groups) return std::nullopt;
  if (std::find(groups->begin(), groups->end(), user.ids.gid) == groups->end()) groups->push_back(user.ids.gid);
  user.ids.groups = std::move(*groups);
  user.name = account->pw_name;
  user.home = account->pw_dir;
  return user;
}

std::vector<std::string> invoking_user_environment(const invoking_user& user, const environment_reader& environment,
                                                   const std::filesystem::path& runtime_root) {
  std::vector<std::string> entries = {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name};
  auto take = [&](const char* name) {
    if (const char* value = environment(name); value && *value) entries.push_back(std::string(name) + "=" + value);
  };
  for (const char* name : {"PATH", "LANG", "LANGUAGE", "LC_ALL", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"}) take(name);

  std::filesystem::path runtime;
  // If our own value fails the check, the fallback is the runtime root plus the uid, for example
  // /run/user/1000.
  if (const char* ours = environment("XDG_RUNTIME_DIR"); ours && *ours && belongs_to(ours, user.ids.uid, S_IFDIR))
    runtime = ours;
  else if (const auto theirs = runtime_root / std::to_string(user.ids.uid); belongs_to(theirs, user.ids.uid, S_IFDIR))
    runtime = theirs;
  if (!runtime.empty()) entries.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  // The bus address is built only for a socket owned by the user inside the chosen runtime folder.
  if (!runtime.empty() && belongs_to(runtime / "bus", user.ids.uid, S_IFSOCK))
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string());
  else
    take("DBUS_SESSION_BUS_ADDRESS");
  return entries;
}

std::optional<spawn_request> request_for_invoking_user(std::vector<std::string> argv) {
  spawn_request request{.argv = std::move(argv), .working_folder = {}};
  // When the effective user is not root, neither environment nor run_as is set in the request.
  if (geteuid() != 0) return request;
  const environment_reader environment = [](const char* name) { return std::getenv(name); };
  auto user = find_invoking_user(environment, getuid());
  if (!user) return std::nullopt;
  request.environment = invoking_user_environment(*user, environment);
  request.run_as = std::move(user->ids);
  return request;
}

}  // namespace platform
