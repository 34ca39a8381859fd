#include "platform/code_pages.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// One iconv conversion descriptor, closed when it goes out of scope.
class converter {
 public:
  converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~converter() {
    if (valid()) iconv_close(cd_);
  }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input or fails: an invalid or incomplete sequence, or a character that the
  // target cannot hold, answers nullopt.
  std::optional<std::string> convert(std::string_view input) {
    if (!valid()) return std::nullopt;
    std::string out;
    std::vector<char> buffer(input.size() * 2 + 16);
    char* in_ptr = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    for (;;) {
      char* out_ptr = buffer.data();
      std::size_t out_left = buffer.size();
      // A null input pointer flushes the descriptor's shift state once all input is consumed.
      std::size_t rc = in_left > 0 ? iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left)
                                   : iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
      out.append(buffer.data(), static_cast<std::size_t>(out_ptr - buffer.data()));
      if (rc == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        return std::nullopt;  // EILSEQ or EINVAL: the input cannot be converted as a whole
      }
      // glibc counts characters converted in a non-reversible way; GBK has none we accept.
      if (rc != 0) return std::nullopt;
      if (in_left == 0 && in_ptr != nullptr) {
        in_ptr = nullptr;  // flush pass next
        continue;
      }
      return out;
    }
  }

 private:
  iconv_t cd_;
};

// Code page 936 as Windows has it (it maps 0x80 to the euro sign, plain GBK does too in glibc).
constexpr const char* kGbk = "CP936";

}  // namespace

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
  converter c("UTF-8", kGbk);
  return c.convert(gbk);
}

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
  converter c(kGbk, "UTF-8");
  return c.convert(utf8);
}

}  // namespace platform
