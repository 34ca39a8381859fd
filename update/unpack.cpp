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
  if (elements.empty() && !folder_entry) return outcome::refused;
  const unique_fd folder = open_folders(elements, folder_count);
  if (!folder || folder_entry) return outcome::refused;  // a folder entry names no file to write

  // Read whole and checked before the file is touched: a damaged entry never replaces a file.
  const auto content = archive.read_current(entry.size);
  if (!content) return outcome::failed;
  unique_fd file = create_file(folder.get(), elements.back(), entry.mode);
  if (!file || fchmod(file.get(), entry.mode) != 0) return outcome::refused;
  if (!write_all(file.get(), content->data(), content->size())) return outcome::failed;
  return file.close() ? outcome::written : outcome::failed;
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
