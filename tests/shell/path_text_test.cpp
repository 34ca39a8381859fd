#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "page_text_rule.h"

using platform::page_text_from_path;
using platform::path_from_page_text;

TEST(path_text, names_from_other_systems_become_escapes_and_come_back) {
  struct name_case {
    const char* what;
    std::string path;
    std::string page_text;
  };
  const name_case cases[] = {
      {"ASCII", "/photos/a b.jpg", "/photos/a b.jpg"},
      {"valid UTF-8 stays", "/照片/café.jpg", "/照片/café.jpg"},
      {"four-byte UTF-8 stays", "/\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "/\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"Latin-1", "caf\xE9.txt", "caf\xED\xB3\xA9.txt"},
      // GBK "照片": the second character happens to be valid UTF-8 (U+01AC) and stays.
      {"GBK", "\xD5\xD5\xC6\xAC.jpg", "\xED\xB3\x95\xED\xB3\x95\xC6\xAC.jpg"},
      {"cut UTF-8", "a\xE5\x9B", "a\xED\xB3\xA5\xED\xB2\x9B"},
      {"lone continuation", "\x80x\xBF", "\xED\xB2\x80x\xED\xB2\xBF"},
      {"overlong", "\xC0\xAF", "\xED\xB3\x80\xED\xB2\xAF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xED\xB3\xB4\xED\xB2\x90\xED\xB2\x80\xED\xB2\x80"},
      {"bytes that look like U+DC80", "\xED\xB2\x80", "\xED\xB3\xAD\xED\xB2\xB2\xED\xB2\x80"},
      {"bytes that look like a high half", "\xED\xA0\x80", "\xED\xB3\xAD\xED\xB2\xA0\xED\xB2\x80"},
      {"escape bytes FF", "\xFF", "\xED\xB3\xBF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page_text_from_path(c.path), c.page_text);
    EXPECT_EQ(path_from_page_text(c.page_text), c.path);
  }
}

// Every sequence of up to three bytes, and many longer random ones, come back byte for byte, and
// their page text is always text the bridge can carry.
TEST(path_text, every_byte_sequence_round_trips) {
  std::string path;
  for (int length = 1; length <= 3; ++length) {
    const std::uint32_t count = 1u << (8 * length);
    path.resize(length);
    for (std::uint32_t n = 0; n < count; ++n) {
      for (int k = 0; k < length; ++k) path[k] = static_cast<char>(n >> (8 * k));
      const std::string text = page_text_from_path(path);
      if (path_from_page_text(text) != path || !shell_test::is_page_text(text)) {
        ADD_FAILURE() << "sequence " << std::hex << n << " of " << length << " bytes";
        return;
      }
    }
  }
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(0, 255), high(0x80, 0xFF), size(4, 24);
  for (int round = 0; round < 200000; ++round) {
    path.resize(size(random));
    // Mostly bytes above 0x7F, where the decoding decisions are.
    for (char& c : path) c = static_cast<char>(round % 3 == 0 ? byte(random) : high(random));
    const std::string text = page_text_from_path(path);
    ASSERT_EQ(path_from_page_text(text), path) << "round " << round;
    ASSERT_TRUE(shell_test::is_page_text(text)) << "round " << round;
  }
}

TEST(path_text, page_text_without_escapes_is_its_own_path) {
  // Other surrogate halves have no byte to stand for: they become U+FFFD.
  EXPECT_EQ(path_from_page_text("a\xED\xA0\xBD" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_from_page_text("\xED\xB0\x80"), "\xEF\xBF\xBD");
  EXPECT_EQ(path_from_page_text("\xED\xB4\x80"), "\xEF\xBF\xBD");
  for (const char* text : {"/tmp/中文 名.jpg", "\xEF\xBF\xBD", "\xEE\x80\x80", "x\xED\x9F\xBFy"})
    EXPECT_EQ(path_from_page_text(text), text) << text;
}
