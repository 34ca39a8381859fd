// Unpacking the release package in two steps, so that everything that can fail happens before
// the installation changes: first every entry is written, checked and flushed into a staged file
// beside its target (a new folder is made whole under a staged name beside where it goes); only
// once all of them are on disk are they put in place, by renames alone. The page names each
// entry as it is written.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/switch_record.h"

namespace update {

class package_archive;
class update_queues;
class worker_page;
struct package_entry;
struct unpack_plan;

// Every staged file and folder is named so, and listed in the staging record before it is made:
// whatever a run leaves (killed before its switch) the next run removes by that list
// (remove_staged_leftovers).
inline constexpr std::string_view staged_name_prefix = ".ltq-unpack-";

enum class unpack_result {
  written,    // staged whole (or, after put_in_place, in place)
  damaged,    // an entry's data is shorter or longer than recorded, or its checksum is wrong
  disk_full,  // the disk or its files ran out
  failed,     // anything else: a file or folder that cannot be made
};

// The staged files and folders of one unpacking. Whatever has not been put in place when it goes
// out of scope is removed.
class staged_unpacking {
 public:
  staged_unpacking();
  ~staged_unpacking();
  staged_unpacking(const staged_unpacking&) = delete;
  staged_unpacking& operator=(const staged_unpacking&) = delete;

  // Writes each entry of `package_file` (in the current directory, the installation folder),
  // in archive order, where `plan` puts it, naming it on the page first; then flushes the disk.
  // Stops at the first entry that fails.
  unpack_result stage(const std::string& package_file, const unpack_plan& plan, worker_page& page);

  // Whether every staged file and folder can be renamed to its target: each folder may be
  // written, and each file that a target replaces may be removed. Changes nothing.
  bool can_put_in_place() const;

  // Renames every staged file and folder to its target, replacing a file there, and flushes the
  // disk again. False when a rename failed (what was not renamed is removed with this object).
  bool put_in_place();

  // How many files and folders wait to be put in place.
  std::size_t waiting() const { return moves_.size() - moved_; }

  // The renames still to make, for the switch record, and the relative paths of their staged
  // names, which the clean-up must spare.
  std::vector<switch_move> waiting_moves() const;
  std::vector<std::string> staged_paths() const;
  bool folds_case() const { return folds_case_; }
  staging_record& staging() { return staging_; }

  // The switch record has taken the waiting renames over: nothing is removed with this object
  // any more, and its staging record stays for remove_staged_leftovers.
  void hand_over_to_switch() { moved_ = moves_.size(); handed_over_ = true; }

 private:
  struct move {
    std::size_t folder;  // index into folders_: where the staged name and the target lie
    std::string staged;
    std::string target;
    bool is_folder;
  };
  struct open_folder_cache;

  unpack_result stage_entry(const std::string& target, package_archive& archive, const package_entry& entry,
                            open_folder_cache& cache);
  std::string staged_name(std::string_view target);
  // Calls step(folder descriptor, move) for each move not yet made, with its folder open (-1
  // when it could not be opened); stops at the first false.
  template <typename Step>
  bool each_waiting(Step&& step) const;
  std::size_t folder_index(const std::string& path);
  bool remove_staged();

  staging_record staging_;
  bool handed_over_ = false;
  bool folds_case_ = false;
  std::mt19937_64 random_;
  std::vector<std::string> folders_;
  std::unordered_map<std::string, std::size_t> folder_indexes_;
  std::vector<move> moves_;
  std::size_t moved_ = 0;
  std::unordered_map<std::string, std::size_t> move_of_file_;           // target path (compared) -> moves_
  std::unordered_map<std::string, std::string> staged_folder_of_;      // new folder (compared) -> staged name
};

}  // namespace update
