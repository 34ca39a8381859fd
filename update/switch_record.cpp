/*
 * Makes the switch from staged names to final ones survive a stop at any point. Every staged item
 * is first listed in the staging record, so that remove_staged_leftovers can delete what an
 * unfinished run left. make_switch_record pairs the moves with the doomed files that no move
 * replaces. switch_record_text serialises the record with a CRC-32, write_switch_record makes it
 * durable and locked before anything changes, and carry_out_switch performs it.
 * finish_recorded_switch replays a record found later. The record is removed only after the
 * changes are synced, so an interrupted switch can be replayed.
 */
#include "update/switch_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <unordered_set>

#include "platform/temporary_file.h"
#include "platform/text_folding.h"
#include "update/cleanup.h"
#include "update/files.h"
#include "update/unpack.h"

namespace update {

namespace {

// Layout: this header line, then zero-ended fields: the address, groups tagged "m" or "M" (folder,
// staged, target) and groups tagged "d" (folder, name), then "end" and eight hex digits of the
// CRC-32 of everything before "end".
constexpr std::string_view record_header = "ltq-switch 1\n";
constexpr std::string_view record_end = "end";
// Far more than any release's switch; a larger file is no record of ours.
constexpr std::size_t record_cap = std::size_t(1) << 30;

// One path element with no slash or zero byte and not "." or "..": joined to a folder, it cannot
// leave that folder.
bool is_plain_element(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_staged_element(std::string_view name) {
  return is_plain_element(name) && name.substr(0, staged_name_prefix.size()) == staged_name_prefix;
}

// A relative folder path inside the current directory: "" or plain elements joined by "/".
bool is_inner_folder(std::string_view path) {
  // Example: "a/b" passes; "a//b", "/a" and "a/" each hold an empty element and fail.
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // When no slash is left, substr with npos takes the rest of the path.
    if (!is_plain_element(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

void flush_current_folder() {
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (here) fsync(here.fd());
}

// The folders of one pass over the record, each opened once from the current directory, never
// through a link.
class folder_cache {
 public:
  int open(const std::string& path) {
    // Reopens only when the path changes or the last open failed, so consecutive entries of one
    // folder share a descriptor. A path that is not inner yields an unopened handle, which callers
    // test for a negative descriptor.
    if (!fd_ || path != path_) {
      path_ = path;
      fd_ = is_inner_folder(path) ? open_folder_path(path) : platform::open_file();
    }
    return fd_.fd();
  }

 private:
  std::string path_;
  platform::open_file fd_;
};

bool is_kind(int folder, const std::string& name, bool folder_kind) {
  struct stat st {};
  // Links are not followed, so a link is neither a folder nor a regular file here.
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return folder_kind ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// One rename, made again as often as a restart needs it: once the staged name is gone there is
// nothing left to do.
bool carry_out_move(int folder, const switch_move& move) {
  if (folder < 0 || !is_staged_element(move.staged) || !is_plain_element(move.target)) return false;
  // When the staged name is not of the recorded kind, the move succeeds only if nothing at all
  // stands there, as after an earlier run already renamed it.
  if (!is_kind(folder, move.staged, move.is_folder)) return faccessat(folder, move.staged.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
  if (move.is_folder) {
    // A new folder takes the place of a file or link of its name, which the clean-up would have
    // deleted: no rename replaces a file by a folder.
    struct stat st {};
    if (fstatat(folder, move.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        unlinkat(folder, move.target.c_str(), 0) != 0)
      return false;
  }
  return renameat(folder, move.staged.c_str(), folder, move.target.c_str()) == 0;
}

}  // namespace

bool staging_record::add(const std::string& path) {
  // The file is opened on the first add. Each path ends in a zero byte, so a write cut short
  // leaves an unterminated last entry that remove_staged_leftovers skips.
  if (!file_) {
    // Appended to: names a run could not remove stay listed for the next.
    file_ = platform::open_file(
        open(staging_record_name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file_) return false;
  }
  const std::string line = path + '\0';
  return platform::write_whole(file_.fd(), line.data(), line.size()) == 0;
}

void staging_record::remove() {
  file_.reset();
  unlink(staging_record_name);
}

bool remove_staged_leftovers() {
  const platform::open_file record = open_regular_file(AT_FDCWD, staging_record_name);
  // A missing record means nothing to remove. Any other failure to open unlinks the name, and the
  // call succeeds only if that unlink does.
  if (!record) return errno == ENOENT || unlink(staging_record_name) == 0;
  const auto text = read_whole(record.fd(), record_cap);
  bool clean = text.has_value();
  if (text) {
    folder_cache folders;
    std::size_t start = 0;
    // A last name without its end was cut while it was added: it was never made.
    for (std::size_t end = text->find('\0'); end != std::string::npos; end = text->find('\0', start)) {
      const std::string path = text->substr(start, end - start);
      start = end + 1;
      const auto slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      // Only names with the staged prefix are removed, so a damaged line cannot delete installed
      // files.
      if (!is_staged_element(name)) continue;
      const int fd = folders.open(folder);
      // Every entry is tried, because remove_tree runs before the && clean. A single failure keeps
      // the record for the next run.
      if (fd >= 0) clean = remove_tree(fd, name) && clean;
    }
  }
  if (clean) unlink(staging_record_name);
  return clean;
}

// A doomed file that a move replaces is left out. Deletions run after the moves, so deleting that
// path would remove the newly moved file. With folds_case, paths are compared by their folded_text
// key.
switch_record make_switch_record(std::string address, std::vector<switch_move> moves, const cleanup_list& doomed,
                                 bool folds_case) {
  const auto key = [folds_case](const std::string& path) { return folds_case ? platform::folded_text(path) : path; };
  std::unordered_set<std::string> replaced;
  for (const auto& move : moves) replaced.insert(key(joined(move.folder, move.target)));
  switch_record record{std::move(address), std::move(moves), {}};
  record.deletions.reserve(doomed.files.size());
  for (const auto& [index, name] : doomed.files) {
    const std::string& folder = doomed.folders[index];
    if (!replaced.count(key(joined(folder, name)))) record.deletions.push_back({folder, name});
  }
  return record;
}

std::string switch_record_text(const switch_record& record) {
  std::string text(record_header);
  const auto field = [&text](const std::string& value) {
    text += value;
    text += '\0';
  };
  field(record.address);
  for (const auto& move : record.moves) {
    field(move.is_folder ? "M" : "m");
    field(move.folder);
    field(move.staged);
    field(move.target);
  }
  for (const auto& deletion : record.deletions) {
    field("d");
    field(deletion.folder);
    field(deletion.name);
  }
  // The checksum covers the header and every field up to, but not including, "end"; the parser
  // recomputes it over the same span, ending at tag_at.
  const uLong sum = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size());
  field(std::string(record_end));
  char digits[16];
  // Masked to 32 bits because uLong may be wider. Example: 0x1a2b prints as "00001a2b".
  std::snprintf(digits, sizeof digits, "%08lx", sum & 0xffffffffUL);
  field(digits);
  return text;
}

read_record parse_switch_record(const std::string& text) {
  read_record out;
  // Fields are read until an unknown tag appears. whole holds only when that tag is "end", the
  // digits match the CRC of the text before it, and nothing follows.
  if (text.compare(0, record_header.size(), record_header) != 0) return out;
  std::size_t at = record_header.size();
  const auto next = [&text, &at]() -> std::optional<std::string> {
    const auto end = text.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    std::string value = text.substr(at, end - at);
    at = end + 1;
    return value;
  };
  const auto address = next();
  if (!address) return out;
  out.record.address = *address;
  for (;;) {
    const std::size_t tag_at = at;
    const auto tag = next();
    if (!tag) break;
    if (*tag == "m" || *tag == "M") {
      auto folder = next();
      auto staged = next();
      auto target = next();
      if (!folder || !staged || !target) break;
      out.record.moves.push_back({std::move(*folder), std::move(*staged), std::move(*target), *tag == "M"});
    } else if (*tag == "d") {
      auto folder = next();
      auto name = next();
      if (!folder || !name) break;
      out.record.deletions.push_back({std::move(*folder), std::move(*name)});
    } else {
      const auto sum_text = *tag == record_end ? next() : std::nullopt;
      const uLong sum = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), tag_at);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%08lx", sum & 0xffffffffUL);
      out.whole = sum_text && *sum_text == digits && at == text.size();
      break;
    }
  }
  // Moves are kept from a damaged record because carry_out_move acts only on staged names.
  // Deletions are dropped, since they could name files that must stay.
  if (!out.whole) out.record.deletions.clear();
  return out;
}

platform::open_file write_switch_record(const switch_record& record, staging_record& staging) {
  std::random_device random;
  std::string temporary = std::string(staged_name_prefix) + "switch-";
  // The temporary name is listed in the staging record before it is created, so a stop leaves it
  // for remove_staged_leftovers; O_EXCL refuses an existing name.
  for (int i = 0; i < 12; ++i) temporary += "0123456789abcdef"[random() % 16];
  if (!staging.add(temporary)) return {};
  const std::string text = switch_record_text(record);
  platform::open_file file(
      open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The lock is taken before the rename, so an updater that opens the record waits. Data is
  // written and synced before the rename, so the record name never shows a partial text. The
  // returned descriptor keeps the lock while it stays open.
  const bool written = file && flock(file.fd(), LOCK_EX) == 0 &&
                       platform::write_whole(file.fd(), text.data(), text.size()) == 0 && fsync(file.fd()) == 0 &&
                       rename(temporary.c_str(), switch_record_name) == 0;
  if (!written) {
    unlink(temporary.c_str());
    return {};
  }
  // Syncing the folder makes the rename itself durable.
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here || fsync(here.fd()) != 0) {
    // Not known to be on disk: the switch does not begin.
    unlink(switch_record_name);
    return {};
  }
  return file;
}

bool carry_out_switch(const switch_record& record, const std::function<void()>& before_change) {
  const auto step = [&before_change] {
    if (before_change) before_change();
  };
  // Every step is tried even after a failure, and the result is the AND of all of them: moves
  // first, then deletions, each preceded by before_change.
  bool all = true;
  {
    folder_cache folders;
    for (const auto& move : record.moves) {
      step();
      all = carry_out_move(folders.open(move.folder), move) && all;
    }
  }
  {
    folder_cache folders;
    for (const auto& deletion : record.deletions) {
      step();
      // A deletion name that is not a plain element gets -1 and counts as a failure without any
      // folder being opened.
      const int fd = is_plain_element(deletion.name) ? folders.open(deletion.folder) : -1;
      all = fd >= 0 && (unlinkat(fd, deletion.name.c_str(), 0) == 0 || errno == ENOENT) && all;
    }
  }
  const platform::open_file here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The whole file system holding the folder is synced before the record goes, so nothing is lost
  // that a replay would need.
  all = here && syncfs(here.fd()) == 0 && all;
  step();
  unlink(switch_record_name);
  flush_current_folder();
  return all;
}

switch_outcome finish_recorded_switch(const std::function<void()>& before_change) {
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; O_NOFOLLOW makes a link fail with
  // ELOOP.
  platform::open_file record(open(switch_record_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!record) {
    // A link of that name is no record of ours, and nothing of it is followed.
    if (errno == ELOOP) unlink(switch_record_name);
    return switch_outcome::none;
  }
  struct stat st {};
  // Another updater may be carrying the same switch out: it is waited for.
  if (flock(record.fd(), LOCK_EX) != 0 || fstat(record.fd(), &st) != 0 || !S_ISREG(st.st_mode))
    return switch_outcome::none;
  // A link count of zero means the holder of the lock finished and unlinked the record while this
  // call waited.
  if (st.st_nlink == 0) return switch_outcome::finished;  // finished meanwhile
  const auto text = read_whole(record.fd(), record_cap);
  // An unreadable record yields an empty read_record: nothing is moved, the record is removed, and
  // the outcome is partly.
  const read_record read = text ? parse_switch_record(*text) : read_record{};
  const bool all = carry_out_switch(read.record, before_change);
  return read.whole && all ? switch_outcome::finished : switch_outcome::partly;
}

std::optional<std::string> pending_switch_address(const std::filesystem::path& folder) {
  const std::string path = (folder / switch_record_name).string();
  const platform::open_file record(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // nullopt only when no record exists. Any other failure to open or read gives an empty string;
  // the address is taken even from a record that is not whole.
  if (!record) return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::string());
  const auto text = read_whole(record.fd(), record_cap);
  return text ? parse_switch_record(*text).record.address : std::string();
}

}  // namespace update
