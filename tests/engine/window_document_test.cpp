// The window attributes read from a document's bytes, as a window shown before its page has
// told them takes them.
#include <gtest/gtest.h>

#include <string>

#include "engine/window_document.h"

namespace {

using engine::value;

// Each case reads one key from the map of window attributes. As the fuzz target checks, that map
// always holds all eight keys, so a value the bytes lack shows as null rather than as a missing
// key.
TEST(window_document, root_attributes_and_title_are_read_as_the_page_reports_them) {
  // One case: a label for failure messages, the document's bytes, the key to look up, and the text
  // or null it must hold.
  const struct {
    const char* what;
    std::string html;
    const char* key;
    value expected;
  } cases[] = {
      {"quoted", R"(<!DOCTYPE html><html window-width="1264" window-frame="extended"><head><title>t</title>)", "width", value("1264")},
      {"single quotes, upper case", "<!doctype html>\n<HTML WINDOW-MIN-WIDTH='757ppx'>", "minWidth", value("757ppx")},
      {"unquoted", "<html window-alignment=5 window-resizable=false>", "resizable", value("false")},
      {"over several lines", "<html lang=\"zh-CN\"\n      window-frame=\"extended\"\n      window-height=\"761\">", "height", value("761")},
      {"after a byte order mark and a comment", "\xEF\xBB\xBF<!-- x --><html window-width=\"355\">", "width", value("355")},
      {"not asked", "<html window-width=\"355\">", "frame", value(nullptr)},
      {"only on the body", "<html><body window-width=\"355\">", "width", value(nullptr)},
      {"title", "<html><head><meta charset=\"utf-8\"><title>朗拓时戳工坊</title></head>", "title", value("朗拓时戳工坊")},
      {"no title", "<html><head></head>", "title", value(nullptr)},
      {"no markup at all", "just text", "width", value(nullptr)},
      {"nothing", "", "height", value(nullptr)},
      {"cut in the middle of the tag", "<html window-width=\"48", "frame", value(nullptr)},
  };
  for (const auto& c : cases) {
    // Each case is read from its bytes alone, with no window or page behind it.
    const value read = engine::detail::window_attributes_of_document(c.html);
    const value* found = read.find(c.key);
    // A key absent from the map ends the whole test here, before the dereference below could touch
    // a null pointer.
    ASSERT_NE(found, nullptr) << c.what;
    // The found value's text is printed so a mismatch shows what was read, such as a text where
    // null was expected.
    EXPECT_EQ(*found, c.expected) << c.what << ": " << found->to_text();
  }
}

}  // namespace
