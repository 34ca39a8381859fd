// Reading the release package, a zip archive, through minizip: its entries in archive order, their
// names decoded to UTF-8 (the UTF-8 flag, else GBK), their content read whole and checked against
// its recorded size and checksum, and the rules a name must keep to be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <minizip/unzip.h>

namespace update {

// Names are fetched into a buffer of this size: 255 bytes and the closing zero.
inline constexpr std::size_t entry_name_buffer = 256;

struct package_entry {
  std::string raw_name;        // the stored bytes; empty when the name did not fit
  bool name_fits = true;       // false for a name of 256 bytes or more
  bool utf8_flag = false;      // general purpose bit 11
  std::uint64_t size = 0;      // uncompressed
  unsigned mode = 0644;        // permission bits the file gets
};

class package_archive {
 public:
  explicit package_archive(const std::string& file_name);
  ~package_archive();
  package_archive(const package_archive&) = delete;
  package_archive& operator=(const package_archive&) = delete;

  bool is_open() const { return archive_ != nullptr; }
  // Entry count from the global information; nullopt when it cannot be read.
  std::optional<std::uint64_t> entry_count();
  bool go_to_first();
  bool go_to_next();
  std::optional<package_entry> current_entry();
  // The current entry's whole content; nullopt unless exactly `size` bytes were read and the
  // checksum matched.
  std::optional<std::string> read_current(std::uint64_t size);
  // Reads the current entry through in pieces; true when it is whole and its checksum matches.
  bool check_current();

 private:
  unzFile archive_ = nullptr;
};

// The entry's name as UTF-8, or nullopt when it did not fit, holds a zero byte or its bytes are
// not valid text.
std::optional<std::string> entry_name_text(const package_entry& entry);

// The elements of a zip name, split at "/" and "\", empty and "." elements left out.
std::vector<std::string> name_elements(std::string_view name);

// False for a name that would not stay inside the installation folder: a root (a leading "/" or
// "\", or a drive letter and ":") or a ".." element.
bool name_stays_inside(std::string_view name);

// A name that ends in a separator stands for a folder itself.
bool names_folder(std::string_view name);

// Whether an entry of `size` bytes can be read whole in one piece.
bool fits_one_read(std::uint64_t size);

// True when every entry can be written as it is: its name fits, decodes, stays inside, names a
// file and none of `names_in_use` (relative paths joined by "/": the running updater's own file
// and the package itself, which cannot be replaced while they are used), its content can be read
// in one piece and reads back whole with a matching checksum.
bool package_can_be_unpacked(const std::string& file_name, const std::vector<std::string>& names_in_use);

}  // namespace update
