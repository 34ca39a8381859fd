// The smallest complete JPEG the tests and benchmarks build their photos from.
#pragma once

#include <string>

namespace test_support {

// A 1x1 grey baseline JPEG without metadata: quantisation table, frame, one-code Huffman tables
// and a scan that codes its single block.
inline std::string minimal_jpeg() {
  std::string b = "\xFF\xD8";
  b += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  b += std::string("\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 13);
  b += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
  b += std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
  b += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  b += "\x3F\xFF\xD9";
  return b;
}

}  // namespace test_support
