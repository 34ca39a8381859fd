// Reading the release package, a zip archive, through minizip: its entries in archive order, their
// names decoded to UTF-8 (the UTF-8 flag, else GBK), their content streamed in pieces and checked
// against its recorded size and checksum, and the rules a name must keep to be written.
#pragma once

#include <cstdint>
#include <functional>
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
  std::size_t name_length = 0; // as recorded, whether it fits or not
  bool utf8_flag = false;      // general purpose bit 11
  bool regular_file = true;    // false when made on Unix as a link, a folder or a device
  std::uint64_t size = 0;      // uncompressed
  std::uint64_t compressed_size = 0;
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
  // After the entry_count()-th entry: whether the directory holds a record beyond. A directory
  // of 65,535 records or more without a Zip64 end record states 65,535 (the field is full), and
  // the records beyond are there all the same.
  bool has_records_beyond_count();
  std::optional<package_entry> current_entry();

  // Where the current entry lies in the archive: from its local header to the end of its
  // compressed data. Reads the local header only, none of the data.
  struct extent {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  std::optional<extent> current_extent();

  // Takes one piece of an entry's content; false stops the reading.
  using piece_sink = std::function<bool(const char* data, std::size_t size)>;
  // Reads the current entry from its start to its end in pieces of at most `piece_size` bytes,
  // handing each to `sink`. True only when exactly its recorded size came, the checksum matched
  // and the sink took every piece: data that ends early is damage, not an end.
  bool stream_current(const piece_sink& sink);
  // Reads the current entry through to its end: whether it is whole.
  bool check_current();
  // The current entry's whole content when it is whole and its recorded size is at most `cap`;
  // nothing is allocated on the word of a larger recorded size.
  std::optional<std::string> read_current(std::size_t cap);

  static constexpr std::size_t piece_size = 64 * 1024;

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

// The elements joined by "/": the relative path that the clean-up and the keep list use.
std::string joined_path(const std::vector<std::string>& elements);

}  // namespace update
