/*
 * Tests service's launch helpers: Windows-style command-line splitting, launch_exec and
 * launch_exec2 called through engine::invoke, the elevated_request builder with its pkexec form,
 * reaping of started processes, and lookups in a text registry store. Programs are really started:
 * argv_recorder writes a shell script that records its working folder and arguments, and recorded
 * waits with eventually until the record appears. The registry tests write a store file into a
 * temporary folder and read it either directly or, through LTQ_REGISTRY_FILE, by way of the engine
 * method.
 */
#include "service/launchers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/processes.h"
#include "platform/registry_store.h"
#include "test_folders.h"

using engine::value;
using shell_test::eventually;
using shell_test::temp_folder;
namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A script that writes its working folder and then each argument on a line of "<its folder>/out.txt",
// complete or not at all.
fs::path argv_recorder(const temp_folder& tmp, const std::string& relative) {
  // The script writes to out.txt.tmp and then renames it; that rename is what keeps a reader from
  // ever seeing half a record.
  const fs::path script = tmp.file(relative,
                                   "#!/bin/sh\n"
                                   "out=\"$(dirname \"$0\")/out.txt\"\n"
                                   "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                                   "mv \"$out.tmp\" \"$out\"\n");
  // The script must be executable because it is started directly, with no shell in between.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return script;
}

std::string recorded(const fs::path& script) {
  const fs::path out = script.parent_path() / "out.txt";
  // If the record never appears, the marker text gives the following EXPECT a readable mismatch
  // instead of an empty string.
  if (!eventually([&] { return fs::exists(out); })) return "<nothing recorded>";
  return read_all(out);
}

// The state letter of a process in /proc, or 0 when it is gone (ended and reaped).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name inside the parentheses may itself hold spaces or a ), so the last ) is
  // searched for; the state letter comes two characters after it, past the space.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

}  // namespace

