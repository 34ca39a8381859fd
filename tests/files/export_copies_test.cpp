#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/passport.h"
#include "file_test_support.h"
#include "main/export_copies.h"
#include "platform/copies.h"

namespace {

namespace fs = std::filesystem;
using file_tests::temp_folder;

class export_copies : public ::testing::Test {
 protected:
  void SetUp() override {
    file_tests::write_bytes(source, "photo bytes");
    ::chmod(source.c_str(), 0640);
    const timespec times[2] = {{1500000000, 0}, {1400000000, 123456789}};
    ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  }
  engine::value entry(const std::string& path, const std::string& name) {
    return engine::value(engine::map_entries{{"file_path", path}, {"file_name", name}});
  }
  engine::value copy_into(const std::string& folder, const std::string& path, const std::string& name) {
    page.answers["get_backup_dir"] = folder;
    return main_window::copy_file(entry(path, name), page);
  }
  // Files whose names start with a dot: what a copy may have left behind.
  static std::vector<std::string> leftovers(const fs::path& folder) { return file_tests::dot_files_in(folder); }

  temp_folder temp;
  std::string source = temp / "IMG_0001.jpg";
  file_tests::fake_page page;
};

TEST_F(export_copies, creates_missing_folders_and_keeps_content_mode_and_write_time) {
  const std::string folder = temp / "export/2024/trip";
  EXPECT_EQ(copy_into(folder, source, "IMG_0001.jpg"), engine::value(0));
  const std::string target = folder + "/IMG_0001.jpg";
  EXPECT_EQ(file_tests::read_bytes(target), "photo bytes");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_TRUE(leftovers(folder).empty());
  ASSERT_EQ(page.calls.size(), 1u);
  EXPECT_EQ(page.calls[0].first, "get_backup_dir");
}

TEST_F(export_copies, folder_ending_in_a_separator_gets_no_second) {
  fs::create_directory(temp / "out");
  EXPECT_EQ(copy_into(temp / "out/", source, "copy.jpg"), engine::value(0));
  EXPECT_EQ(file_tests::read_bytes(temp / "out/copy.jpg"), "photo bytes");
}

TEST_F(export_copies, replaces_a_file_of_the_same_name) {
  fs::create_directory(temp / "out");
  file_tests::write_bytes(temp / "out/IMG_0001.jpg", "an older, longer copy of something else");
  EXPECT_EQ(copy_into(temp / "out", source, "IMG_0001.jpg"), engine::value(0));
  EXPECT_EQ(file_tests::read_bytes(temp / "out/IMG_0001.jpg"), "photo bytes");
  EXPECT_TRUE(leftovers(temp.path() / "out").empty());
}

// Copying a file onto itself, by its name or through another link, must not truncate it.
TEST_F(export_copies, never_copies_a_file_onto_itself) {
  EXPECT_EQ(copy_into(temp.path().string(), source, "IMG_0001.jpg"), engine::value(32));
  EXPECT_EQ(file_tests::read_bytes(source), "photo bytes");
  fs::create_directory(temp / "linked");
  fs::create_hard_link(source, temp / "linked/IMG_0001.jpg");
  EXPECT_EQ(copy_into(temp / "linked", source, "IMG_0001.jpg"), engine::value(32));
  EXPECT_EQ(file_tests::read_bytes(source), "photo bytes");
  EXPECT_TRUE(leftovers(temp.path()).empty());
}

// The copy is written under a temporary name beside the target; a target whose name already takes
// the file system's whole name length must still be reachable that way.
TEST_F(export_copies, name_of_the_longest_length_is_copied) {
  std::string chinese;
  for (int i = 0; i < 85; ++i) chinese += "照";  // 255 bytes of three-byte characters
  for (const std::string& longest : {std::string(255, 'n'), chinese}) {
    EXPECT_EQ(copy_into(temp / "out", source, longest), engine::value(0));
    EXPECT_EQ(file_tests::read_bytes(temp / ("out/" + longest)), "photo bytes");
  }
  EXPECT_TRUE(leftovers(temp.path() / "out").empty());
}

TEST_F(export_copies, missing_source_answers_not_found) {
  EXPECT_EQ(copy_into(temp / "out", temp / "gone.jpg", "gone.jpg"), engine::value(2));
  EXPECT_EQ(copy_into(temp / "out", temp / "gone/gone.jpg", "gone.jpg"), engine::value(3));
  // A folder is no file to copy; that is the source's failure, not the export folder's (5).
  EXPECT_EQ(platform::copy_file_to(temp.path().string(), temp / "out/folder-copy"), 110);
}

// The export folder cannot be made: an error leaves the method, and the binding hands script an
// error value naming the folder; nothing is copied.
TEST_F(export_copies, folder_that_cannot_be_created_is_an_error) {
  file_tests::write_bytes(temp / "blocked", "a file where the folder should be");
  const std::string folder = temp / "blocked/export";
  EXPECT_THROW(copy_into(folder, source, "IMG_0001.jpg"), fs::filesystem_error);
  const engine::value args[] = {entry(source, "IMG_0001.jpg")};
  const engine::value answer = engine::invoke(main_window::copy_file_method(page), args);
  ASSERT_TRUE(answer.is_error()) << answer.to_text();
  EXPECT_NE(answer.get_error().find(folder), std::string::npos) << answer.get_error();
}

TEST_F(export_copies, script_error_of_the_page_copies_nothing) {
  page.failing["get_backup_dir"] = "out_put_edit is null";
  const engine::value args[] = {entry(source, "IMG_0001.jpg")};
  const engine::value answer = engine::invoke(main_window::copy_file_method(page), args);
  ASSERT_TRUE(answer.is_error());
  EXPECT_EQ(answer.get_error(), "out_put_edit is null");
}

TEST_F(export_copies, folder_without_write_permission_answers_access_denied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user on the test's own folders";
  fs::create_directory(temp / "locked");
  file_tests::write_bytes(temp / "locked/IMG_0001.jpg", "kept");
  ::chmod(source.c_str(), 0644);  // the source is readable: only the folder refuses
  const int answer = file_tests::run_unprivileged([&] {
    return static_cast<int>(copy_into(temp / "locked", source, "IMG_0001.jpg").as_int(-1));
  });
  fs::create_directory(temp / "open");
  ::chmod((temp / "open").c_str(), 0777);
  ::chmod(source.c_str(), 0600);
  const int unreadable = file_tests::run_unprivileged([&] {
    return static_cast<int>(copy_into(temp / "open", source, "IMG_0001.jpg").as_int(-1));
  });
  EXPECT_EQ(answer, 5);
  // A source that may not be read is told apart from a folder that refuses the copy.
  EXPECT_EQ(unreadable, 110);
  EXPECT_EQ(file_tests::read_bytes(temp / "locked/IMG_0001.jpg"), "kept");
}

// A full disk: a small file system of its own, mounted in a private mount space of a child.
TEST_F(export_copies, full_disk_answers_disk_full_and_keeps_the_old_copy) {
  file_tests::write_bytes(source, std::string(512 * 1024, 'x'));
  const std::string mount_point = temp / "small";
  fs::create_directory(mount_point);
  const int answer = file_tests::run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=128k") != 0)
      return file_tests::child_cannot_prepare;
    fs::create_directory(mount_point + "/out");
    file_tests::write_bytes(mount_point + "/out/IMG_0001.jpg", "kept");
    const int result = static_cast<int>(copy_into(mount_point + "/out", source, "IMG_0001.jpg").as_int(-1));
    if (file_tests::read_bytes(mount_point + "/out/IMG_0001.jpg") != "kept") return 250;
    if (!leftovers(mount_point + "/out").empty()) return 251;
    return result;
  });
  if (answer == file_tests::child_cannot_prepare) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(answer, 112) << "250: old copy damaged, 251: temporary file left";
}

