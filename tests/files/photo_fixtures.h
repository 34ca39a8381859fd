// Photo fixtures given their tags through Exiv2 itself.
#pragma once

#include <exiv2/exiv2.hpp>

#include <map>
#include <string>

namespace file_tests {

inline void add_exif(const std::string& path, const std::map<std::string, std::string>& tags) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  for (const auto& [key, text] : tags) exif[key].setValue(text);
  image->setExifData(exif);
  image->writeMetadata();
}

}  // namespace file_tests
