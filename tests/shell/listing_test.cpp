/*
 * Checks the recursive file listing and the page method built on it. `expected_walk` rebuilds the
 * listing from `std::filesystem` as the reference order, and each test builds a small tree in a
 * fresh `temp_folder`. It then compares `platform::list_files_beneath`, a `platform::folder_walk`
 * read in pieces, or the `get_files_from_folder` method answer against that reference or against a
 * fixed set. Trees cover nested and empty folders, non-ASCII names, symbolic links with cycles,
 * and folders without read or search permission.
 */
#include "platform/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "engine/passport.h"
#include "main/folder_methods.h"
#include "test_folders.h"

using shell_test::temp_folder;
namespace fs = std::filesystem;

namespace {

// The listing the walk must give: the file system's own order, a sub-folder's files at its place.
void expected_walk(const std::string& folder, std::vector<std::string>& out) {
  // Entries are visited in the iterator's own order and a sub-folder is expanded where it occurs,
  // so the reference is depth-first with no sorting. Paths are joined with a single "/" so each
  // string has the same form as the listed ones compared exactly.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string path = folder + "/" + entry.path().filename().string();
    if (entry.is_directory())
      expected_walk(path, out);
    else
      out.push_back(path);
  }
}

// Flattens the paths into newline-terminated text, so the listing can come back as one string
// through `as_unprivileged_user`; the caller splits it again with `getline`.
std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += p + "\n";
  return out;
}

// Each test gets its own `temp_folder`, so trees never leak between tests.
class listing : public ::testing::Test {
 protected:
  temp_folder tmp;
};

}  // namespace

TEST_F(listing, nested_tree_is_listed_depth_first_in_enumeration_order) {
  // Eight files at three depths, including a name outside ASCII; the two empty folder chains add
  // nothing, which is why exactly 8 entries are expected.
  for (const char* f : {"a.jpg", "b.jpg", "2023/c.jpg", "2023/d.png", "2023/inner/e.jpg", "2024/f.jpg", "z.txt",
                        "时戳/照片 1.jpg"})
    tmp.file(f);
  tmp.folder("2023/empty");
  tmp.folder("nothing/here");

  // Compared unsorted: the order itself is under test, not only the set.
  const auto listed = platform::list_files_beneath(tmp.str());
  std::vector<std::string> expected;
  expected_walk(tmp.str(), expected);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.size(), 8u);
  // Folders never appear themselves.
  for (const auto& p : listed) EXPECT_FALSE(fs::is_directory(p)) << p;
}

// With "tmp/" as the top, each result must read "tmp/a.jpg" and never "tmp//a.jpg"; sorting is
// used because only the text form is checked here.
TEST_F(listing, trailing_separator_is_not_doubled) {
  tmp.file("a.jpg");
  tmp.file("sub/b.jpg");
  auto listed = platform::list_files_beneath(tmp.str() + "/");
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{tmp.str() + "/a.jpg", tmp.str() + "/sub/b.jpg"}));
}

TEST_F(listing, nothing_to_list_gives_nothing) {
  tmp.folder("empty/deeper");
  const auto file = tmp.file("plain.txt");
  // Four inputs that hold no files: a folder with only empty sub-folders, a missing path, a plain
  // file and an empty string. Each must give an empty list rather than an error.
  for (const std::string& path : {tmp.str() + "/empty", tmp.str() + "/missing", file.string(), std::string()})
    EXPECT_TRUE(platform::list_files_beneath(path).empty()) << path;
}

