/*
 * Test fixtures for the update worker. Scoped helpers make a change (temporary folder, current
 * directory, locked file, tmpfs or bind mount, FAT volume) and undo it in their destructors, which
 * check `mounted_`/`locked_` or pass an `error_code` rather than throwing. Archives are built
 * either through minizip (`write_zip`) or byte by byte (`write_overlapping_zip`), and
 * `misstate_size` and `damage_content` then patch an archive already on disk. `stepped_child`
 * drives a helper process over two pipes: it reads the child's lines and writes one byte whenever
 * the child waits.
 */
#include "tests/update/support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <minizip/zip.h>
#include <zlib.h>

namespace update_test {

namespace {

// Sets or clears the immutable flag (root) or the write permissions (everyone else).
bool set_locked(const fs::path& file, bool locked) {
  // Root ignores permission bits, so for root only the immutable flag can stop a write or a
  // deletion.
  if (geteuid() == 0) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes. If this read fails,
    // the short circuit below skips the set.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
  std::error_code error;
  fs::permissions(file, fs::perms::owner_write, locked ? fs::perm_options::remove : fs::perm_options::add, error);
  // Deleting or renaming a file needs write permission on its folder, so the folder's owner write
  // bit changes together with the file's.
  fs::permissions(file.parent_path(), fs::perms::owner_write,
                  locked ? fs::perm_options::remove : fs::perm_options::add, error);
  return !error;
}

}  // namespace

temp_folder::temp_folder() {
  // `mkdtemp` rewrites the trailing XXXXXX in place, so the string's buffer must be writable;
  // afterwards it holds the created path.
  std::string pattern = (fs::temp_directory_path() / "ltq_update_XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_folder::~temp_folder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

// `previous_` is taken in the initializer list, before the directory changes.
current_directory::current_directory(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

current_directory::~current_directory() {
  std::error_code error;
  fs::current_path(previous_, error);
}

// `file_` is declared before `locked_`, so it is already set when `set_locked` reads it. If
// `locked_` is false, the destructor does not unlock.
locked_file::locked_file(fs::path file) : file_(std::move(file)), locked_(set_locked(file_, true)) {}

locked_file::~locked_file() {
  if (locked_) set_locked(file_, false);
}

mount_point::mount_point(const fs::path& source, const fs::path& target, const std::string& options)
    : target_(target) {
  // `mount` needs an existing target folder.
  fs::create_directories(target);
  // An empty source mounts a tmpfs, passing null when there are no options; any other source is
  // bind-mounted onto the target.
  mounted_ = source.empty() ? mount("none", target.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()) == 0
                            : mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

mount_point::~mount_point() {
  // `MNT_DETACH` detaches the mount even while something still uses it.
  if (mounted_) umount2(target_.c_str(), MNT_DETACH);
}

fat_volume::fat_volume(const fs::path& image, const fs::path& target) : target_(target) {
  fs::create_directories(target);
  // `truncate` makes a 64 MiB image and `mkfs.vfat` formats it; with `&&`, formatting runs only if
  // the image was made.
  const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.vfat '" + image.string() + "' >/dev/null 2>&1";
  const std::string mount_it = "fusefat -o rw+ '" + image.string() + "' '" + target.string() + "' >/dev/null 2>&1";
  // The short circuit runs fusefat only if making the image succeeded.
  mounted_ = std::system(make.c_str()) == 0 && std::system(mount_it.c_str()) == 0;
  // fusefat returns once the volume is served; the mount shows in the folder's device.
  struct stat here {};
  struct stat above {};
  // If the target's device equals its parent's, nothing is mounted there, even when both commands
  // returned 0.
  mounted_ = mounted_ && stat(target.c_str(), &here) == 0 && stat(target.parent_path().c_str(), &above) == 0 &&
             here.st_dev != above.st_dev;
}

fat_volume::~fat_volume() {
  if (mounted_) umount2(target_.c_str(), MNT_DETACH);
}

void write_file(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  // `trunc` replaces any earlier content of the file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> tree;
  // The iterator does not enter links to folders by default, so a link is listed once, with its
  // target, and not walked.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // `generic_string` gives "/" separators, so the expected lists do not depend on the platform.
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (it->is_symlink()) tree.push_back(relative + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) tree.push_back(relative + "/");
    else tree.push_back(relative);
  }
  // Sorting makes the result independent of the order in which the file system lists entries.
  std::sort(tree.begin(), tree.end());
  return tree;
}

namespace {

// A raw deflate stream of `size` zero bytes, made quickly from one deflated MiB repeated: each
// piece ends in a full flush, which resets the compressor, so the pieces decode one after another.
std::string deflated_zeros(std::uint32_t size, uLong& crc) {
  const std::uint32_t mib = 1u << 20;
  const std::string zeros(mib, '\0');
  auto deflate_piece = [&zeros](std::uint32_t length, int flush) {
    z_stream stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is the form a
    // zip entry stores.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    // The output is sized from `deflateBound` plus a margin so that the single `deflate` call
    // below has room for all of its output.
    std::string out(deflateBound(&stream, length) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = length;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  };
  // A full flush ends the piece on a byte boundary with the compressor reset, so copies of it can
  // be concatenated.
  const std::string whole_mib = deflate_piece(mib, Z_FULL_FLUSH);
  const uLong mib_crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), mib);
  std::string stream;
  crc = crc32(0, nullptr, 0);
  for (std::uint32_t i = 0; i < size / mib; ++i) {
    stream += whole_mib;
    // `crc32_combine` appends one MiB's checksum without hashing the bytes again. For example, 2.5
    // MiB gives two copies here, and then 512 KiB follow below.
    crc = crc32_combine(crc, mib_crc, mib);
  }
  const std::uint32_t rest = size % mib;
  // `Z_FINISH` ends the stream with a final block; when `rest` is 0 this piece is just that empty
  // final block.
  stream += deflate_piece(rest, Z_FINISH);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), rest);
  return stream;
}

}  // namespace

void write_zip(const fs::path& file, const std::vector<zip_entry>& entries) {
  zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const auto& entry : entries) {
    zip_fileinfo info{};
    // 0170000 masks the file type bits; a mode with none of them gets the regular file type
    // 0100000.
    const unsigned type = (entry.unix_mode & 0170000) != 0 ? 0 : 0100000;
    // The Unix mode is stored in the high 16 bits of the external attributes.
    if (entry.unix_mode != 0) info.external_fa = static_cast<uLong>(entry.unix_mode | type) << 16;
    // The high byte 3 marks the entry as made on Unix, and 20 is the format version 2.0.
    const uLong version_made_by = entry.unix_mode != 0 ? (3u << 8) | 20 : 20;
    // General purpose bit 11 marks the name as UTF-8.
    const uLong flags = entry.utf8_flag ? (1u << 11) : 0;
    const bool raw = entry.zeros > 0;
    // With raw set to 1, minizip writes the given bytes as already compressed; a stored entry uses
    // method 0 and no level.
    int result = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : Z_DEFAULT_COMPRESSION,
                                         raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         version_made_by, flags, 0);
    if (raw) {
      uLong crc = 0;
      const std::string stream = deflated_zeros(entry.zeros, crc);
      if (result == ZIP_OK)
        result = zipWriteInFileInZip(zip, stream.data(), static_cast<unsigned>(stream.size()));
      // For raw data minizip cannot compute the size or the checksum, so both are given when the
      // entry is closed.
      if (result == ZIP_OK) result = zipCloseFileInZipRaw64(zip, entry.zeros, crc);
    } else {
      if (result == ZIP_OK && !entry.content.empty())
        result = zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size()));
      if (result == ZIP_OK) result = zipCloseFileInZip(zip);
    }
    // The archive is closed before throwing so its file is not left open.
    if (result != ZIP_OK) {
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot add " + entry.name);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed");
}

