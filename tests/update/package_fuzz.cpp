// Fuzzes the release package as the updater meets it after the download: its keep list, the plan
// of the unpacking, the clean-up and the unpacking, in a throw-away installation folder that holds
// links and a hard link to files outside it. The rule: a package whose plan passes is unpacked
// whole, and nothing outside the installation folder is ever written, whatever the package holds.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/update/support.h"
#include "update/cleanup.h"
#include "update/download.h"
#include "update/keep_list.h"
#include "update/package.h"
#include "update/queues.h"
#include "update/switch_record.h"
#include "update/unpack.h"
#include "update/unpack_plan.h"
#include "update/worker.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `folder` with its kind and content, links by their target: what must stay
// exactly as it was.
std::vector<std::string> contents_of(const fs::path& folder) {
  std::vector<std::string> contents;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) contents.push_back(relative + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) contents.push_back(relative + "/");
    else contents.push_back(relative + " = " + read_file(it->path()));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

// A root folder holding the installation folder (the current directory while the fuzzer runs)
// and a folder outside it that the installation's links and hard link lead to.
class fixture {
 public:
  fixture() {
    std::string pattern = (fs::temp_directory_path() / "ltq_package_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    fs::create_directories(outside());
    fs::create_directories(install());
    write_file(outside() / "target.txt", "outside target");
    write_file(outside() / "hard.txt", "outside hard link");
    fs::create_directories(outside() / "folder");
    write_file(outside() / "folder" / "inner.txt", "outside inner");
    outside_before_ = contents_of(outside());
    fs::current_path(install());
  }

  const fs::path& root() const { return root_; }
  fs::path install() const { return root_ / "install"; }
  fs::path outside() const { return root_ / "outside"; }

  // Empties the installation folder (it stays the current directory) and fills it again.
  void reset_install(const std::uint8_t* package, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(install())) fs::remove_all(entry.path());
    for (const char* name : {"update", "zlibwapi.dll", "config/user.ini", "config/other.ini", "data/history.db",
                             "old.txt", "lib", "keep/kept.txt"}) {
      fs::create_directories((install() / name).parent_path());
      write_file(install() / name, std::string("old ") + name);
    }
    fs::create_directories(install() / "logs");
    fs::create_directory_symlink(outside(), install() / "shortcut");
    fs::create_directory_symlink(outside() / "folder", install() / "data" / "to_outside");
    fs::create_symlink(outside() / "target.txt", install() / "link_file");
    fs::create_hard_link(outside() / "hard.txt", install() / "keep" / "hard.txt");
    fs::create_hard_link(outside() / "target.txt", install() / "rmpt.cmq");
    write_file(install() / "package.zip", std::string(reinterpret_cast<const char*>(package), size));
  }

  // Aborts (the fuzzer's finding) when anything outside the installation folder changed.
  void check_outside() const {
    if (contents_of(outside()) != outside_before_) fail("a file outside the installation was written");
    for (const auto& entry : fs::directory_iterator(root_))
      if (entry.path() != install() && entry.path() != outside()) fail("a file beside the installation was written");
  }

  static void fail(const char* rule) {
    std::fprintf(stderr, "rule broken: %s\n", rule);
    std::abort();
  }

 private:
  fs::path root_;
  std::vector<std::string> outside_before_;
};

fixture& the_fixture() {
  static fixture instance;
  return instance;
}

// Every entry name the package holds, as stored, one after another: a name of the package may
// look staged and is then installed like any other.
std::string names_in_package(const fs::path& package) {
  std::string names;
  update::package_archive archive(package.string());
  const auto count = archive.is_open() ? archive.entry_count() : std::nullopt;
  if (!count || *count == 0 || !archive.go_to_first()) return names;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (i > 0 && !archive.go_to_next()) break;
    if (const auto entry = archive.current_entry()) names += entry->raw_name + '\n';
  }
  return names;
}

// The element of `entry` (a line of contents_of) that begins with the staged prefix.
std::string staged_looking_element(const std::string& entry) {
  const auto start = entry.find(update::staged_name_prefix);
  return entry.substr(start, entry.find_first_of("/ ", start) - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fixture& here = the_fixture();
  here.reset_install(data, size);
  const auto before = contents_of(here.install());
  const std::string package_names = names_in_package(here.install() / "package.zip");

  update::update_queues queues;
  update_test::silent_page page;
  update::worker_settings settings;
  settings.updater_folder = here.install();
  const bool installed = update::install_package(page, queues, update::initial_keep_list(here.install() / "update"), settings);
  // Refused or failed, the installation is as it was but for the updater's own two files; no
  // staged file and no record of the update is ever left.
  if (!installed) {
    auto after = contents_of(here.install());
    auto own = [](const std::string& entry) { return entry.rfind("package.zip", 0) == 0 || entry.rfind("rmpt.cmq", 0) == 0; };
    auto unchanged = before;
    std::erase_if(after, own);
    std::erase_if(unchanged, own);
    if (after != unchanged) fixture::fail("a refused package changed the installation");
  }
  for (const auto& entry : contents_of(here.install())) {
    if (entry.rfind(update::staging_record_name, 0) == 0 || entry.rfind(update::switch_record_name, 0) == 0)
      fixture::fail("a record of the update was left");
    if (entry.find(update::staged_name_prefix) != std::string::npos &&
        package_names.find(staged_looking_element(entry)) == std::string::npos)
      fixture::fail("a staged file was left");
  }
  here.check_outside();
  return 0;
}
