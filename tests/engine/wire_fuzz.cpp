// Any text a page sends over the bridge. The quick reader either gives up or reads what the
// general reader reads; both writers write the same text; and what reads as a value is written
// back to wire text that reads as the same value (lone surrogate halves and tag-like keys
// included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/value.h"
#include "engine/wire_paths.h"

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
  namespace paths = engine::wire_paths;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const engine::value read = paths::read_generally(text);
  if (const auto quick = paths::read_quickly(text); quick && *quick != read) std::abort();
  // A string holding a half travels two levels deeper; the reader's depth limit is far above
  // what pages send.
  if (read.is_undefined() || depth_of(read) > 400) return 0;
  const std::string written = paths::write_quickly(read);
  if (written != paths::write_generally(read)) std::abort();
  if (engine::value::from_wire(written) != read) std::abort();
  return 0;
}
