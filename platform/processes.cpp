#include "platform/processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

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
  spawn_setup setup;
  if (!request.working_folder.empty() && !setup.change_folder(request.working_folder)) return std::nullopt;

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const std::string& program = request.argv.front();
  const bool by_path = program.find('/') != std::string::npos;
  pid_t pid = -1;
  const int rc = by_path ? posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
                         : posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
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

