#include "update/unpack_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <set>
#include <unordered_map>

#include "platform/text_folding.h"
#include "update/cleanup.h"
#include "update/files.h"
#include "update/package.h"
#include "update/queues.h"
#include "update/switch_record.h"
#include "update/unpack.h"

namespace update {

namespace {

constexpr const char* keep_list_name = "rmpt.cmq";

// What stands at a path once the clean-up has run: it deletes every file and link it is not told
// to keep, and leaves every folder.
enum class standing { nothing, folder, kept_file, kept_other, unknown };

// Names as the installation folder compares them.
class name_comparison {
 public:
  explicit name_comparison(bool folds_case) : folds_case_(folds_case) {}
  std::string key(const std::string& path) const { return folds_case_ ? folded_name(path) : path; }

 private:
  bool folds_case_;
};

// The standing of each leading part of `elements` ("a", "a/b", ...), looked up without following
// any link. Beneath a kept path the clean-up deletes nothing; a mount point stands like a kept link.
std::vector<standing> left_by_cleanup(const std::vector<std::string>& elements, const std::set<std::string>& keep_keys,
                                      const name_comparison& names) {
  std::vector<standing> result(elements.size(), standing::nothing);
  platform::open_file folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool spared = false;
  std::string path;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!folder) {
      result[i] = standing::unknown;
      return result;
    }
    path += (i == 0 ? "" : "/") + elements[i];
    spared = spared || keep_keys.count(names.key(path)) > 0;
    struct stat here {};
    struct stat st {};
    if (fstat(folder.fd(), &here) != 0) {
      result[i] = standing::unknown;
      return result;
    }
    if (fstatat(folder.fd(), elements[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result[i] = errno == ENOENT ? standing::nothing : standing::unknown;
      return result;  // the rest is new
    }
    if (S_ISDIR(st.st_mode)) {
      // A mounted folder belongs to its volume, which may hold anything from outside (a folder
      // bound there): like a kept link, nothing is written onto it.
      if (is_mount_point(folder.fd(), elements[i], here)) {
        result[i] = standing::kept_other;
        return result;
      }
      result[i] = standing::folder;
      folder = open_folder(folder.fd(), elements[i]);
      continue;
    }
    if (spared) result[i] = S_ISREG(st.st_mode) ? standing::kept_file : standing::kept_other;
    return result;  // deleted, or kept and nothing can lie beneath it: the rest is new
  }
  return result;
}

bool is_at_or_beneath(const std::string& path, const std::string& held) {
  return !held.empty() && (path == held || (path.size() > held.size() && path.compare(0, held.size(), held) == 0 &&
                                            path[held.size()] == '/'));
}

std::size_t longest_name() {
  const long longest = pathconf(".", _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

// A file takes whole blocks: a package of many tiny entries needs far more room than its bytes.
// 4 KiB is the block of the usual Linux file systems; tail packing is too rare to count on.
constexpr std::uint64_t block = 4096;

std::uint64_t blocks_taken(std::uint64_t size) {
  const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > std::numeric_limits<std::uint64_t>::max() / block ? std::numeric_limits<std::uint64_t>::max()
                                                                      : blocks * block;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

class planner {
 public:
  planner(const std::vector<std::string>& keep_list, std::string own_file, std::string package_file, bool folds_case)
      : names_(folds_case),
        own_file_(names_.key(own_file)),
        package_file_(names_.key(package_file)),
        keep_list_file_(names_.key(keep_list_name)),
        staging_record_(names_.key(staging_record_name)),
        switch_record_(names_.key(switch_record_name)),
        longest_name_(longest_name()) {
    for (const auto& kept : keep_list) keep_keys_.insert(names_.key(kept));
  }

  // Where the entry's file goes, against the tree the clean-up leaves and the entries before it.
  // `target` receives its path as the folder will hold it.
  plan_fault place(const package_entry& entry, std::string& decoded, std::string& target) {
    const auto name = entry_name_text(entry);
    if (!name) return plan_fault::bad_name;
    decoded = *name;
    const auto elements = name_elements(*name);
    if (!name_stays_inside(*name) || names_folder(*name) || elements.empty() || !entry.regular_file)
      return plan_fault::bad_name;
    for (const auto& element : elements)
      if (element.size() > longest_name_) return plan_fault::name_too_long;
    const std::string path = joined_path(elements);
    const std::string key = names_.key(path);
    // The updater runs from its own file and reads the package while it unpacks; the keep list
    // is a file of the updater's too, removed at the end with whatever lies beneath its name (an
    // entry that the folder takes for it, "RMPT.CMQ", would be removed with it).
    // The update's two records beside the updater are read back after a kill: a package file in
    // their place would be taken for one.
    if (is_at_or_beneath(key, own_file_) || is_at_or_beneath(key, package_file_) ||
        (path != keep_list_name && is_at_or_beneath(key, keep_list_file_)) ||
        is_at_or_beneath(key, staging_record_) || is_at_or_beneath(key, switch_record_))
      return plan_fault::held_name;

    const auto standings = left_by_cleanup(elements, keep_keys_, names_);
    std::string part;
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
      part += (i == 0 ? "" : "/") + elements[i];
      const auto planned = planned_.find(names_.key(part));
      if (planned != planned_.end()) {
        if (!planned->second.folder) return plan_fault::clash;  // an earlier entry's file stands there
        part = planned->second.spelling;
        continue;
      }
      if (standings[i] == standing::unknown) return plan_fault::unreadable;
      if (standings[i] == standing::kept_file || standings[i] == standing::kept_other) return plan_fault::through_kept;
      if (standings[i] != standing::folder) {
        files_needed_ = saturating_add(files_needed_, 1);
        bytes_needed_ = saturating_add(bytes_needed_, block);
      }
      planned_.emplace(names_.key(part), planned_path{true, part});
    }
    target = part.empty() ? elements.back() : part + "/" + elements.back();
    const auto planned = planned_.find(names_.key(target));
    if (planned != planned_.end()) {
      if (planned->second.folder) return plan_fault::clash;
      target = planned->second.spelling;
      bytes_needed_ = saturating_add(bytes_needed_, blocks_taken(entry.size));
      return plan_fault::none;  // a later entry replaces an earlier one
    }
    switch (standings.back()) {
      case standing::folder:
        return plan_fault::clash;  // folders outlast the clean-up, and a file cannot replace one
      case standing::kept_other:
        return plan_fault::through_kept;
      case standing::unknown:
        return plan_fault::unreadable;
      case standing::nothing:
      case standing::kept_file:
        break;
    }
    planned_.emplace(names_.key(target), planned_path{false, target});
    files_needed_ = saturating_add(files_needed_, 1);
    bytes_needed_ = saturating_add(bytes_needed_, blocks_taken(entry.size));
    return plan_fault::none;
  }

  std::uint64_t bytes_needed() const { return bytes_needed_; }
  std::uint64_t files_needed() const { return files_needed_; }

 private:
  struct planned_path {
    bool folder;           // else a file goes there
    std::string spelling;  // as the first entry that needed it wrote it
  };
  name_comparison names_;
  std::set<std::string> keep_keys_;
  std::string own_file_;
  std::string package_file_;
  std::string keep_list_file_;
  std::string staging_record_;
  std::string switch_record_;
  std::size_t longest_name_;
  std::unordered_map<std::string, planned_path> planned_;
  std::uint64_t bytes_needed_ = 0;
  std::uint64_t files_needed_ = 0;
};

// Whether any two of the extents share a byte. A package whose records point into one another
// would have its data inflated once per record: refused before any of it is read.
bool any_overlap(std::vector<package_archive::extent>& extents) {
  std::sort(extents.begin(), extents.end(),
            [](const auto& a, const auto& b) { return a.start < b.start || (a.start == b.start && a.end < b.end); });
  for (std::size_t i = 1; i < extents.size(); ++i)
    if (extents[i].start < extents[i - 1].end) return true;
  return false;
}

}  // namespace

std::string folded_name(const std::string& text) { return platform::folded_text(text); }

bool folder_folds_case(int folder) {
  static constexpr char digits[] = "abcdef";
  std::random_device random;
  std::string probe = std::string(staged_name_prefix) + "case-";
  for (int i = 0; i < 12; ++i) probe += digits[random() % 6];
  platform::open_file made(openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!made) return false;
  made.reset();
  std::string capitals = probe;
  std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  struct stat st {};
  const bool folds = fstatat(folder, capitals.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  unlinkat(folder, probe.c_str(), 0);
  return folds;
}

unpack_plan plan_unpacking(const std::string& package_file, const std::vector<std::string>& keep_list,
                           const std::string& own_file, const free_space_query& free_space,
                           const free_space_query& free_files) {
  unpack_plan plan;
  package_archive archive(package_file);
  const auto count = archive.is_open() ? archive.entry_count() : std::nullopt;
  if (!count || (*count > 0 && !archive.go_to_first())) {
    plan.fault = plan_fault::unreadable;
    return plan;
  }
  {
    const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    plan.folds_case = here && folder_folds_case(here.fd());
  }
  planner places(keep_list, own_file, package_file, plan.folds_case);
  std::vector<package_archive::extent> extents;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto entry = (i == 0 || archive.go_to_next()) ? archive.current_entry() : std::nullopt;
    const auto extent = entry ? archive.current_extent() : std::nullopt;
    if (!entry || !extent) {
      plan.fault = plan_fault::unreadable;
      return plan;
    }
    extents.push_back(*extent);
    plan.entry.clear();
    std::string target;
    plan.fault = places.place(*entry, plan.entry, target);
    if (!plan.ok()) return plan;
    plan.targets.push_back(std::move(target));
  }
  plan.entry.clear();
  // Entries that the count leaves out would be left out of the update, which would still end
  // as a success.
  if (*count > 0 && archive.has_records_beyond_count()) {
    plan.fault = plan_fault::unreadable;
    return plan;
  }
  if (any_overlap(extents)) {
    plan.fault = plan_fault::overlapping;
    return plan;
  }
  plan.bytes_needed = places.bytes_needed();
  plan.files_needed = places.files_needed();
  // What the clean-up will free is not counted: every new file is written before it runs.
  const auto available = free_space ? free_space(".") : std::nullopt;
  if (available && plan.bytes_needed > *available) {
    plan.fault = plan_fault::too_large;
    return plan;
  }
  const auto files = free_files ? free_files(".") : std::nullopt;
  if (files && plan.files_needed > *files) plan.fault = plan_fault::too_many_files;
  return plan;
}

std::string refusal_text(const unpack_plan& plan) {
  if (plan.fault == plan_fault::too_large)
    return std::string(texts::disk_too_small) + megabytes_text(static_cast<double>(plan.bytes_needed)) + "MB";
  if (plan.fault == plan_fault::too_many_files) return texts::disk_full;
  return texts::update_failed;
}

}  // namespace update
