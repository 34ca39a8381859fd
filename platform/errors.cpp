#include "platform/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace platform {

namespace {

struct errno_row {
  int err;
  int windows;
};

// The one table. Linux has no sharing violations; ETXTBSY (a running program opened for
// writing) is the nearest. A write refused because the file grew beyond what the file system or
// the process may hold is "file too large", not "disk full": the disk still has room.
constexpr errno_row errno_table[] = {
    {ENOENT, error_file_not_found},
    {EACCES, error_access_denied},
    {EPERM, error_access_denied},
    {EISDIR, error_access_denied},  // a folder where a file is expected, as Windows answers it
    {EBUSY, error_sharing_violation},
    {ETXTBSY, error_sharing_violation},
    {ENOSPC, error_disk_full},
    {EDQUOT, error_disk_full},
    {EOPNOTSUPP, error_not_supported},
    {ENOSYS, error_not_supported},
    {EINVAL, error_invalid_parameter},
    {EEXIST, error_file_exists},
    {ENAMETOOLONG, error_filename_too_long},
    {EROFS, error_write_protect},
    {EFBIG, error_file_too_large},
    {ENOTDIR, error_directory},
};

bool folder_exists(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.empty() ? "/" : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a path in the host's form: "" for a bare name, "/" for a name at the root.
std::string parent_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

int windows_error_from_errno(int err) {
  for (const auto& row : errno_table)
    if (row.err == err) return row.windows;
  return error_gen_failure;
}

int windows_error_for_path(int err, const std::string& path) {
  if (err == ENOENT && (path.empty() || !folder_exists(parent_folder(path))))
    return error_path_not_found;
  return windows_error_from_errno(err);
}

}  // namespace platform
