#include "update/package.h"

#include <limits>

#include "platform/code_pages.h"

namespace update {

namespace {

constexpr unsigned general_flag_utf8 = 1u << 11;
constexpr unsigned made_by_unix = 3;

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

std::optional<package_entry> package_archive::current_entry() {
  unz_file_info64 info{};
  char name[entry_name_buffer] = {};
  if (unzGetCurrentFileInfo64(archive_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::nullopt;
  package_entry entry;
  entry.name_fits = info.size_filename < entry_name_buffer;
  if (entry.name_fits) entry.raw_name.assign(name, info.size_filename);
  entry.utf8_flag = (info.flag & general_flag_utf8) != 0;
  entry.size = info.uncompressed_size;
  if ((info.version >> 8) == made_by_unix) {
    // Keep the package's execute bits, but never hand write access to others.
    const unsigned permissions = (info.external_fa >> 16) & 0755;
    if (permissions != 0) entry.mode = permissions | 0600;
  }
  return entry;
}

bool fits_one_read(std::uint64_t size) { return size <= std::numeric_limits<unsigned>::max(); }

std::optional<std::string> package_archive::read_current(std::uint64_t size) {
  if (!fits_one_read(size)) return std::nullopt;
  std::string content(static_cast<std::size_t>(size), '\0');
  if (unzOpenCurrentFile(archive_) != UNZ_OK) return std::nullopt;
  const int read = size == 0 ? 0 : unzReadCurrentFile(archive_, content.data(), static_cast<unsigned>(size));
  // A read of the recorded size leaves nothing over, so the close compares the checksum.
  const int closed = unzCloseCurrentFile(archive_);
  if (read < 0 || static_cast<std::uint64_t>(read) != size || closed != UNZ_OK) return std::nullopt;
  return content;
}

bool package_archive::check_current() {
  if (unzOpenCurrentFile(archive_) != UNZ_OK) return false;
  char piece[64 * 1024];
  int read = 0;
  while ((read = unzReadCurrentFile(archive_, piece, sizeof piece)) > 0) {
  }
  const int closed = unzCloseCurrentFile(archive_);
  return read == 0 && closed == UNZ_OK;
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

bool name_stays_inside(std::string_view name) {
  if (!name.empty() && is_separator(name[0])) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return false;
  for (const auto& element : name_elements(name))
    if (element == "..") return false;
  return true;
}

bool names_folder(std::string_view name) { return name.empty() || is_separator(name.back()); }

namespace {

std::string joined(const std::vector<std::string>& elements) {
  std::string path;
  for (const auto& element : elements) path += (path.empty() ? "" : "/") + element;
  return path;
}

}  // namespace

bool package_can_be_unpacked(const std::string& file_name, const std::vector<std::string>& names_in_use) {
  package_archive archive(file_name);
  if (!archive.is_open()) return false;
  const auto count = archive.entry_count();
  if (!count) return false;
  if (*count == 0) return true;
  if (!archive.go_to_first()) return false;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (i > 0 && !archive.go_to_next()) return false;
    const auto entry = archive.current_entry();
    if (!entry) return false;
    const auto name = entry_name_text(*entry);
    if (!name || !name_stays_inside(*name) || names_folder(*name) || name_elements(*name).empty())
      return false;
    const std::string path = joined(name_elements(*name));
    for (const auto& in_use : names_in_use)
      if (path == in_use) return false;
    if (!fits_one_read(entry->size) || !archive.check_current()) return false;
  }
  return true;
}

}  // namespace update
