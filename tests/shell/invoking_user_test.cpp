// Who a program started by the updater under root rights runs for, and with what environment.
#include "platform/invoking_user.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "test_folders.h"

namespace {

using shell_test::temp_folder;
namespace fs = std::filesystem;
using variables = std::map<std::string, std::string>;

// A missing name gives nullptr, as getenv does. The lambda refers to the map, so the map must stay
// alive for as long as the reader is used.
platform::environment_reader reader_of(const variables& set) {
  return [&set](const char* name) -> const char* {
    const auto found = set.find(name);
    return found == set.end() ? nullptr : found->second.c_str();
  };
}

// The account database of every Debian machine holds root (0) and nobody (65534, group 65534).
TEST(invoking_user, the_user_who_asked_comes_from_pkexec_then_sudo_then_the_real_user) {
  struct user_case {
    const char* what;
    variables set;
    uid_t real_uid;
    std::optional<std::pair<uid_t, gid_t>> ids;  // none: nobody to start anything for
  };
  // PKEXEC_UID is checked before SUDO_UID, which is checked before the real uid. Any value that is
  // not a plain decimal number in range, or that names no account, gives no user at all instead of
  // falling through to the next source; a bad SUDO_GID does the same even when SUDO_UID is valid.
  const std::vector<user_case> cases = {
      {"pkexec", {{"PKEXEC_UID", "65534"}}, 0, std::pair<uid_t, gid_t>{65534, 65534}},
      {"pkexec first", {{"PKEXEC_UID", "65534"}, {"SUDO_UID", "0"}}, 0, std::pair<uid_t, gid_t>{65534, 65534}},
      {"sudo with its group", {{"SUDO_UID", "65534"}, {"SUDO_GID", "0"}}, 0, std::pair<uid_t, gid_t>{65534, 0}},
      {"sudo, the user's own group", {{"SUDO_UID", "65534"}}, 0, std::pair<uid_t, gid_t>{65534, 65534}},
      {"neither: the real user", {}, 65534, std::pair<uid_t, gid_t>{65534, 65534}},
      {"neither, started by root", {}, 0, std::pair<uid_t, gid_t>{0, 0}},
      {"empty", {{"PKEXEC_UID", ""}}, 0, std::nullopt},
      {"sign", {{"PKEXEC_UID", "+65534"}}, 0, std::nullopt},
      {"minus one", {{"PKEXEC_UID", "-1"}}, 0, std::nullopt},
      {"blank", {{"PKEXEC_UID", "65534 "}}, 0, std::nullopt},
      {"hexadecimal", {{"SUDO_UID", "0x10"}}, 0, std::nullopt},
      {"the no-id value", {{"PKEXEC_UID", "4294967295"}}, 0, std::nullopt},
      {"too large", {{"PKEXEC_UID", "99999999999"}}, 0, std::nullopt},
      {"sudo group no number", {{"SUDO_UID", "65534"}, {"SUDO_GID", "x"}}, 0, std::nullopt},
      {"no account", {{"PKEXEC_UID", "3999999999"}}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto user = platform::find_invoking_user(reader_of(c.set), c.real_uid);
    ASSERT_EQ(user.has_value(), c.ids.has_value());
    if (!user) continue;
    EXPECT_EQ(user->ids.uid, c.ids->first);
    EXPECT_EQ(user->ids.gid, c.ids->second);
    // The group it runs in is always among its groups; root's own groups never come along.
    EXPECT_NE(std::find(user->ids.groups.begin(), user->ids.groups.end(), c.ids->second), user->ids.groups.end());
    // So is the account's own primary group, whichever group sudo names.
    EXPECT_NE(std::find(user->ids.groups.begin(), user->ids.groups.end(), c.ids->first == 65534 ? 65534u : 0u),
              user->ids.groups.end());
    // For nobody, the group list must be exactly the group it runs in plus 65534. With SUDO_GID 0
    // that is {0, 65534}; otherwise it is just {65534}.
    if (c.ids->first == 65534) {
      std::vector<gid_t> groups = user->ids.groups;
      std::sort(groups.begin(), groups.end());
      std::vector<gid_t> expected = {c.ids->second, 65534};
      std::sort(expected.begin(), expected.end());
      // The duplicate is removed when the group it runs in is 65534 itself.
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      EXPECT_EQ(groups, expected);
      EXPECT_EQ(user->name, "nobody");
      EXPECT_EQ(user->home, "/nonexistent");
    }
  }
}

// Binding a Unix socket leaves a socket file at path, and the file stays after the descriptor is
// closed. Copying at most sizeof sun_path - 1 bytes into the zeroed address keeps the path
// null-terminated.
void make_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// The runtime folder and the session bus are taken only where they belong to the user.
TEST(invoking_user, environment_holds_the_account_the_display_and_what_belongs_to_the_user) {
  temp_folder runtime_root;
  // Runtime folders are named by uid, and every folder created here is owned by this effective
  // uid.
  const uid_t we = geteuid();
  const fs::path ours = runtime_root.folder(std::to_string(we));
  make_socket(ours / "bus");
  const fs::path elsewhere = runtime_root.folder("elsewhere");
  runtime_root.folder(std::to_string(we + 1));  // named for the other user, but ours
  // us has the effective uid, so every folder made above belongs to it; other has uid + 1, and no
  // folder here belongs to it.
  const platform::invoking_user us{{we, getegid(), {}}, "someone", "/home/someone"};
  const platform::invoking_user other{{we + 1, getegid(), {}}, "other", "/home/other"};
  const variables display = {{"DISPLAY", ":5"},        {"XAUTHORITY", "/home/someone/.Xauthority"},
                             {"PATH", "/usr/bin:/bin"}, {"LANG", "zh_CN.UTF-8"},
                             {"LTQ_SETTINGS", "/root/x.json"}, {"SUDO_COMMAND", "/bin/sh"}};
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (ours / "bus").string();
  const std::string our_bus = "unix:path=/run/user/1000/bus";
  struct environment_case {
    const char* what;
    const platform::invoking_user& user;
    variables extra;
    std::vector<std::string> runtime;  // what follows the account and display entries
  };
  // Outcomes in order. The user's folder and bus are found under runtime_root. That folder's bus
  // replaces an inherited bus address. An inherited runtime folder that belongs to the user is
  // kept, and so is the inherited bus. For a user who owns nothing here, no runtime entries are
  // added at all.
  const std::vector<environment_case> cases = {
      {"the user's runtime folder and bus", us, {}, {"XDG_RUNTIME_DIR=" + ours.string(), bus}},
      {"the user's bus before ours", us, {{"DBUS_SESSION_BUS_ADDRESS", our_bus}},
       {"XDG_RUNTIME_DIR=" + ours.string(), bus}},
      {"ours where it is the user's", us, {{"XDG_RUNTIME_DIR", elsewhere.string()}, {"DBUS_SESSION_BUS_ADDRESS", our_bus}},
       {"XDG_RUNTIME_DIR=" + elsewhere.string(), "DBUS_SESSION_BUS_ADDRESS=" + our_bus}},
      {"nothing that is not the user's", other, {{"XDG_RUNTIME_DIR", ours.string()}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    variables set = display;
    set.insert(c.extra.begin(), c.extra.end());
    // HOME, USER and LOGNAME come from the account; PATH, LANG, DISPLAY and XAUTHORITY are copied
    // from the environment. LTQ_SETTINGS and SUDO_COMMAND are set but never appear in the result.
    std::vector<std::string> expected = {"HOME=" + c.user.home,   "USER=" + c.user.name, "LOGNAME=" + c.user.name,
                                         "PATH=/usr/bin:/bin",     "LANG=zh_CN.UTF-8",    "DISPLAY=:5",
                                         "XAUTHORITY=/home/someone/.Xauthority"};
    expected.insert(expected.end(), c.runtime.begin(), c.runtime.end());
    // runtime_root takes the place of the system's runtime folder root, so the test controls which
    // folders and sockets exist.
    EXPECT_EQ(platform::invoking_user_environment(c.user, reader_of(set), runtime_root.path()), expected);
  }
}

}  // namespace
