#include "update/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "update/files.h"
#include "update/package.h"
#include "update/queues.h"
#include "update/worker.h"

namespace update {

namespace {

enum class outcome { written, refused, failed };

// Creates (where missing) and opens the folders of `elements`, each inside the one before, from
// the current directory on. A link on the way is not followed, so it ends the walk.
unique_fd open_folders(const std::vector<std::string>& elements, std::size_t count) {
  unique_fd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; folder && i < count; ++i) {
    if (mkdirat(folder.get(), elements[i].c_str(), 0755) != 0 && errno != EEXIST) return {};
    folder = open_folder(folder.get(), elements[i]);
  }
  return folder;
}

outcome unpack_entry(package_archive& archive, const package_entry& entry, worker_page& page) {
  const auto name = entry_name_text(entry);
  if (!name) return outcome::refused;
  page.zipname_display(*name);
  if (!name_stays_inside(*name)) return outcome::refused;

  const auto elements = name_elements(*name);
  const bool folder_entry = names_folder(*name);
  const std::size_t folder_count = folder_entry ? elements.size() : elements.size() - 1;
  if (!folder_entry && (elements.empty() || !entry.regular_file)) return outcome::refused;
  const unique_fd folder = open_folders(elements, folder_count);
  if (!folder || folder_entry) return outcome::refused;  // a folder entry names no file to write

  // Streamed into a file of its own and put in place only once it is whole and its checksum
  // matched: a damaged entry never replaces a file, and a link at the name is replaced, never
  // written through.
  staged_file file(folder.get(), entry.mode);
  if (!file || fchmod(file.fd(), entry.mode) != 0) return outcome::refused;
  const bool whole = archive.stream_current([&file](const char* data, std::size_t size) {
    return write_all(file.fd(), data, size);
  });
  if (!whole) return outcome::failed;
  return file.put_in_place(elements.back()) ? outcome::written : outcome::refused;
}

}  // namespace

bool unpack_package(const std::string& package_file, worker_page& page, update_queues& queues) {
  package_archive archive(package_file);
  const auto count = archive.is_open() ? archive.entry_count() : std::nullopt;
  if (!count || (*count > 0 && !archive.go_to_first())) {
    queues.push_message(texts::update_failed);
    return false;
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto entry = (i == 0 || archive.go_to_next()) ? archive.current_entry() : std::nullopt;
    if (!entry) return false;
    switch (unpack_entry(archive, *entry, page)) {
      case outcome::written:
        break;
      case outcome::refused:
        queues.push_message(texts::update_failed);
        return false;
      case outcome::failed:
        return false;
    }
  }
  return true;
}

}  // namespace update
