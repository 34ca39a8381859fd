/*
 * Checks the masked developer switch: mask_switch_text makes a two-word stored form,
 * matches_developer_switch tests an argument against it, and parse_masked_switch reads the form
 * back from two space-separated 16-digit hex words, as the snprintf format writes them.
 */
#include "main/developer_switch.h"

#include <gtest/gtest.h>

using namespace main_window;

TEST(developer_switch, matches_only_the_exact_text) {
  const masked_switch stored = mask_switch_text("--ltq-dev");
  struct arg_case {
    const char* argument;
    bool matches;
  };
  const arg_case cases[] = {
      {"--ltq-dev", true}, {"--LTQ-DEV", false}, {"--ltq-de", false},
      {"--ltq-dev2", false}, {"", false},        {" --ltq-dev", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_developer_switch(c.argument, stored), c.matches) << c.argument;
}

TEST(developer_switch, stored_form_hides_the_text_and_parses) {
  const masked_switch stored = mask_switch_text("--ltq-dev");
  char text[40];
  std::snprintf(text, sizeof text, "%016llx %016llx", static_cast<unsigned long long>(stored[0]),
                static_cast<unsigned long long>(stored[1]));
  EXPECT_EQ(std::string(text).find("ltq"), std::string::npos);
  EXPECT_EQ(parse_masked_switch(text), stored);
  // Text that is not hex, or that holds one word or three instead of two, is expected to parse to
  // an empty result.
  EXPECT_FALSE(parse_masked_switch("not hex"));
  EXPECT_FALSE(parse_masked_switch("12"));
  EXPECT_FALSE(parse_masked_switch("1 2 3"));
}

TEST(developer_switch, an_empty_switch_never_matches) {
  EXPECT_FALSE(matches_developer_switch("", mask_switch_text("")));
}