TEST_F(listing, links_are_followed_but_never_round_a_cycle) {
  tmp.file("photos/a.jpg");
  tmp.file("photos/sub/b.jpg");
  tmp.file("elsewhere/c.jpg");
  // `back_to_top` and `self` lead back into the tree and would loop forever if followed blindly.
  // `to_elsewhere` leads outside it, `link_to_a` is a file link, and `dangling` points at nothing.
  fs::create_directory_symlink(tmp.path() / "photos", tmp.path() / "photos/sub/back_to_top");
  fs::create_directory_symlink(tmp.path() / "photos/sub", tmp.path() / "photos/sub/self");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "photos/to_elsewhere");
  fs::create_symlink(tmp.path() / "photos/a.jpg", tmp.path() / "photos/link_to_a.jpg");
  fs::create_symlink(tmp.path() / "gone", tmp.path() / "photos/dangling");

  const std::string top = tmp.str() + "/photos";
  auto listed = platform::list_files_beneath(top);
  std::sort(listed.begin(), listed.end());
  // Five results: files reached through `to_elsewhere` are listed under the link's name, and both
  // file links appear under their own names, the dangling one included. Nothing is repeated
  // through the two cycling links.
  EXPECT_EQ(listed, (std::vector<std::string>{top + "/a.jpg", top + "/dangling", top + "/link_to_a.jpg",
                                              top + "/sub/b.jpg", top + "/to_elsewhere/c.jpg"}));
}

TEST_F(listing, unreadable_sub_folder_contributes_nothing_and_siblings_stay) {
  tmp.file("top/a.jpg");
  tmp.file("top/open/b.jpg");
  tmp.file("top/locked/secret.jpg");
  tmp.file("top/unsearchable/hidden.jpg");
  tmp.file("top/z/c.jpg");
  // With all permission bits removed, `locked` cannot even be read.
  fs::permissions(tmp.path() / "top/locked", fs::perms::none);
  // Readable but not searchable: the names can be read, the entries cannot be examined.
  fs::permissions(tmp.path() / "top/unsearchable", fs::perms::owner_read | fs::perms::group_read |
                                                       fs::perms::others_read);

  const std::string top = tmp.str() + "/top";
  // Permission bits bind only a non-privileged process, so the walk runs under
  // `as_unprivileged_user`; its optional answer must be present for the check to mean anything.
  const auto out = shell_test::as_unprivileged_user([&] { return joined(platform::list_files_beneath(top)); });
  ASSERT_TRUE(out.has_value());
  std::set<std::string> listed;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  // Only the readable branches appear; `secret.jpg` and `hidden.jpg` are absent while `a.jpg`,
  // `open/b.jpg` and `z/c.jpg` on either side stay.
  EXPECT_EQ(listed, (std::set<std::string>{top + "/a.jpg", top + "/open/b.jpg", top + "/z/c.jpg"}));
}

TEST_F(listing, method_answers_undefined_for_nothing_and_an_array_otherwise) {
  // The method answers undefined when there is nothing to list (an empty or missing folder), and
  // an array of path values otherwise.
  const auto method = main_window::get_files_from_folder_method();
  tmp.folder("empty");
  EXPECT_TRUE(engine::invoke(method, std::vector<engine::value>{engine::value(tmp.str() + "/empty")}).is_undefined());
  EXPECT_TRUE(engine::invoke(method, std::vector<engine::value>{engine::value(tmp.str() + "/missing")}).is_undefined());

  tmp.file("full/one.jpg");
  const auto answer = engine::invoke(method, std::vector<engine::value>{engine::value(tmp.str() + "/full")});
  ASSERT_TRUE(answer.is_array());
  EXPECT_EQ(answer.get_array(), std::vector<engine::value>{engine::value(tmp.str() + "/full/one.jpg")});
}