// A file larger than the process may write is "file too large", not "disk full".
TEST_F(export_copies, file_size_limit_answers_file_too_large) {
  file_tests::write_bytes(source, std::string(256 * 1024, 'x'));
  fs::create_directory(temp / "out");
  file_tests::write_bytes(temp / "out/IMG_0001.jpg", "kept");
  const int answer = file_tests::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return file_tests::child_cannot_prepare;
    return static_cast<int>(copy_into(temp / "out", source, "IMG_0001.jpg").as_int(-1));
  });
  EXPECT_EQ(answer, 223);
  EXPECT_EQ(file_tests::read_bytes(temp / "out/IMG_0001.jpg"), "kept");
  EXPECT_TRUE(leftovers(temp.path() / "out").empty());
}

// The method as the page calls it, with the whole entry record: a name is taken whole, a backslash
// in it included, so two files whose names end alike after one are two copies.
TEST_F(export_copies, method_copies_the_record_it_is_handed_under_its_whole_name) {
  const std::string other = temp / "other.jpg";
  file_tests::write_bytes(other, "other bytes");
  page.answers["get_backup_dir"] = temp / "out";
  for (const auto& [path, name] : {std::pair{source, std::string("a\\b.jpg")}, std::pair{other, std::string("c\\b.jpg")}}) {
    const engine::value args[] = {engine::value(engine::map_entries{
        {"key", 0}, {"file_path", path}, {"file_name", name}, {"cur_state", "待操作"}})};
    EXPECT_EQ(engine::invoke(main_window::copy_file_method(page), args), engine::value(0)) << name;
  }
  EXPECT_EQ(file_tests::read_bytes(temp / "out/a\\b.jpg"), "photo bytes");
  EXPECT_EQ(file_tests::read_bytes(temp / "out/c\\b.jpg"), "other bytes");
  EXPECT_FALSE(std::filesystem::exists(temp / "out/b.jpg"));
}

}  // namespace