TEST(split_command_line, windows_rules) {
  struct split_case {
    const char* line;
    args expected;
  };
  const split_case cases[] = {
      {R"("C:/Program Files/WeChat/WeChat.exe" "weixin://jumptokfchat/?x=1")",
       {"C:/Program Files/WeChat/WeChat.exe", "weixin://jumptokfchat/?x=1"}},
      {"prog a b\tc", {"prog", "a", "b", "c"}},
      {"  prog   a  ", {"prog", "a"}},
      {"", {}},
      {"   ", {}},
      // The program token: a quoted one ends at the next quote, backslashes are plain in it.
      {R"("C:\dir\" next)", {"C:\\dir\\", "next"}},
      {R"("a"b c)", {"a", "b", "c"}},
      {R"(C:\a\b.exe x)", {"C:\\a\\b.exe", "x"}},
      // Arguments: backslashes count only before a quote.
      {R"(p a\\b)", {"p", "a\\\\b"}},
      {R"(p a\"b)", {"p", "a\"b"}},
      {R"(p a\\"b c")", {"p", "a\\b c"}},
      {R"(p a\\\"b)", {"p", "a\\\"b"}},
      {R"(p "a b\\")", {"p", "a b\\"}},
      {R"(p "")", {"p", ""}},
      {R"(p "" x)", {"p", "", "x"}},
      // "" ends the quoted part, so the quote after b opens a new one that takes in " c".
      {R"(p "a""b" c)", {"p", "a\"b c"}},
      {R"(p "a"" b")", {"p", "a\"", "b"}},
      {R"(p a""b)", {"p", "ab"}},
      {R"(p """")", {"p", "\""}},
      {R"(p "unclosed arg)", {"p", "unclosed arg"}},
      {"p 中文 \"带 空格\"", {"p", "中文", "带 空格"}},
  };
  // The line is printed with any failure so that the case can be identified.
  for (const auto& c : cases) EXPECT_EQ(platform::split_command_line(c.line), c.expected) << c.line;
}

TEST(split_arguments, first_token_follows_the_argument_rules) {
  // Unlike split_command_line, the first token here follows the argument rules, so \" gives a
  // literal quote even at the start.
  EXPECT_EQ(platform::split_arguments(R"("https://example.test/pkg.zip?a=1&b=2" "x\"y")"),
            (args{"https://example.test/pkg.zip?a=1&b=2", "x\"y"}));
  EXPECT_EQ(platform::split_arguments(R"(a\"b)"), (args{"a\"b"}));
  EXPECT_TRUE(platform::split_arguments("").empty());
}

TEST(launch_exec, starts_the_program_with_quoted_arguments_and_no_shell) {
  temp_folder tmp;
  const auto script = argv_recorder(tmp, "with space/record args.sh");
  // The line holds an escaped quote, an empty argument, Chinese text, a $( ) substitution, ; and
  // *. If a shell were involved, at least one of these would be changed or run.
  const std::string line = "\"" + script.string() + "\" \"a b\" c\\\"d \"\" 中文 '$(touch x)' ; *";
  const value answer = engine::invoke(service::launch_exec_method(),
                                      std::vector<value>{value("/bin/false is ignored"), value(line)});
  EXPECT_EQ(answer, value(true));
  // The first recorded line is the test's current folder, so launch_exec starts the program in the
  // caller's working folder; the first call argument is ignored.
  EXPECT_EQ(recorded(script), fs::current_path().string() + "\na b\nc\"d\n\n中文\n'$(touch\nx)'\n;\n*\n");
  // No file x means the $(touch x) text was never run.
  EXPECT_FALSE(fs::exists(script.parent_path() / "x"));
}

TEST(launch_exec, missing_program_answers_false) {
  temp_folder tmp;
  const auto not_executable = tmp.file("plain.txt");
  // Each of these gives false: a path that does not exist, a name that is not found, a file that
  // cannot be run, an empty line, and an empty quoted program.
  for (const std::string& line : {std::string("/no/such/program arg"), std::string("no-such-program-ltq-test"),
                                 "\"" + not_executable.string() + "\"", std::string(""), std::string("\"\" x")})
    EXPECT_EQ(engine::invoke(service::launch_exec_method(), std::vector<value>{value(""), value(line)}), value(false))
        << line;
}

TEST(launch_exec, started_program_is_reaped_when_it_ends) {
  const auto pid = service::start_process("", "/bin/sh -c \"exit 3\"");
  ASSERT_TRUE(pid.has_value());
  char last_seen = 'R';
  // A process that has ended but was never waited for stays in /proc as a zombie; only reaping
  // makes process_state return 0.
  EXPECT_TRUE(eventually([&] { return (last_seen = process_state(*pid)) == 0; }))
      << "process " << *pid << " still there in state " << last_seen;
}

TEST(launch_exec2, elevated_request_starts_our_own_program_by_absolute_path) {
  temp_folder tmp;
  const auto folder = tmp.folder("install dir");
  argv_recorder(tmp, "install dir/update");
  tmp.file("install dir/readme.txt");
  const std::string params = R"("https://example.test/a b.zip" second)";
  const std::string program = (folder / "update").string();

  service::elevation as_root{folder.string(), true, {"DISPLAY=:5"}};
  // A quoted file name is accepted the same as an unquoted one, and the program is resolved to the
  // absolute path in the folder.
  const auto plain = service::elevated_request("\"update\"", params, as_root);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->argv, (args{program, "https://example.test/a b.zip", "second"}));
  EXPECT_EQ(plain->working_folder, folder.string());

  service::elevation as_user{folder.string(), false, {"DISPLAY=:5", "XAUTHORITY=/home/u/.Xauthority"}};
  // With the second elevation field false, the request goes through pkexec and env -C, which sets
  // the working folder and passes on the given environment entries before the program and its
  // arguments.
  const auto elevated = service::elevated_request("update", params, as_user);
  ASSERT_TRUE(elevated.has_value());
  EXPECT_EQ(elevated->argv, (args{"/usr/bin/pkexec", "/usr/bin/env", "-C", folder.string(), "DISPLAY=:5",
                                  "XAUTHORITY=/home/u/.Xauthority", program, "https://example.test/a b.zip",
                                  "second"}));

  // Only a program of our own folder: no other path, nothing missing, nothing that cannot run.
  for (const char* file : {"", "\"\"", "../update", "/bin/sh", "sub/update", ".", "..", "missing", "readme.txt"})
    EXPECT_FALSE(service::elevated_request(file, params, as_root).has_value()) << file;
}

TEST(launch_exec2, root_start_runs_in_the_program_folder) {
  temp_folder tmp;
  const auto script = argv_recorder(tmp, "app/update");
  // The script's own folder is the install folder, so the first line it records shows where it was
  // started.
  const auto request = service::elevated_request("update", "\"x y\" z", {script.parent_path().string(), true, {}});
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(platform::spawn_detached(*request).has_value());
  EXPECT_EQ(recorded(script), script.parent_path().string() + "\nx y\nz\n");
}

TEST(launch_exec2, always_answers_zero) {
  // The answer is 0 even though no such updater exists.
  EXPECT_EQ(engine::invoke(service::launch_exec2_method(),
                           std::vector<value>{value("\"no-such-updater\""), value("\"https://example.test/p.zip\"")}),
            value(0));
}

class registry_store : public ::testing::Test {
 protected:
  std::string store(const std::string& content) {
    const auto p = tmp.file("registry.txt", content);
    return p.string();
  }
  temp_folder tmp;
};

TEST_F(registry_store, we_chat_path_is_the_value_and_the_program_name) {
  struct wechat_case {
    const char* what;
    std::string content;
    std::string expected;
  };
  // The limit counts UTF-16 units, so an ASCII value at the limit uses exactly
  // kRegistryValueMaxUnits units.
  const std::string at_limit(platform::kRegistryValueMaxUnits, 'a');
  const std::string over_limit(platform::kRegistryValueMaxUnits + 1, 'a');
  // 127 characters beyond the basic plane take 254 UTF-16 units; one more takes 256.
  std::string wide_at_limit, wide_over_limit;
  for (int i = 0; i < 127; ++i) wide_at_limit += "\xF0\x9F\x98\x80";
  wide_over_limit = wide_at_limit + "\xF0\x9F\x98\x80";
  // Hive and key names match without regard to case and the long hive name equals HKCU. Comment
  // lines, blank lines and CR LF endings are skipped. The value is kept as written, even with = or
  // |, and /WeChat.exe is appended even after a trailing slash. The key must match exactly and the
  // first match wins; any miss gives an empty string.
  const wechat_case cases[] = {
      {"short hive", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/opt/微信\n", "/opt/微信/WeChat.exe"},
      {"long hive, other case, CRLF",
       "# comment\r\n\r\nhkey_current_user\\software\\tencent\\wechat|installpath=/opt/wx\r\n", "/opt/wx/WeChat.exe"},
      {"trailing separator kept", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/opt/wx/\n", "/opt/wx//WeChat.exe"},
      {"value with = and |", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/a=b|c\n", "/a=b|c/WeChat.exe"},
      {"first match wins",
       "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/first\nHKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/second\n",
       "/first/WeChat.exe"},
      {"missing key", "HKCU\\SOFTWARE\\Other|InstallPath=/x\n", ""},
      {"missing value", "HKCU\\SOFTWARE\\Tencent\\WeChat|Version=3\n", ""},
      {"other hive", "HKLM\\SOFTWARE\\Tencent\\WeChat|InstallPath=/x\n", ""},
      {"key is not a prefix match", "HKCU\\SOFTWARE\\Tencent\\WeChat\\Sub|InstallPath=/x\n", ""},
      {"value at the limit", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=" + at_limit + "\n", at_limit + "/WeChat.exe"},
      {"value over the limit", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=" + over_limit + "\n", ""},
      {"wide value at the limit", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=" + wide_at_limit + "\n",
       wide_at_limit + "/WeChat.exe"},
      {"wide value over the limit", "HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=" + wide_over_limit + "\n", ""},
      {"malformed lines", "garbage\nHKCU\\SOFTWARE\\Tencent\\WeChat InstallPath=/x\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(service::find_wechat_exe(store(c.content)), c.expected) << c.what;
  // A store file that does not exist also gives an empty string.
  EXPECT_EQ(service::find_wechat_exe(tmp.str() + "/no-store.txt"), "");
}

TEST_F(registry_store, method_reads_the_store_named_by_the_environment) {
  const std::string file = store("HKCU\\SOFTWARE\\Tencent\\WeChat|InstallPath=/opt/wx\n");
  // setenv changes the whole process environment, so the variable is removed at the end to leave
  // later tests with the default store location.
  setenv("LTQ_REGISTRY_FILE", file.c_str(), 1);
  EXPECT_EQ(platform::registry_store_file(), file);
  EXPECT_EQ(engine::invoke(service::get_wechat_path_method(), {}), value("/opt/wx/WeChat.exe"));
  setenv("LTQ_REGISTRY_FILE", (tmp.str() + "/missing.txt").c_str(), 1);
  EXPECT_EQ(engine::invoke(service::get_wechat_path_method(), {}), value(""));
  unsetenv("LTQ_REGISTRY_FILE");
  // Without the variable, the store is registry.txt in the program's own folder.
  EXPECT_EQ(platform::registry_store_file(), platform::own_program_folder() + "/registry.txt");
}

TEST(app_version, is_the_program_version) {
  // The method answers with the fixed version text of the program.
  EXPECT_EQ(engine::invoke(service::app_version_method(), {}), value("1.0.2.1"));
}