namespace {

void set_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Writes `value` little-endian, the byte order zip headers use.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void misstate_size(const fs::path& file, const std::string& name, std::uint32_t size) {
  std::string bytes = read_file(file);
  int patched = 0;
  // Each occurrence of the name is checked, and the next search starts one byte further on.
  for (auto at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    // A local header has 30 fixed bytes before the name, with the uncompressed size at offset 22;
    // a central record has 46 fixed bytes, with the size at offset 24.
    if (at >= 30 && bytes.compare(at - 30, 4, "PK\3\4") == 0) {
      set_le32(bytes, at - 30 + 22, size);
      ++patched;
    } else if (at >= 46 && bytes.compare(at - 46, 4, "PK\1\2") == 0) {
      set_le32(bytes, at - 46 + 24, size);
      ++patched;
    }
  }
  // Only occurrences preceded by a header signature count, and exactly one local header and one
  // central record must match, so any other count throws.
  if (patched != 2) throw std::runtime_error("entry headers of " + name + " not found");
  write_file(file, bytes);
}

void write_overlapping_zip(const fs::path& file, const zip_entry& first, const std::vector<std::string>& names,
                           std::uint32_t zeros) {
  auto le16 = [](std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
  };
  auto le32 = [&le16](std::string& out, std::uint32_t value) {
    le16(out, value & 0xFFFF);
    le16(out, value >> 16);
  };
  struct record {
    std::string name;
    unsigned method;
    uLong crc;
    std::uint32_t compressed;
    std::uint32_t size;
    std::uint32_t offset;
  };
  std::string bytes;
  // Appends a local header and its data at the current end, and returns the header's offset along
  // with the fields the central directory repeats.
  auto add_local = [&](const std::string& name, unsigned method, uLong crc, const std::string& data, std::uint32_t size) {
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    bytes += "PK\3\4";
    le16(bytes, 20);
    le16(bytes, 0);
    le16(bytes, method);
    le32(bytes, 0);  // time and date
    le32(bytes, static_cast<std::uint32_t>(crc));
    le32(bytes, static_cast<std::uint32_t>(data.size()));
    le32(bytes, size);
    le16(bytes, static_cast<unsigned>(name.size()));
    le16(bytes, 0);
    bytes += name + data;
    return record{name, method, crc, static_cast<std::uint32_t>(data.size()), size, offset};
  };
  std::vector<record> records;
  const uLong first_crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(first.content.data()),
                                static_cast<uInt>(first.content.size()));
  // The first entry is stored (method 0), so its compressed size equals its size.
  records.push_back(add_local(first.name, 0, first_crc, first.content, static_cast<std::uint32_t>(first.content.size())));
  uLong crc = 0;
  const std::string data = deflated_zeros(zeros, crc);
  // The deflated zeros are written once, under the first name only.
  const record shared = add_local(names.front(), 8, crc, data, zeros);
  for (const auto& name : names) {
    // Each copy keeps the shared offset, checksum and sizes; only the name changes, so every
    // central record points at the same data.
    record pointing = shared;
    pointing.name = name;
    records.push_back(pointing);
  }
  const auto directory_start = static_cast<std::uint32_t>(bytes.size());
  for (const auto& r : records) {
    bytes += "PK\1\2";
    le16(bytes, 20);  // made by
    le16(bytes, 20);  // version needed
    le16(bytes, 0);
    le16(bytes, r.method);
    le32(bytes, 0);
    le32(bytes, static_cast<std::uint32_t>(r.crc));
    le32(bytes, r.compressed);
    le32(bytes, r.size);
    le16(bytes, static_cast<unsigned>(r.name.size()));
    le16(bytes, 0);  // extra
    le16(bytes, 0);  // comment
    le16(bytes, 0);  // disk
    le16(bytes, 0);  // internal attributes
    le32(bytes, 0);  // external attributes
    le32(bytes, r.offset);
    bytes += r.name;
  }
  const auto directory_size = static_cast<std::uint32_t>(bytes.size()) - directory_start;
  // The end record gives disk numbers 0, the same entry count twice, the directory's size and its
  // offset, and a comment length of 0.
  bytes += "PK\5\6";
  le16(bytes, 0);
  le16(bytes, 0);
  le16(bytes, static_cast<unsigned>(records.size()));
  le16(bytes, static_cast<unsigned>(records.size()));
  le32(bytes, directory_size);
  le32(bytes, directory_start);
  le16(bytes, 0);
  write_file(file, bytes);
}

