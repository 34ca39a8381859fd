/*
 * Checks how errno values become Windows error numbers: a fixed table where unlisted failures and
 * even zero answer 31, and a path-aware form where ENOENT answers 2 when only the last name is
 * missing and 3 when a folder along the path is.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "file_test_support.h"

namespace {

TEST(windows_error_numbers, one_table_for_every_caller) {
  const struct {
    int err;
    int windows;
  } rows[] = {
      {ENOENT, 2},   {EACCES, 5},  {EPERM, 5},         {EBUSY, 32},   {ETXTBSY, 32}, {ENOSPC, 112},
      {EDQUOT, 112}, {EOPNOTSUPP, 50}, {EINVAL, 87},   {EEXIST, 80},  {ENAMETOOLONG, 206},
      {EROFS, 19},   {EFBIG, 223}, {ENOTDIR, 267},     {EISDIR, 5},
      // Without a row of their own, failures answer the general failure, never success.
      {EIO, 31},     {ELOOP, 31},  {0, 31},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::windows_error_from_errno(row.err), row.windows) << "errno " << row.err;
}

TEST(windows_error_numbers, missing_name_or_missing_folder) {
  const file_tests::temp_folder temp;
  EXPECT_EQ(platform::windows_error_for_path(ENOENT, temp / "absent.jpg"), 2);
  // "absent" itself does not exist, so 3. A trailing slash and an empty path also count as a
  // missing folder, while EACCES answers 5 whatever the path.
  EXPECT_EQ(platform::windows_error_for_path(ENOENT, temp / "absent/photo.jpg"), 3);
  EXPECT_EQ(platform::windows_error_for_path(ENOENT, temp / "absent/deeper/"), 3);
  EXPECT_EQ(platform::windows_error_for_path(ENOENT, ""), 3);
  EXPECT_EQ(platform::windows_error_for_path(EACCES, temp / "absent/photo.jpg"), 5);
}

}  // namespace
