// The two records that let an update survive a kill at any point.
//
// The staging record lists each staged name (its relative path) before the file or folder is
// made, so that what a killed run leaves can be removed by name, and nothing else ever is: a
// user's file that only looks staged stays.
//
// The switch record holds the whole switch (every staged name with its target, then every file
// the clean-up deletes) and is written whole, flushed and renamed into place before the first
// change. With it on disk the switch is committed: whichever program starts next finishes it,
// without the network, renames first (every path holds the old file or the new one, never
// nothing) and deletions after.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/open_file.h"

namespace update {

struct cleanup_list;

inline constexpr const char* staging_record_name = ".ltq-staging";
inline constexpr const char* switch_record_name = ".ltq-switch";

// The staging record of one run, in the current directory: created on the first name added,
// removed by remove().
class staging_record {
 public:
  // Adds a relative path ("a/b/.ltq-unpack-…") to the record before it is made. False when the
  // record cannot be written: the name must then not be made.
  bool add(const std::string& path);
  // Removes the record (its names are all gone or in place by now).
  void remove();

 private:
  platform::open_file file_;
};

// Removes every name that an earlier run's staging record lists (a staged file, or a staged
// folder with everything in it), never through a link, then the record. Names the record does not
// hold are never touched, whatever they look like. True when nothing listed is left.
bool remove_staged_leftovers();

// One rename of the switch: `staged` becomes `target`, both inside the folder `folder` ("" for the
// current directory).
struct switch_move {
  std::string folder;
  std::string staged;
  std::string target;
  bool is_folder = false;
};

// One deletion of the switch: the file `name` inside `folder`.
struct switch_deletion {
  std::string folder;
  std::string name;
};

struct switch_record {
  std::string address;  // the download address of the update, for a restart through the updater
  std::vector<switch_move> moves;
  std::vector<switch_deletion> deletions;
};

// The switch of `moves` and the clean-up's `doomed` files. A doomed file that a move puts a new
// file or folder at (the same path, compared folded when `folds_case`) is not deleted after: the
// rename or the switch itself takes care of it.
switch_record make_switch_record(std::string address, std::vector<switch_move> moves, const cleanup_list& doomed,
                                 bool folds_case);

// The record's bytes, and the record read back from them. A record whose end or check sum is
// missing or wrong reads as its readable moves alone (`whole` false): what it would have deleted
// stays.
std::string switch_record_text(const switch_record& record);
struct read_record {
  switch_record record;
  bool whole = false;
};
read_record parse_switch_record(const std::string& text);

// Writes the record beside the updater (the current directory): to a staged name listed in
// `staging`, flushed, renamed to switch_record_name, the folder flushed. Answers the record open
// and locked, to be held until the switch is carried out (another updater started meanwhile
// waits for it); an empty handle when the record is not on disk whole, and nothing of it is left.
platform::open_file write_switch_record(const switch_record& record, staging_record& staging);

// Carries the switch out: renames first, deletions after, the disk flushed, then the record
// removed. `before_change` runs before each change (a test stops there). A move whose staged name
// is gone, or names anything outside the current directory, is passed over; so is a deletion
// outside it. True when every rename and deletion was made.
bool carry_out_switch(const switch_record& record, const std::function<void()>& before_change = {});

enum class switch_outcome {
  none,      // no switch record lies there
  finished,  // the recorded update is whole in place
  partly,    // the record was damaged, or a change could not be made: what could be done is done
};

// When a switch record lies in the current directory: finishes it (as carry_out_switch; only the
// moves when the record is not whole) and removes it, whatever it held. Another updater finishing
// the same record is waited for.
switch_outcome finish_recorded_switch(const std::function<void()>& before_change = {});

// The download address kept in the switch record inside `folder`, when one lies there ("" when
// the record cannot be read); nullopt when there is no record.
std::optional<std::string> pending_switch_address(const std::filesystem::path& folder);

}  // namespace update
