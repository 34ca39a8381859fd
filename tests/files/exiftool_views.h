// exiftool, a reader independent of the library the program reads and checks photos with, run
// from tests as an oracle. A test dependency only (Debian: libimage-exiftool-perl).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.h"

extern char** environ;

namespace file_tests {

// Runs a program with an argument vector and answers what it printed, or none when it could not
// start or ended otherwise than with status 0 or 1 (exiftool's status for "some files failed").
inline std::optional<std::string> output_of(std::vector<std::string> argv, const std::string& into) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return read_bytes(into);
}

inline bool have_exiftool() { return output_of({"exiftool", "-ver"}, "/dev/null").has_value(); }

// exiftool's view of each file: every tag by group, values as numbers, duplicates included, and
// `extra` options before the files. Left out: what describes the file rather than its content
// (System, File, but for the image size its frame gives), what exiftool derives (Composite), and
// its own version.
inline std::map<std::string, nlohmann::json> exiftool_views(const std::vector<std::string>& files,
                                                            const std::string& scratch,
                                                            const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"exiftool", "-j", "-G1", "-a", "-s", "-n"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), files.begin(), files.end());
  const auto printed = output_of(argv, scratch);
  std::map<std::string, nlohmann::json> views;
  if (!printed) return views;
  for (auto& file : nlohmann::json::parse(*printed)) {
    nlohmann::json tags = nlohmann::json::object();
    for (auto& [key, value] : file.items()) {
      const std::string group = key.substr(0, key.find(':'));
      const bool frame_size = key == "File:ImageWidth" || key == "File:ImageHeight";
      if (key == "SourceFile" || group == "System" || (group == "File" && !frame_size) || group == "Composite" ||
          key == "ExifTool:ExifToolVersion")
        continue;
      tags[key] = value;
    }
    views[file.at("SourceFile").get<std::string>()] = tags;
  }
  return views;
}

}  // namespace file_tests
