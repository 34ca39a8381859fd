/*
 * Follows the nesting depth of the reply's first JSON object or array, byte by byte across any
 * number of feed calls, so the reader can stop at its closing bracket. The members keep the
 * position in a string and the depth from one call to the next.
 */
#include "service/json_reply_end.h"

namespace service {

namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

json_reply_end::state json_reply_end::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (state_ != state::incomplete) break;
    // The count goes up before any check, so consumed_ includes leading white space and the byte
    // that closes the value.
    ++consumed_;
    if (!started_) {
      if (is_json_white_space(c)) continue;
      if (c != '{' && c != '[') {
        state_ = state::not_json;
        break;
      }
      started_ = true;
      depth_ = 1;
      continue;
    }
    if (in_string_) {
      // Brackets inside a string text are no structure; an escaped quote does not end it.
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        // Example: "{[]}" goes to depth 1, 2, 1 and then 0 on the fourth byte, so the state
        // becomes complete with consumed_ at 4.
        if (--depth_ == 0) state_ = state::complete;
        break;
      default:
        break;
    }
  }
  return state_;
}

}  // namespace service
