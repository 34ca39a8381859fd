// Fuzz target of the reader's end-of-reply test (libFuzzer). Rules checked on every input:
// - the answer does not depend on how the bytes are cut into pieces;
// - a whole JSON object or array (white space around it allowed) is complete exactly at its
//   closing bracket, never earlier (texts with a zero byte aside: the JSON library reads a zero
//   byte as the end of its input, and the reader cuts a reply there anyway);
// - text whose first byte after white space opens no object or array is never waited on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "service/json_reply_end.h"

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using state = service::json_reply_end::state;

  service::json_reply_end whole;
  whole.feed(text);
  service::json_reply_end bytewise;
  for (std::size_t i = 0; i < text.size(); ++i) bytewise.feed(text.substr(i, 1));
  require(whole.current() == bytewise.current() && whole.consumed() == bytewise.consumed());

  std::size_t first = 0;
  while (first < text.size() && is_white(text[first])) ++first;
  if (first < text.size() && text[first] != '{' && text[first] != '[') require(whole.current() == state::not_json);

  std::size_t last = text.size();
  while (last > 0 && is_white(text[last - 1])) --last;
  if (first < text.size() && (text[first] == '{' || text[first] == '[') &&
      text.find('\0') == std::string_view::npos && nlohmann::json::accept(text)) {
    require(whole.current() == state::complete);
    require(whole.consumed() == last);
  }
  return 0;
}