std::vector<std::string> contents_of(const fs::path& folder) {
  std::vector<std::string> contents;
  for (const auto& entry : tree_of(folder)) {
    const fs::path path = folder / entry;
    // Folders and links are listed as `tree_of` gives them; files over 1 MiB show only their size.
    if (entry.back() == '/' || entry.find(" -> ") != std::string::npos) {
      contents.push_back(entry);
    } else if (fs::file_size(path) > (1u << 20)) {
      contents.push_back(entry + " = <" + std::to_string(fs::file_size(path)) + " bytes>");
    } else {
      contents.push_back(entry + " = " + read_file(path));
    }
  }
  return contents;
}

void damage_content(const fs::path& file, const std::string& needle) {
  std::string bytes = read_file(file);
  const auto at = bytes.find(needle);
  if (at == std::string::npos) throw std::runtime_error("content not found in the archive");
  // XOR with 0x20 changes the middle byte of the needle: for "hello", index 2 turns 'l' into 'L',
  // so the stored checksum no longer matches.
  bytes[at + needle.size() / 2] ^= 0x20;
  write_file(file, bytes);
}

std::vector<std::string> drain_messages(update::update_queues& queues) {
  std::vector<std::string> messages;
  // `getinfo` returns "" on an empty queue, so the loop stops at the first empty answer.
  for (std::string text = queues.getinfo(); !text.empty(); text = queues.getinfo()) messages.push_back(text);
  return messages;
}

