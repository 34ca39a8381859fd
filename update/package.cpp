/*
 * Wraps one minizip handle to walk a zip archive's central directory entry by entry. Navigation
 * moves a cursor held inside that handle, and every other member reads that cursor. A caller must
 * therefore place it with go_to_first or go_to_next before asking for the entry, its extent or its
 * content. stream_current does the reading, and check_current and read_current are sinks laid over
 * it. The free functions below only decode, split and test stored names and never touch an
 * archive.
 */
#include "update/package.h"

#include <cstdint>

#include "platform/code_pages.h"

namespace update {

namespace {

// Bit 11 of the general purpose flag marks a UTF-8 name. A high "version made by" byte of 3 means
// Unix, whose file mode sits in the upper 16 bits of the external attributes.
constexpr unsigned general_flag_utf8 = 1u << 11;
constexpr unsigned made_by_unix = 3;
constexpr unsigned unix_type_mask = 0170000;
constexpr unsigned unix_regular_file = 0100000;

// Checks one sequence at a time. The lead byte fixes the length and its payload bits, and each
// continuation byte must match 10xxxxxx. The value must be at least the smallest value of that
// length, at most 0x10FFFF and outside the surrogates. Example: C3 A9 gives (0x03<<6)|0x29 = 0xE9,
// which is at least 0x80 and passes; C0 80 gives 0, which is overlong and refused.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before any byte past the end is read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// A failed open leaves archive_ null, which is_open reports; the destructor closes only a handle
// that opened.
package_archive::package_archive(const std::string& file_name) : archive_(unzOpen64(file_name.c_str())) {}

package_archive::~package_archive() {
  if (archive_) unzClose(archive_);
}

std::optional<std::uint64_t> package_archive::entry_count() {
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(archive_, &info) != UNZ_OK) return std::nullopt;
  return info.number_entry;
}

bool package_archive::go_to_first() { return unzGoToFirstFile(archive_) == UNZ_OK; }

bool package_archive::go_to_next() { return unzGoToNextFile(archive_) == UNZ_OK; }

// Moves the cursor past the last counted entry, so it belongs after the walk. It is true only when
// a further record exists and can be read.
bool package_archive::has_records_beyond_count() {
  // minizip reads on past a full count field, and stops at the count otherwise.
  return unzGoToNextFile(archive_) != UNZ_END_OF_LIST_OF_FILE && current_entry().has_value();
}

// size_filename is the recorded length. A name too long for the buffer leaves raw_name empty, but
// name_length still feeds current_extent's header arithmetic.
std::optional<package_entry> package_archive::current_entry() {
  unz_file_info64 info{};
  char name[entry_name_buffer] = {};
  if (unzGetCurrentFileInfo64(archive_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::nullopt;
  package_entry entry;
  entry.name_fits = info.size_filename < entry_name_buffer;
  entry.name_length = info.size_filename;
  if (entry.name_fits) entry.raw_name.assign(name, info.size_filename);
  entry.utf8_flag = (info.flag & general_flag_utf8) != 0;
  entry.size = info.uncompressed_size;
  entry.compressed_size = info.compressed_size;
  // Entries not made on Unix keep regular_file true and mode 0644. Example: 0100755 gives type
  // 0100000 and mode 0755; 0100444 gives 0444|0600 = 0644; zero permission bits keep 0644.
  if ((info.version >> 8) == made_by_unix) {
    const unsigned type = (info.external_fa >> 16) & unix_type_mask;
    entry.regular_file = type == 0 || type == unix_regular_file;
    // Keep the package's execute bits, but never hand write access to others.
    const unsigned permissions = (info.external_fa >> 16) & 0755;
    if (permissions != 0) entry.mode = permissions | 0600;
  }
  return entry;
}

std::optional<package_archive::extent> package_archive::current_extent() {
  constexpr std::uint64_t local_header_size = 30;
  const auto entry = current_entry();
  // Opened raw: only the local header is read, and no inflater is set up for data never read.
  int method = 0;
  int level = 0;
  if (!entry || unzOpenCurrentFile2(archive_, &method, &level, 1) != UNZ_OK) return std::nullopt;
  // minizip has checked that the local header names as many bytes as the central record.
  const std::uint64_t data_start = unzGetCurrentFileZStreamPos64(archive_);
  const int local_extra = unzGetLocalExtrafield(archive_, nullptr, 0);
  unzCloseCurrentFile(archive_);  // nothing was read: no checksum to compare
  // Example: the data begins at offset 1000, the name is 20 bytes and the local extra is 8. The
  // header is 30+20+8 = 58, so start is 942, and with 500 compressed bytes end is 1500.
  const std::uint64_t header = local_header_size + entry->name_length + static_cast<std::uint64_t>(local_extra);
  if (local_extra < 0 || data_start < header || entry->compressed_size > UINT64_MAX - data_start) return std::nullopt;
  return extent{data_start - header, data_start + entry->compressed_size};
}

bool package_archive::stream_current(const piece_sink& sink) {
  const auto entry = current_entry();
  if (!entry || unzOpenCurrentFile(archive_) != UNZ_OK) return false;
  const std::uint64_t size = entry->size;
  std::vector<char> piece(piece_size);
  std::uint64_t total = 0;
  bool taken = true;
  int read = 0;
  // Stops at the end of the data (0), at an error (negative), or once the sink refused or the
  // total passed the recorded size.
  while (taken && (read = unzReadCurrentFile(archive_, piece.data(), static_cast<unsigned>(piece.size()))) > 0) {
    total += static_cast<std::uint64_t>(read);
    taken = total <= size && sink(piece.data(), static_cast<std::size_t>(read));
  }
  // minizip compares the checksum on closing only once the recorded size has been read whole;
  // before that its close answers OK, so the count decides first.
  const int closed = unzCloseCurrentFile(archive_);
  // read == 0 separates a clean end from an error or a stop with a piece still in hand.
  return taken && read == 0 && total == size && closed == UNZ_OK;
}

bool package_archive::check_current() {
  return stream_current([](const char*, std::size_t) { return true; });
}

std::optional<std::string> package_archive::read_current(std::size_t cap) {
  const auto entry = current_entry();
  // The size is checked against cap before reserve, so no allocation exceeds cap; stream_current
  // still demands exactly that size.
  if (!entry || entry->size > cap) return std::nullopt;
  std::string content;
  content.reserve(static_cast<std::size_t>(entry->size));
  const bool whole = stream_current([&content](const char* data, std::size_t length) {
    content.append(data, length);
    return true;
  });
  if (!whole) return std::nullopt;
  return content;
}

std::optional<std::string> entry_name_text(const package_entry& entry) {
  // A zero byte would end the name early where it meets the file system: a cut name is no name.
  if (!entry.name_fits || entry.raw_name.find('\0') != std::string::npos) return std::nullopt;
  if (entry.utf8_flag) {
    if (!is_valid_utf8(entry.raw_name)) return std::nullopt;
    return entry.raw_name;
  }
  return platform::gbk_to_utf8(entry.raw_name);
}

// Running i up to size treats the end of the name as a final separator, so the last element is
// taken. Example: "a\\./b/" gives "a", "b".
std::vector<std::string> name_elements(std::string_view name) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) continue;
    const std::string_view element = name.substr(start, i - start);
    if (!element.empty() && element != ".") elements.emplace_back(element);
    start = i + 1;
  }
  return elements;
}

// ".." is tested per element after splitting, so "a/../b" is refused and "a..b" passes.
bool name_stays_inside(std::string_view name) {
  if (!name.empty() && is_separator(name[0])) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return false;
  for (const auto& element : name_elements(name))
    if (element == "..") return false;
  return true;
}

// An empty name also counts as a folder.
bool names_folder(std::string_view name) { return name.empty() || is_separator(name.back()); }

std::string joined_path(const std::vector<std::string>& elements) {
  std::string path;
  // Example: {"config", "user.ini"} gives "config/user.ini".
  for (const auto& element : elements) path += (path.empty() ? "" : "/") + element;
  return path;
}

}  // namespace update
