/*
 * Tests package_archive reading. stream_current hands an entry to a callback in pieces no larger
 * than piece_size and stops as soon as the callback returns false. read_current refuses an entry
 * whose recorded size exceeds the given cap before reading it. Each test builds its archive with
 * write_zip in a temporary folder.
 */
#include "update/package.h"

#include <gtest/gtest.h>

#include "tests/update/support.h"

namespace {

using namespace update_test;

// An entry of 2 GiB and one byte: one read of its whole length would not fit an int. Zeros
// deflate to a package of 2 MiB.
TEST(package_reader, entry_past_the_int_limit_is_streamed_whole_in_pieces) {
  temp_folder folder;
  const fs::path file = folder.path() / "big.zip";
  // 2147483649 bytes, one more than the largest int, 2147483647.
  const std::uint32_t size = (1u << 31) + 1;
  write_zip(file, {{"big.bin", "", false, false, 0, size}});

  update::package_archive archive(file.string());
  ASSERT_TRUE(archive.is_open());
  ASSERT_EQ(archive.entry_count(), 1u);
  ASSERT_TRUE(archive.go_to_first());
  const auto entry = archive.current_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, size);

  std::uint64_t total = 0;
  std::size_t largest_piece = 0;
  bool all_zero = true;
  EXPECT_TRUE(archive.stream_current([&](const char* data, std::size_t length) {
    total += length;
    largest_piece = std::max(largest_piece, length);
    // Samples every 4096th byte to keep the check fast over 2 GiB.
    for (std::size_t i = 0; i < length; i += 4096) all_zero = all_zero && data[i] == 0;
    return true;
  }));
  EXPECT_EQ(total, size);
  EXPECT_LE(largest_piece, update::package_archive::piece_size);
  EXPECT_TRUE(all_zero);
}

TEST(package_reader, sink_that_refuses_a_piece_stops_the_reading) {
  temp_folder folder;
  const fs::path file = folder.path() / "p.zip";
  write_zip(file, {{"a.bin", "", false, false, 0, 300000}});
  update::package_archive archive(file.string());
  ASSERT_TRUE(archive.go_to_first());
  int pieces = 0;
  // The callback returns true for the first piece and false for the second (++pieces reaches 2,
  // and 2 < 2 fails). Streaming must therefore stop after exactly two pieces, which relies on
  // 300000 bytes spanning more than one piece.
  EXPECT_FALSE(archive.stream_current([&](const char*, std::size_t) { return ++pieces < 2; }));
  EXPECT_EQ(pieces, 2);
}

TEST(package_reader, whole_read_is_refused_above_its_cap_before_anything_is_read) {
  temp_folder folder;
  const fs::path file = folder.path() / "p.zip";
  write_zip(file, {{"rmpt.cmq", "a.txt\n"}});
  misstate_size(file, "rmpt.cmq", 1u << 30);
  update::package_archive archive(file.string());
  ASSERT_TRUE(archive.go_to_first());
  // The recorded 1 << 30 bytes exceed the 1 << 20 cap, so nothing is returned.
  EXPECT_EQ(archive.read_current(1 << 20), std::nullopt);

  write_zip(file, {{"rmpt.cmq", "a.txt\n"}});
  update::package_archive fine(file.string());
  ASSERT_TRUE(fine.go_to_first());
  // "a.txt\n" is six bytes: a cap of 6 is accepted and 5 refused, so the cap is inclusive.
  EXPECT_EQ(fine.read_current(6), "a.txt\n");
  EXPECT_EQ(fine.read_current(5), std::nullopt);
}

}  // namespace
