// Temporary files of rewrites and copies: what a crash can leave beside a photo, and what the
// next write in that folder clears away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "file_test_support.h"
#include "main/photo_dates.h"
#include "platform/temporary_file.h"

namespace {

namespace fs = std::filesystem;
using file_tests::node;

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A photo rewritten again and again (its date added, then taken away) by a child process that is
// killed at a random moment: on a file system that makes unnamed files nothing but the photo may
// remain, and the photo is whole, with or without its date.
void kill_rewrites_at_random(const std::string& folder, int kills) {
  const std::string photo = folder + "/photo.jpg";
  // A photo of a megabyte (a long scan), so that writing it takes a while.
  std::string bytes = file_tests::minimal_jpeg();
  bytes.insert(bytes.size() - 2, std::string(1 << 20, '\x3F'));
  file_tests::write_bytes(photo, bytes);
  file_tests::fake_page page;
  const auto entry = [&](engine::value date) {
    return engine::value(engine::map_entries{{"file_path", photo}, {"exif_time_node", std::move(date)}});
  };
  ASSERT_EQ(main_window::set_exif_time(entry(node(2020, 1, 1, 8, 5, 9)), page), engine::value(0)) << "a rewrite adds the date";
  ASSERT_EQ(main_window::set_exif_time(entry(""), page), engine::value(0)) << "a rewrite takes it away";
  std::mt19937 random(std::random_device{}());
  int named_leftovers = 0;
  for (int kill = 0; kill < kills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (bool told = false;; told = true) {
        (void)main_window::set_exif_time(entry(node(2020, 1, 1, 8, 5, 9)), page);
        (void)main_window::set_exif_time(entry(""), page);
        if (!told) (void)!::write(ready[1], "r", 1);
      }
    }
    {
      // Killed at the end of this block, whatever happens in it.
      struct killed_at_end {
        pid_t pid;
        ~killed_at_end() {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      } rewriter{child};
      ::close(ready[1]);
      char byte = 0;
      const bool rewrote = ::read(ready[0], &byte, 1) == 1;
      ::close(ready[0]);
      ASSERT_TRUE(rewrote) << "the child rewrote the photo";
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
    }
    const engine::value date = main_window::get_exif_time(photo);
    ASSERT_TRUE(date.is_array() && (date.get_array().empty() || date.get_array()[0] == engine::value(1)))
        << "after kill " << kill << ": " << date.to_text();
    // The file is named only in the moment before its rename; what a kill left there, the next
    // rewrite in the folder clears away (taking the date away, or adding it to a photo without).
    const std::set<std::string> left = names_in(folder);
    if (left.size() > 1) ++named_leftovers;
    ASSERT_LE(left.size(), 2u) << "after kill " << kill;
    ASSERT_EQ(main_window::set_exif_time(entry(""), page), engine::value(0));
    ASSERT_EQ(main_window::set_exif_time(entry(node(2021, 2, 3, 4, 5, 6)), page), engine::value(0));
    ASSERT_EQ(names_in(folder), std::set<std::string>{"photo.jpg"}) << "after kill " << kill << " and a rewrite";
  }
  ::testing::Test::RecordProperty("kills_that_left_a_named_file", named_leftovers);
}

TEST(killed_rewrites, leave_nothing_on_tmpfs) {
  const file_tests::scratch_volume volume(file_tests::scratch_volume::kind::tmpfs, "");
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not_mounted();
  const std::string folder = volume / "album";
  fs::create_directory(folder);
  kill_rewrites_at_random(folder, 40);
}

TEST(killed_rewrites, leave_nothing_on_ext4) {
  const file_tests::scratch_volume volume(file_tests::scratch_volume::kind::ext4, "rw");
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not_mounted();
  const std::string folder = volume / "album";
  fs::create_directory(folder);
  kill_rewrites_at_random(folder, 40);
}

// Only what is unmistakably a leftover of ours goes: the name's form, a regular file of the
// caller's with no other link, and no writer alive to hold its lock. Everything else stays.
TEST(stale_temporaries, only_leftovers_of_ours_are_removed) {
  const file_tests::temp_folder temp;
  const auto make = [&](const std::string& name) {
    file_tests::write_bytes(temp / name, "photo bytes");
    return temp / name;
  };
  const std::set<std::string> leftovers = {".IMG_0001.jpg.rewrite-a1B2c3", ".照片.jpg.rewrite-ZZZZZZ",
                                           ".x.rewrite-000000"};
  for (const auto& name : leftovers) make(name);
  const std::set<std::string> kept_by_name = {
      "IMG_0001.jpg",                    // the photo itself
      ".IMG_0001.jpg.rewrite-a1B2c",     // five characters
      ".IMG_0001.jpg.rewrite-a1B2c3d",   // seven
      ".IMG_0001.jpg.rewrite-a1B2_3",    // not a letter or digit
      "IMG_0001.jpg.rewrite-a1B2c3",     // no leading dot
      ".IMG_0001.jpg.copy-a1B2c3",       // another purpose
      "..rewrite-a1B2c3",                // no name
  };
  for (const auto& name : kept_by_name) make(name);
  const std::string linked = make(".linked.jpg.rewrite-AAAAAA");
  fs::create_hard_link(linked, temp / "linked.jpg");
  fs::create_directory(temp / ".album.rewrite-BBBBBB");
  fs::create_symlink(temp / "IMG_0001.jpg", temp / ".link.jpg.rewrite-CCCCCC");
  std::set<std::string> kept = kept_by_name;
  kept.insert({".linked.jpg.rewrite-AAAAAA", "linked.jpg", ".album.rewrite-BBBBBB", ".link.jpg.rewrite-CCCCCC"});
  if (::geteuid() == 0) {
    const std::string others = make(".other.jpg.rewrite-DDDDDD");
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    kept.insert(".other.jpg.rewrite-DDDDDD");
  }
  std::set<std::string> all = kept;
  all.insert(leftovers.begin(), leftovers.end());
  {
    // A temporary file whose writer is still at work: not a leftover, however long ago it was
    // written, while its writer holds it.
    platform::temporary_file writing(temp / "busy.jpg", "rewrite");
    ASSERT_TRUE(writing.is_open());
    const std::string in_use = temp / ".busy.jpg.rewrite-EEEEEE";
    ASSERT_EQ(::linkat(AT_FDCWD, writing.path().c_str(), AT_FDCWD, in_use.c_str(), AT_SYMLINK_FOLLOW), 0);
    if (!writing.is_unnamed()) {
      ASSERT_EQ(::unlink(writing.path().c_str()), 0);
    }
    // Making it cleared away the leftovers nobody holds.
    for (const auto& name : leftovers) all.erase(name);
    all.insert(".busy.jpg.rewrite-EEEEEE");
    platform::remove_stale_temporaries(temp.path().string(), "rewrite", ::time(nullptr) + 60);
    EXPECT_EQ(names_in(temp.path().string()), all);
  }
  // Once its writer is gone, the next temporary file made in the folder clears it away.
  { const platform::temporary_file next(temp / "IMG_0001.jpg", "rewrite"); }
  EXPECT_EQ(names_in(temp.path().string()), kept);
}

}  // namespace
