// Any bytes as a document whose window attributes are read before its page can tell them: the
// answer is always the map of the eight attributes, each text found in the bytes or null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/window_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const engine::value read = engine::detail::window_attributes_of_document(html);
  if (!read.is_map() || read.get_map().size() != 8) std::abort();
  for (const auto& [key, v] : read.get_map())
    if (!v.is_null() && !v.is_string()) std::abort();
  return 0;
}
