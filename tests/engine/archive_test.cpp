/*
 * Checks engine::archive lookups, byte fidelity, entry order and MIME type choice, both against
 * the packed test pages and against small archives built in place. Lookups take names relative to
 * the archive root, with folders separated by slashes.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/archive.h"

const engine::archive& engine_test_pages();

namespace {

// Copies the bytes unchanged into a string so that entry contents can be compared with text
// literals.
std::string text_of(std::span<const unsigned char> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(packed_archive, finds_entries_by_relative_name_with_slashes) {
  const auto& pages = engine_test_pages();
  const auto helpers = pages.find("helpers.js");
  ASSERT_TRUE(helpers);
  EXPECT_EQ(text_of(*helpers), "var helpersLoaded = true;\n");
  EXPECT_TRUE(pages.find("dialogs/child.htm"));
  EXPECT_TRUE(pages.find("/dialogs/child.htm"));  // a leading slash names the same entry
  // A bare file name does not match an entry inside a folder, a folder alone is no entry, and the
  // empty name finds nothing.
  EXPECT_FALSE(pages.find("child.htm"));
  EXPECT_FALSE(pages.find("dialogs"));
  EXPECT_FALSE(pages.find(""));
}

TEST(packed_archive, keeps_binary_and_empty_files_exactly) {
  const auto& pages = engine_test_pages();
  const auto png = pages.find("dot.png");
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 8u);
  // Checking both the first and last bytes makes a change at either end of the binary content
  // show.
  EXPECT_EQ((*png)[0], 0x89);
  EXPECT_EQ((*png)[png->size() - 1], 0x82);
  const auto empty = pages.find("empty.js");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(packed_archive, lists_entries_in_name_order) {
  const auto& entries = engine_test_pages().entries();
  ASSERT_FALSE(entries.empty());
  // Strict less-than also rules out two entries with the same name.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);
}

TEST(archive, unsorted_entries_are_found) {
  static const unsigned char a[] = {'a'};
  static const unsigned char b[] = {'b'};
  // The entries are passed out of name order, so lookup cannot depend on the caller sorting them.
  const engine::archive docs({{"z/b.txt", b}, {"a.txt", a}});
  ASSERT_TRUE(docs.find("z/b.txt"));
  EXPECT_EQ(text_of(*docs.find("z/b.txt")), "b");
  EXPECT_EQ(text_of(*docs.find("a.txt")), "a");
  EXPECT_FALSE(engine::archive().find("a.txt"));
}

TEST(archive, mime_types_follow_the_extension_in_any_case) {
  // Extensions match in any letter case. A dot in a folder name is no extension, so "dir.d/file"
  // falls back like a name without one.
  const std::pair<const char*, const char*> cases[] = {
      {"main_ui.htm", "text/html"},      {"x.HTML", "text/html"},      {"user/main.js", "text/javascript"},
      {"a.css", "text/css"},             {"icon/ok.png", "image/png"}, {"i.svg", "image/svg+xml"},
      {"f.ico", "image/x-icon"},         {"p.JPG", "image/jpeg"},      {"g.gif", "image/gif"},
      {"d.json", "application/json"},    {"noext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(engine::mime_type_for(name), type) << name;
}

}  // namespace
