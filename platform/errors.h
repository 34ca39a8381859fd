// Windows error numbers, the failure codes that the main screen knows and shows, made from the
// host's errno values through one table.
#pragma once

#include <string>

namespace platform {

// The Windows numbers that the screens and callers name.
inline constexpr int error_success = 0;
inline constexpr int error_file_not_found = 2;
inline constexpr int error_path_not_found = 3;
inline constexpr int error_access_denied = 5;
inline constexpr int error_write_protect = 19;
inline constexpr int error_gen_failure = 31;  // the answer for an errno the table has no row for
inline constexpr int error_sharing_violation = 32;
inline constexpr int error_not_supported = 50;
inline constexpr int error_file_exists = 80;
inline constexpr int error_invalid_parameter = 87;
inline constexpr int error_open_failed = 110;
inline constexpr int error_disk_full = 112;
inline constexpr int error_filename_too_long = 206;
inline constexpr int error_file_too_large = 223;
inline constexpr int error_directory = 267;

// The Windows number for the errno of a failed call. ENOENT answers 2 (file not found); errno
// values without a row, 0 included, answer 31 (the general failure): a failure never reads as 0.
int windows_error_from_errno(int err);

// Like windows_error_from_errno, for a failure on `path`: ENOENT answers 3 (path not found) when
// the folder that should hold the path's last name is missing too, or the path is empty.
int windows_error_for_path(int err, const std::string& path);

}  // namespace platform
