/*
 * Checks platform's GBK and UTF-8 conversions: Chinese text round-trips, empty and ASCII text pass
 * through unchanged, a long input is converted in full, and input that cannot be converted in
 * either direction gives an empty optional.
 */
#include "platform/code_pages.h"

#include <gtest/gtest.h>

using platform::gbk_to_utf8;
using platform::utf8_to_gbk;

TEST(code_pages, chinese_text_round_trips) {
  const std::string utf8 = "朗拓时戳工坊 v1.0 所有文件";
  const auto gbk = utf8_to_gbk(utf8);
  ASSERT_TRUE(gbk.has_value());
  // 朗 is 0xC0 0xCA in GBK: two bytes per Chinese character, ASCII unchanged.
  EXPECT_EQ(gbk->substr(0, 2), std::string("\xC0\xCA"));
  // The text has six Chinese characters, then " v1.0 " as six ASCII bytes, then four Chinese
  // characters: 12 + 6 + 8 = 26 bytes.
  EXPECT_EQ(gbk->size(), 6 * 2 + 6 + 4 * 2);
  EXPECT_EQ(gbk_to_utf8(*gbk), utf8);
}

TEST(code_pages, empty_and_ascii_pass_through) {
  EXPECT_EQ(gbk_to_utf8(""), std::string());
  EXPECT_EQ(utf8_to_gbk(""), std::string());
  EXPECT_EQ(gbk_to_utf8("profile.cfg"), std::string("profile.cfg"));
}

TEST(code_pages, long_text_is_converted_whole) {
  std::string utf8;
  for (int i = 0; i < 5000; ++i) utf8 += "时戳";
  const auto gbk = utf8_to_gbk(utf8);
  ASSERT_TRUE(gbk.has_value());
  // 5000 repeats of two characters at two GBK bytes each gives 20000 bytes.
  EXPECT_EQ(gbk->size(), 5000u * 4);
  EXPECT_EQ(gbk_to_utf8(*gbk), utf8);
}

TEST(code_pages, unconvertible_input_is_refused) {
  struct bad_case {
    const char* what;
    bool from_gbk;
    std::string input;
  };
  const bad_case cases[] = {
      {"GBK lead byte cut off at the end", true, std::string("ab\xC0")},
      {"GBK lead byte with invalid trail", true, std::string("\xC0\x20")},
      {"UTF-8 invalid byte", false, std::string("a\xFF")},
      {"UTF-8 cut sequence", false, std::string("\xE6\x9C")},
      {"character outside GBK", false, std::string("\xF0\x9F\x98\x80")},  // an emoji
  };
  for (const auto& c : cases) {
    const auto out = c.from_gbk ? gbk_to_utf8(c.input) : utf8_to_gbk(c.input);
    EXPECT_FALSE(out.has_value()) << c.what;
  }
}
