#include "update/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/temporary_file.h"
#include "update/cleanup.h"
#include "update/files.h"
#include "update/package.h"
#include "update/queues.h"
#include "update/unpack_plan.h"
#include "update/worker.h"

namespace update {

namespace {

unpack_result failure_of(int error) {
  return error == ENOSPC || error == EDQUOT ? unpack_result::disk_full : unpack_result::failed;
}

std::string folder_part(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

// The folder the last entry went into: entries of one folder follow one another in most packages.
struct staged_unpacking::open_folder_cache {
  std::string path;      // the entry's folder part, as planned
  std::string real;      // the same folder as it is reached now ("" for the current directory)
  bool staged = false;   // inside a folder made under a staged name
  platform::open_file fd;
};

staged_unpacking::staged_unpacking() : random_(std::random_device()()) {}

staged_unpacking::~staged_unpacking() {
  // Once every staged name is gone, so is their list; a name that could not be removed stays
  // listed for the next run.
  if (remove_staged() && !handed_over_) staging_.remove();
}

std::string staged_unpacking::staged_name(std::string_view target) {
  // As long as the target's name at least: the rename that puts it in place then never needs a
  // longer directory entry than the one it frees.
  static constexpr char digits[] = "0123456789abcdef";
  std::string name(staged_name_prefix);
  const std::size_t length = std::max(name.size() + 12, std::min<std::size_t>(target.size(), 255));
  while (name.size() < length) name += digits[random_() % 16];
  return name;
}

std::size_t staged_unpacking::folder_index(const std::string& path) {
  const auto [found, added] = folder_indexes_.emplace(path, folders_.size());
  if (added) folders_.push_back(path);
  return found->second;
}

unpack_result staged_unpacking::stage_entry(const std::string& target, package_archive& archive,
                                            const package_entry& entry, open_folder_cache& cache) {
  const std::vector<std::string> elements = name_elements(target);
  const std::string folder = folder_part(target);
  auto key = [this](const std::string& path) { return folds_case_ ? folded_name(path) : path; };

  if (!cache.fd || cache.path != folder) {
    cache = open_folder_cache{folder, "", false, platform::open_file(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    std::string prefix;
    for (std::size_t i = 0; cache.fd && i + 1 < elements.size(); ++i) {
      prefix += (i == 0 ? "" : "/") + elements[i];
      std::string reached = elements[i];
      if (cache.staged) {
        // Inside a new folder everything is ours and new: made as named.
        if (mkdirat(cache.fd.fd(), reached.c_str(), 0755) != 0 && errno != EEXIST) return failure_of(errno);
      } else if (const auto made = staged_folder_of_.find(key(prefix)); made != staged_folder_of_.end()) {
        reached = made->second;
        cache.staged = true;
      } else if (platform::open_file existing = open_folder(cache.fd.fd(), reached)) {
        cache.real += (cache.real.empty() ? "" : "/") + reached;
        cache.fd = std::move(existing);
        continue;
      } else {
        // Nothing there, or a file or link that the clean-up deletes: the folder is made whole
        // under a staged name, and takes its place in the switch.
        reached = staged_name(elements[i]);
        if (!staging_.add(joined(cache.real, reached))) return failure_of(errno);
        if (mkdirat(cache.fd.fd(), reached.c_str(), 0755) != 0) return failure_of(errno);
        moves_.push_back({folder_index(cache.real), reached, elements[i], true});
        staged_folder_of_.emplace(key(prefix), reached);
        cache.staged = true;
      }
      cache.real += (cache.real.empty() ? "" : "/") + reached;
      cache.fd = open_folder(cache.fd.fd(), reached);
    }
    if (!cache.fd) return unpack_result::failed;
  }

  std::string name = elements.back();
  if (!cache.staged) {
    // A later entry of the same name replaces an earlier one: its staged file goes first.
    const auto earlier = move_of_file_.find(key(target));
    if (earlier != move_of_file_.end()) unlinkat(cache.fd.fd(), moves_[earlier->second].staged.c_str(), 0);
    name = staged_name(elements.back());
    if (!staging_.add(joined(cache.real, name))) return failure_of(errno);
    if (earlier != move_of_file_.end()) {
      moves_[earlier->second].staged = name;
    } else {
      move_of_file_.emplace(key(target), moves_.size());
      moves_.push_back({folder_index(cache.real), name, elements.back(), false});
    }
  }
  platform::open_file file =
      cache.staged ? replace_file(cache.fd.fd(), name, entry.mode)
                   : platform::open_file(openat(cache.fd.fd(), name.c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
  if (!file) return failure_of(errno);
  // The mode asked for, whatever the umask; a file system without modes (FAT) keeps its own.
  if (fchmod(file.fd(), entry.mode) != 0 && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
    return failure_of(errno);
  int write_error = 0;
  const bool whole = archive.stream_current([&](const char* data, std::size_t size) {
    write_error = platform::write_whole(file.fd(), data, size);
    return write_error == 0;
  });
  if (write_error != 0) return failure_of(write_error);
  if (!whole) return unpack_result::damaged;
  if (!file.close()) return failure_of(errno);
  return unpack_result::written;
}

unpack_result staged_unpacking::stage(const std::string& package_file, const unpack_plan& plan, worker_page& page) {
  folds_case_ = plan.folds_case;
  package_archive archive(package_file);
  const auto count = archive.is_open() ? archive.entry_count() : std::nullopt;
  if (!count || *count != plan.targets.size() || (*count > 0 && !archive.go_to_first())) return unpack_result::failed;
  open_folder_cache cache;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto entry = (i == 0 || archive.go_to_next()) ? archive.current_entry() : std::nullopt;
    const auto name = entry ? entry_name_text(*entry) : std::nullopt;
    if (!name) return unpack_result::failed;
    page.zipname_display(*name);
    const auto result = stage_entry(plan.targets[i], archive, *entry, cache);
    if (result != unpack_result::written) return result;
  }
  // Flushed before anything is deleted: a crash after the switch finds the new files whole.
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here || syncfs(here.fd()) != 0) return failure_of(errno);
  return unpack_result::written;
}

template <typename Step>
bool staged_unpacking::each_waiting(Step&& step) const {
  std::size_t open_index = folders_.size();
  platform::open_file folder;
  for (std::size_t i = moved_; i < moves_.size(); ++i) {
    if (moves_[i].folder != open_index) {
      folder = open_folder_path(folders_[moves_[i].folder]);
      open_index = moves_[i].folder;
    }
    if (!step(folder.fd(), moves_[i])) return false;
  }
  return true;
}

bool staged_unpacking::put_in_place() {
  const bool renamed = each_waiting([this](int folder, const move& next) {
    if (folder < 0 || renameat(folder, next.staged.c_str(), folder, next.target.c_str()) != 0) return false;
    ++moved_;
    return true;
  });
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return renamed && here && syncfs(here.fd()) == 0;
}

bool staged_unpacking::can_put_in_place() const {
  return each_waiting([](int folder, const move& next) { return folder >= 0 && can_replace(folder, next.target); });
}

bool staged_unpacking::remove_staged() {
  bool removed = true;
  each_waiting([&removed](int folder, const move& next) {
    removed = folder >= 0 && remove_tree(folder, next.staged) && removed;
    return true;
  });
  moved_ = moves_.size();
  return removed;
}

std::vector<switch_move> staged_unpacking::waiting_moves() const {
  std::vector<switch_move> waiting;
  waiting.reserve(moves_.size() - moved_);
  for (std::size_t i = moved_; i < moves_.size(); ++i)
    waiting.push_back({folders_[moves_[i].folder], moves_[i].staged, moves_[i].target, moves_[i].is_folder});
  return waiting;
}

std::vector<std::string> staged_unpacking::staged_paths() const {
  std::vector<std::string> paths;
  paths.reserve(moves_.size() - moved_);
  for (std::size_t i = moved_; i < moves_.size(); ++i) paths.push_back(joined(folders_[moves_[i].folder], moves_[i].staged));
  return paths;
}

}  // namespace update
