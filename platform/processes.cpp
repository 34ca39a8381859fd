#include "platform/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/open_file.h"

extern char** environ;

namespace platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The argument rules, from `pos` on, appended to `out`.
void split_rest(std::string_view text, std::size_t pos, std::vector<std::string>& out) {
  const std::size_t n = text.size();
  while (pos < n) {
    while (pos < n && is_blank(text[pos])) ++pos;
    if (pos >= n) break;
    std::string arg;
    bool quoted = false;
    while (pos < n && (quoted || !is_blank(text[pos]))) {
      if (text[pos] == '\\') {
        std::size_t backslashes = 0;
        while (pos < n && text[pos] == '\\') ++backslashes, ++pos;
        if (pos < n && text[pos] == '"') {
          arg.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            arg += '"';
            ++pos;
          }
          // An even count leaves the quote to the quote handling below.
        } else {
          arg.append(backslashes, '\\');
        }
        continue;
      }
      if (text[pos] == '"') {
        ++pos;
        if (quoted && pos < n && text[pos] == '"') {
          // "" inside a quoted part: one literal quote, and the quoted part ends.
          arg += '"';
          ++pos;
          quoted = false;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += text[pos++];
    }
    out.push_back(std::move(arg));
  }
}

// Restores what a new program should start with, closes our descriptors above standard error.
class spawn_setup {
 public:
  spawn_setup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~spawn_setup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;

  bool change_folder(const std::string& folder) {
    return posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()) == 0;
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

void reap_when_done(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// A NULL-terminated array of pointers into `texts`, which must outlive it.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The environment a request asks for, or ours.
class environment_pointers {
 public:
  explicit environment_pointers(const spawn_request& request) : given_(request.environment.has_value()) {
    if (given_) pointers_ = pointers_to(*request.environment);
  }
  char* const* envp() const { return given_ ? pointers_.data() : environ; }

 private:
  bool given_;
  std::vector<char*> pointers_;
};

// Everything the child of a start under other ids uses, made before the fork: between fork and
// exec the child of a threaded program may make async-signal-safe calls only.
struct user_start {
  const user_ids& ids;
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;  // nullptr: keep ours
  int report;          // the child writes its errno here when it cannot start the program
};

[[noreturn]] void fail_start(int report) {
  const int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

bool holds_only(const user_ids& ids) {
  uid_t real = 0, effective = 0, saved = 0;
  gid_t real_group = 0, effective_group = 0, saved_group = 0;
  if (getresuid(&real, &effective, &saved) != 0 || getresgid(&real_group, &effective_group, &saved_group) != 0)
    return false;
  return real == ids.uid && effective == ids.uid && saved == ids.uid && real_group == ids.gid &&
         effective_group == ids.gid && saved_group == ids.gid;
}

// The child's side: gives up our ids for the user's, then runs the program. Never returns.
[[noreturn]] void become_user_and_run(const user_start& start) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    sigaction(signal_number, &default_action, nullptr);  // SIGKILL, SIGSTOP and the C library's own refuse
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail_start(start.report);
  if (setsid() < 0) fail_start(start.report);
  // Groups while we still may change them, then the group, then the user: once the user ids
  // are given up, nothing else can be.
  if (setgroups(start.ids.groups.size(), start.ids.groups.data()) != 0) fail_start(start.report);
  if (setresgid(start.ids.gid, start.ids.gid, start.ids.gid) != 0) fail_start(start.report);
  if (setresuid(start.ids.uid, start.ids.uid, start.ids.uid) != 0) fail_start(start.report);
  // Gone for good: all three ids are the user's, and root's cannot be taken back.
  if (!holds_only(start.ids) || (start.ids.uid != 0 && setresuid(0, 0, 0) == 0)) {
    errno = EPERM;
    fail_start(start.report);
  }
  if (start.folder && chdir(start.folder) != 0) fail_start(start.report);
  // Nothing we opened with root rights may reach the program; the report closes on exec too.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail_start(start.report);
  execve(start.program, start.argv, start.envp);
  fail_start(start.report);
}

std::optional<pid_t> spawn_as_user(const spawn_request& request, const user_ids& ids) {
  const std::string& program = request.argv.front();
  if (program.find('/') == std::string::npos) return std::nullopt;
  const std::vector<char*> argv = pointers_to(request.argv);
  const environment_pointers environment(request);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  open_file report_read(pipe_ends[0]);
  std::optional<open_file> report_write(std::in_place, pipe_ends[1]);
  const user_start start{ids, program.c_str(), argv.data(), environment.envp(),
                         request.working_folder.empty() ? nullptr : request.working_folder.c_str(), pipe_ends[1]};
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) become_user_and_run(start);
  report_write.reset();

  // The report closes unread when the program has started.
  int child_error = 0;
  ssize_t got = 0;
  do got = read(report_read.fd(), &child_error, sizeof child_error);
  while (got < 0 && errno == EINTR);
  if (got > 0) {
    // The child ends right after its report.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  reap_when_done(pid);
  if (got < 0) return std::nullopt;  // no telling whether it started
  return pid;
}

}  // namespace

std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  split_rest(text, 0, out);
  return out;
}

std::vector<std::string> split_command_line(std::string_view command_line) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  const std::size_t n = command_line.size();
  while (pos < n && is_blank(command_line[pos])) ++pos;
  if (pos >= n) return out;
  std::string program;
  if (command_line[pos] == '"') {
    const std::size_t close = command_line.find('"', pos + 1);
    const std::size_t end = close == std::string_view::npos ? n : close;
    program.assign(command_line.substr(pos + 1, end - pos - 1));
    pos = close == std::string_view::npos ? n : close + 1;
  } else {
    const std::size_t start = pos;
    while (pos < n && !is_blank(command_line[pos])) ++pos;
    program.assign(command_line.substr(start, pos - start));
  }
  out.push_back(std::move(program));
  split_rest(command_line, pos, out);
  return out;
}

std::optional<pid_t> spawn_detached(const spawn_request& request) {
  if (request.argv.empty() || request.argv.front().empty()) return std::nullopt;
  if (request.run_as) return spawn_as_user(request, *request.run_as);
  spawn_setup setup;
  if (!request.working_folder.empty() && !setup.change_folder(request.working_folder)) return std::nullopt;

  const std::vector<char*> argv = pointers_to(request.argv);
  const environment_pointers environment(request);
  char* const* envp = environment.envp();

  const std::string& program = request.argv.front();
  const bool by_path = program.find('/') != std::string::npos;
  pid_t pid = -1;
  const int rc = by_path ? posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp)
                         : posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp);
  if (rc != 0) return std::nullopt;
  reap_when_done(pid);
  return pid;
}

std::string own_program_folder() {
  std::string buffer(4096, '\0');
  const ssize_t len = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (len <= 0 || static_cast<std::size_t>(len) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(len));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

}  // namespace platform