// A page that adds a large tree takes its listing in pieces: put together, they are the whole
// listing in its order, whatever the size of a piece, and a piece may end anywhere in the tree
// (inside a sub-folder, at a sub-folder's last file, before an empty sub-folder).
TEST_F(listing, walk_in_pieces_gives_the_whole_listing_in_order) {
  // Nine files; `2023` nests two levels deep and sits beside an empty folder, so piece boundaries
  // fall in varied places.
  for (const char* f : {"a.jpg", "2023/c.jpg", "2023/d.png", "2023/inner/e.jpg", "2023/inner/deeper/f.jpg", "g.txt",
                        "2024/h.jpg", "2024/i.jpg", "2024/j.jpg"})
    tmp.file(f);
  tmp.folder("2023/empty");
  tmp.folder("nothing/here");
  const auto whole = platform::list_files_beneath(tmp.str());
  ASSERT_EQ(whole.size(), 9u);
  // Sizes 1, 2 and 3 end pieces inside sub-folders. Size 8 leaves one file for a last call, size 9
  // is exactly the whole and size 100 exceeds it.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{9},
                                  std::size_t{100}}) {
    platform::folder_walk walk(tmp.str());
    std::vector<std::string> listed;
    int calls = 0;
    bool more = true;
    // The call limit stops the loop if `next` kept answering true. With 9 files and pieces of 1,
    // about ten calls are needed.
    while (more && calls < 100) {
      const std::size_t before = listed.size();
      // `next` appends at most `piece` paths to `listed` and answers whether more may follow;
      // `before` lets the check count only what this call added.
      more = walk.next(piece, listed);
      EXPECT_LE(listed.size() - before, piece) << "piece of " << piece;
      ++calls;
    }
    EXPECT_EQ(listed, whole) << "pieces of " << piece;
    std::vector<std::string> after_the_end;
    // A finished walk keeps answering false and appends nothing.
    EXPECT_FALSE(walk.next(piece, after_the_end));
    EXPECT_TRUE(after_the_end.empty());
  }
}

// get_files_from_folder's answer read in pieces: put together they are its whole answer, two
// answers read at once do not disturb each other, and where the method answers undefined no
// piece comes.
TEST_F(listing, method_answers_in_pieces_what_it_answers_whole) {
  const auto method = main_window::get_files_from_folder_method();
  const auto args = [](const std::string& folder) { return std::vector<engine::value>{engine::value(folder)}; };
  // 5000 files, 1000 each in folders "0" to "4", plus an empty `big/5`, so the answer cannot come
  // in one piece.
  for (int i = 0; i < 5000; ++i) tmp.file("big/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".txt");
  tmp.folder("big/5/empty");
  tmp.file("small/one.jpg");

  // Each call of the returned reader yields the next piece as an array, or undefined once the
  // answer is exhausted.
  auto big = engine::begin_pieces(method, args(tmp.str() + "/big"));
  const engine::value first = big();
  ASSERT_TRUE(first.is_array());
  EXPECT_LT(first.get_array().size(), 5000u);
  // Another answer read in the middle of the first.
  auto small = engine::begin_pieces(method, args(tmp.str() + "/small"));
  EXPECT_EQ(small(), engine::value(std::vector<engine::value>{tmp.str() + "/small/one.jpg"}));
  EXPECT_TRUE(small().is_undefined());

  std::vector<engine::value> together = first.get_array();
  int pieces = 1;
  // `pieces` starts at 1 for `first` and counts every further array piece; no piece may be empty.
  for (engine::value piece = big(); piece.is_array(); piece = big(), ++pieces) {
    EXPECT_FALSE(piece.get_array().empty());
    together.insert(together.end(), piece.get_array().begin(), piece.get_array().end());
  }
  EXPECT_GT(pieces, 1);
  // The pieces joined in order must equal the answer from a single `invoke`.
  EXPECT_EQ(engine::value(together), engine::invoke(method, args(tmp.str() + "/big")));
  EXPECT_TRUE(big().is_undefined());
  tmp.folder("empty");
  for (const char* nothing : {"/missing", "/small/one.jpg", "/empty", ""}) {
    // For the "" case, `nothing[0]` is the terminating zero, so the folder is an empty string
    // rather than the temp folder itself.
    const std::string folder = nothing[0] ? tmp.str() + nothing : std::string();
    EXPECT_TRUE(engine::invoke(method, args(folder)).is_undefined()) << nothing;
    EXPECT_TRUE(engine::begin_pieces(method, args(folder))().is_undefined()) << nothing;
  }
}
