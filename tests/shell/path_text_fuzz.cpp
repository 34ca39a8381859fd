// Any bytes a file system hands us as a name: its page text must be text the bridge carries, and
// must give back exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "page_text_rule.h"
#include "platform/path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string text = platform::page_text_from_path(path);
  if (!shell_test::is_page_text(text) || platform::path_from_page_text(text) != path) std::abort();
  // Read as page text instead, the same bytes convert without fault to a path.
  (void)platform::path_from_page_text(path);
  return 0;
}
