// libFuzzer target for the capture-date locator. Rules checked on every input:
// - an answered entry lies wholly inside the input and is the 20-byte entry it claims to be;
// - the same input is answered the same way again;
// - writing any 19 bytes over the answered entry leaves the walk finding the very same entry,
//   since the value never overlaps the structure that led to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main/exif_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const exif_layout::memory_input in({data, size});
  const auto found = exif_layout::find_date_time_original(in);
  if (found != exif_layout::find_date_time_original(in)) std::abort();
  if (!found) return 0;
  if (found->count != exif_layout::date_text_length + 1 || found->offset > size || found->count > size - found->offset)
    std::abort();
  if (data[found->offset + exif_layout::date_text_length] != 0) std::abort();

  std::vector<unsigned char> written(data, data + size);
  std::memcpy(written.data() + found->offset, "2000:01:01 00:00:00", exif_layout::date_text_length);
  if (exif_layout::find_date_time_original(exif_layout::memory_input(written)) != found) std::abort();
  return 0;
}