stepped_child::stepped_child(std::vector<std::string> args) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the read end of one pipe as stdin and the write end of the other as stdout, and
  // its copies of the parent's ends are closed.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // `argv[0]` is used as the program path, with no PATH search.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends; otherwise its own write end would keep the reader below
  // from ever seeing end of file.
  close(to_child[0]);
  close(from_child[1]);
  to_child_ = to_child[1];
  from_child_ = fdopen(from_child[0], "r");
  if (spawned != 0) throw std::runtime_error("cannot start " + args.front());
}

stepped_child::~stepped_child() {
  if (pid_ > 0) kill_now();
  close(to_child_);
  std::fclose(from_child_);
}

std::string stepped_child::next_line() {
  char line[4096];
  // An empty result means end of file or an error; a line longer than 4095 characters comes back
  // in pieces.
  if (!std::fgets(line, sizeof line, from_child_)) return {};
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One byte releases the child that is blocked reading its stdin; the write's result is ignored.
void stepped_child::go_on() { (void)!write(to_child_, "g", 1); }

void stepped_child::kill_now() {
  kill(pid_, SIGKILL);
  // Reaping the child and setting `pid_` to -1 stops the destructor from killing it again.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<std::string> stepped_child::run_to_end(const std::string& waiting_prefix) {
  std::vector<std::string> lines;
  // An empty line ends the loop just as end of file does.
  for (std::string line = next_line(); !line.empty(); line = next_line()) {
    lines.push_back(line);
    // `rfind` at position 0 tests whether the line starts with the prefix.
    if (line.rfind(waiting_prefix, 0) == 0) go_on();
  }
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return lines;
}

void make_installation_with_package(const fs::path& folder) {
  for (const char* name : {"update", "朗拓时戳工坊", "a.txt", "config/user.ini", "config/other.ini", "data/history.db",
                           "old/lib.so", "old/gone1.so", "old/gone2.so", "old/gone3.so", "readme.txt"})
    write_file(folder / name, std::string("old ") + name);
  // The keep list is in "rmpt.cmq"; the third field sets `utf8_flag` for the non-ASCII name.
  std::vector<zip_entry> entries = {{"rmpt.cmq", "config/user.ini\ndata\n"}, {"朗拓时戳工坊", "new program", true}};
  for (int i = 0; i < 4; ++i) entries.push_back({"lib/part" + std::to_string(i) + ".so", "part"});
  entries.push_back({"old/lib.so", "replaced"});
  // "a.txt" is a file in the installation but a folder in the package.
  entries.push_back({"a.txt/now_a_folder.txt", "a file became a folder"});
  entries.push_back({"readme.txt", "new readme"});
  entries.push_back({"zzz.txt", "last"});
  write_zip(folder / "package.zip", entries);
}

bool kill_at_switch_change(std::vector<std::string> argv, int stop_at) {
  stepped_child child(std::move(argv));
  int steps = 0;
  for (std::string line = child.next_line(); !line.empty(); line = child.next_line()) {
    if (line != "switch") continue;
    // Other lines are skipped. With `stop_at` 3, the child goes on after the first two "switch"
    // lines and is killed at the third while it waits for input.
    if (++steps == stop_at) {
      child.kill_now();
      return true;
    }
    child.go_on();
  }
  // The child's output ended before the `stop_at`-th change.
  return false;
}

}  // namespace update_test
