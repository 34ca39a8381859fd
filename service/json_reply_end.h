// Where a service reply ends while its bytes still arrive. The service answers with one JSON
// object and may keep the connection open afterwards, so the reader has to see the end of the
// object itself. One pass over the bytes, whatever size the pieces come in.
#pragma once

#include <cstddef>
#include <string_view>

namespace service {

class json_reply_end {
 public:
  enum class state {
    incomplete,  // more bytes are needed
    complete,    // the outermost object or array has closed
    not_json,    // the first byte that is not white space opens no object or array
  };

  // Takes the next bytes of the reply. Once the state is no longer `incomplete` it stays as it
  // is and further bytes are not looked at; `consumed()` then tells where the value ended.
  state feed(std::string_view bytes);

  state current() const { return state_; }
  // The bytes taken so far, up to and including the one that closed the value.
  std::size_t consumed() const { return consumed_; }

 private:
  state state_ = state::incomplete;
  std::size_t consumed_ = 0;
  std::size_t depth_ = 0;
  bool started_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace service
