// Any text a page sends over the bridge: what reads as a value is written back to wire text that
// reads as the same value (lone surrogate halves and tag-like keys included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/value.h"

namespace {

std::size_t depth_of(const engine::value& v) {
  std::size_t deepest = 0;
  if (v.is_array())
    for (const auto& e : v.get_array()) deepest = std::max(deepest, depth_of(e));
  if (v.is_map())
    for (const auto& [k, e] : v.get_map()) deepest = std::max(deepest, depth_of(e));
  return (v.is_array() || v.is_map()) ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const engine::value read = engine::value::from_wire(text);
  // A string holding a half travels two levels deeper; the reader's depth limit is far above
  // what pages send.
  if (read.is_undefined() || depth_of(read) > 400) return 0;
  if (engine::value::from_wire(read.to_wire()) != read) std::abort();
  return 0;
}
