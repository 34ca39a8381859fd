// libFuzzer target for the capture-date locator. Rules checked on every input:
// - an answered entry lies wholly inside the input and is the 20-byte entry it claims to be;
// - the same input is answered the same way again;
// - writing any 19 bytes over the answered entry leaves the walk finding the very same entry,
//   since the value never overlaps the structure that led to it;
// - every image entry of a multi-picture index lies wholly inside the input and holds the fields
//   answered for it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main/exif_layout.h"

namespace {

void check_multi_picture(const exif_layout::memory_input& in, const std::uint8_t* data, std::size_t size) {
  const auto index = exif_layout::read_multi_picture(in);
  if (!index || !*index) return;
  const exif_layout::byte_order& order = (*index)->order;
  for (const auto& image : (*index)->images) {
    if (image.entry_at > size || 16 > size - image.entry_at) std::abort();
    const std::uint8_t* entry = data + image.entry_at;
    if (order.u32(entry) != image.flags || order.u32(entry + 4) != image.size || order.u32(entry + 8) != image.offset)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const exif_layout::memory_input in({data, size});
  check_multi_picture(in, data, size);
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
