#include "update/unpack_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <set>

#include "update/cleanup.h"
#include "update/files.h"
#include "update/package.h"
#include "update/queues.h"

namespace update {

namespace {

constexpr const char* keep_list_name = "rmpt.cmq";

// What stands at a path once the clean-up has run: it deletes every file and link it is not told
// to keep, and leaves every folder.
enum class standing { nothing, folder, kept_file, kept_other, unknown };

// The standing of each leading part of `elements` ("a", "a/b", ...), looked up without following
// any link. Beneath a kept path the clean-up deletes nothing; a mount point stands like a kept link.
std::vector<standing> left_by_cleanup(const std::vector<std::string>& elements,
                                      const std::set<std::string>& keep_set) {
  std::vector<standing> result(elements.size(), standing::nothing);
  unique_fd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool spared = false;
  std::string path;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!folder) {
      result[i] = standing::unknown;
      return result;
    }
    path += (i == 0 ? "" : "/") + elements[i];
    spared = spared || keep_set.count(path) > 0;
    struct stat here {};
    struct stat st {};
    if (fstat(folder.get(), &here) != 0) {
      result[i] = standing::unknown;
      return result;
    }
    if (fstatat(folder.get(), elements[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result[i] = errno == ENOENT ? standing::nothing : standing::unknown;
      return result;  // the rest is new
    }
    if (S_ISDIR(st.st_mode)) {
      // A mounted folder belongs to its volume, which may hold anything from outside (a folder
      // bound there): like a kept link, nothing is written onto it.
      if (is_mount_point(folder.get(), elements[i], here)) {
        result[i] = standing::kept_other;
        return result;
      }
      result[i] = standing::folder;
      folder = open_folder(folder.get(), elements[i]);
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

class planner {
 public:
  planner(const std::vector<std::string>& keep_list, std::string own_file, std::string package_file)
      : keep_set_(keep_list.begin(), keep_list.end()),
        own_file_(std::move(own_file)),
        package_file_(std::move(package_file)),
        longest_name_(longest_name()) {}

  // Where the entry's file goes, against the tree the clean-up leaves and the entries before it.
  plan_fault place(const package_entry& entry, std::string& decoded) {
    const auto name = entry_name_text(entry);
    if (!name) return plan_fault::bad_name;
    decoded = *name;
    const auto elements = name_elements(*name);
    if (!name_stays_inside(*name) || names_folder(*name) || elements.empty() || !entry.regular_file)
      return plan_fault::bad_name;
    for (const auto& element : elements)
      if (element.size() > longest_name_) return plan_fault::name_too_long;
    const std::string path = joined_path(elements);
    // The updater runs from its own file and reads the package while it unpacks; the keep list
    // is a file of the updater's too, removed at the end with whatever lies beneath its name.
    if (is_at_or_beneath(path, own_file_) || is_at_or_beneath(path, package_file_) ||
        (path != keep_list_name && is_at_or_beneath(path, keep_list_name)))
      return plan_fault::held_name;

    const auto standings = left_by_cleanup(elements, keep_set_);
    std::string part;
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
      part += (i == 0 ? "" : "/") + elements[i];
      const auto planned = planned_.find(part);
      if (planned != planned_.end()) {
        if (!planned->second) return plan_fault::clash;  // an earlier entry's file stands there
        continue;
      }
      if (standings[i] == standing::unknown) return plan_fault::unreadable;
      if (standings[i] == standing::kept_file || standings[i] == standing::kept_other) return plan_fault::through_kept;
      planned_.emplace(part, true);
    }
    const auto planned = planned_.find(path);
    if (planned != planned_.end()) {
      if (planned->second) return plan_fault::clash;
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
    planned_.emplace(path, false);
    return plan_fault::none;
  }

 private:
  std::set<std::string> keep_set_;
  std::string own_file_;
  std::string package_file_;
  std::size_t longest_name_;
  std::map<std::string, bool> planned_;  // path -> whether a folder (else a file) goes there
};

// A file takes whole blocks: a package of many tiny entries needs far more room than its bytes.
// 4 KiB is the block of the usual Linux file systems; tail packing is too rare to count on.
std::uint64_t blocks_taken(std::uint64_t size) {
  constexpr std::uint64_t block = 4096;
  const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > std::numeric_limits<std::uint64_t>::max() / block ? std::numeric_limits<std::uint64_t>::max()
                                                                      : blocks * block;
}

}  // namespace

unpack_plan plan_unpacking(const std::string& package_file, const std::vector<std::string>& keep_list,
                           const std::string& own_file, const free_space_query& free_space) {
  unpack_plan plan;
  package_archive archive(package_file);
  const auto count = archive.is_open() ? archive.entry_count() : std::nullopt;
  if (!count || (*count > 0 && !archive.go_to_first())) {
    plan.fault = plan_fault::unreadable;
    return plan;
  }
  planner places(keep_list, own_file, package_file);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto entry = (i == 0 || archive.go_to_next()) ? archive.current_entry() : std::nullopt;
    if (!entry) {
      plan.fault = plan_fault::unreadable;
      return plan;
    }
    plan.entry.clear();
    plan.fault = places.place(*entry, plan.entry);
    if (!plan.ok()) return plan;
    if (!archive.check_current()) {
      plan.fault = plan_fault::damaged;
      return plan;
    }
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - plan.bytes_needed;
    const std::uint64_t on_disk = blocks_taken(entry->size);
    plan.bytes_needed += on_disk < room ? on_disk : room;
  }
  // What the clean-up will free is not counted: the refusal has to come before it.
  const auto available = free_space ? free_space(".") : std::nullopt;
  if (available && plan.bytes_needed > *available) plan.fault = plan_fault::too_large;
  return plan;
}

std::string refusal_text(const unpack_plan& plan) {
  if (plan.fault == plan_fault::too_large)
    return std::string(texts::disk_too_small) + megabytes_text(static_cast<double>(plan.bytes_needed)) + "MB";
  return texts::update_failed;
}

}  // namespace update
