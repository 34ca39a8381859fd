#include "main/photo_dates.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string_view>

#include "main/time_nodes.h"
#include "platform/reading_files.h"

namespace main_window {

namespace {

constexpr const char* capture_date_key = "Exif.Photo.DateTimeOriginal";

#if EXIV2_TEST_VERSION(0, 28, 0)
using exiv2_error = Exiv2::Error;
constexpr auto unknown_type_code = Exiv2::ErrorCode::kerFileContainsUnknownImageType;
constexpr auto open_failed_code = Exiv2::ErrorCode::kerDataSourceOpenFailed;
constexpr auto general_error_code = Exiv2::ErrorCode::kerGeneralError;
namespace video_type = Exiv2::ImageType;
#else
using exiv2_error = Exiv2::AnyError;
constexpr auto unknown_type_code = Exiv2::kerFileContainsUnknownImageType;
constexpr auto open_failed_code = Exiv2::kerDataSourceOpenFailed;
constexpr auto general_error_code = Exiv2::kerGeneralError;
// 0.27 declares its video types in headers that cannot be included on their own.
namespace video_type {
constexpr int riff = 20;
constexpr int mkv = 21;
constexpr int qtime = 22;
constexpr int asf = 24;
}  // namespace video_type
#endif

// Damaged files make Exiv2 warn on standard error; the program reports failures as values.
void silence_exiv2_log() {
  static const bool silenced = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
  }();
  (void)silenced;
}

// Types left out on purpose, should Exiv2 still find one of them behind a readable type's check.
bool is_left_out_type(const Exiv2::Image& image) {
  const auto type = image.imageType();
  if (type == Exiv2::ImageType::png) return true;
#ifdef EXV_ENABLE_BMFF
  if (type == Exiv2::ImageType::bmff) return true;
#endif
#ifdef EXV_ENABLE_VIDEO
  if (type == video_type::qtime || type == video_type::riff || type == video_type::mkv || type == video_type::asf)
    return true;
#endif
  return false;
}

// The types this program reads, in the order Exiv2 tries them. Exiv2 itself knows more (PNG,
// the ISO media formats, video), which are left out on purpose and fail as unknown types do; so do
// files whose type Exiv2 could only try to detect with readers left out.
bool is_readable_type(Exiv2::BasicIo& io) {
  namespace type = Exiv2::ImageType;
  static constexpr auto readable = std::to_array(
      {type::jpeg, type::exv, type::cr2, type::crw, type::mrw, type::tiff, type::webp, type::raf, type::orf,
       type::xmp, type::gif, type::psd, type::tga, type::bmp, type::jp2, type::rw2, type::pgf, type::eps});
  for (const auto candidate : readable)
    if (Exiv2::ImageFactory::checkType(candidate, io, false)) return true;
  return false;
}

// Only a regular file can hold a photo. Anything else is never opened: a named pipe would make the
// open wait for a writer, and a device could be read without end.
void refuse_other_than_regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Exiv2::Error(unknown_type_code, path);
}

// Opens a file as an image with its metadata read; throws Exiv2's error when it cannot.
auto open_image(const std::string& path) {
  silence_exiv2_log();
  refuse_other_than_regular_file(path);
  {
    Exiv2::FileIo io(path);
    if (io.open() != 0) throw Exiv2::Error(open_failed_code, path, Exiv2::strError());
    if (!is_readable_type(io)) throw Exiv2::Error(unknown_type_code, path);
  }
  auto image = Exiv2::ImageFactory::open(path);
  if (!image.get() || is_left_out_type(*image)) throw Exiv2::Error(unknown_type_code, path);
  image->readMetadata();
  return image;
}

// A photo with its metadata read from a mapping of the file made through our own open, so that
// reading it leaves the file's access time alone (Exiv2 would open the path itself). Throws
// Exiv2's error when it cannot be read.
class photo_for_reading {
 public:
  explicit photo_for_reading(const std::string& path) : bytes_(path) {
    silence_exiv2_log();
    if (!bytes_.is_open()) {
      errno = bytes_.open_error();
      throw Exiv2::Error(open_failed_code, path, Exiv2::strError());
    }
    if (!bytes_.is_regular_file()) throw Exiv2::Error(unknown_type_code, path);
    if (!bytes_.is_mapped()) throw Exiv2::Error(open_failed_code, path, Exiv2::strError());
    Exiv2::MemIo io(bytes_.data(), bytes_.size());
    if (!is_readable_type(io)) throw Exiv2::Error(unknown_type_code, path);
    image_ = Exiv2::ImageFactory::open(bytes_.data(), bytes_.size());
    if (!image_.get() || is_left_out_type(*image_)) throw Exiv2::Error(unknown_type_code, path);
    image_->readMetadata();
  }
  const Exiv2::Image& image() const { return *image_; }

 private:
  platform::mapped_file bytes_;  // outlives the image, which reads from it
  decltype(Exiv2::ImageFactory::open(std::string())) image_;
};

std::string code_text(const exiv2_error& error) { return std::to_string(static_cast<int>(error.code())); }
std::string general_error_text() { return std::to_string(static_cast<int>(general_error_code)); }

// The tag's text, or nothing when the tag is absent or holds no value.
std::optional<std::string> capture_date_of(const Exiv2::Image& image) {
  const Exiv2::ExifData& exif = image.exifData();
  const auto found = exif.findKey(Exiv2::ExifKey(capture_date_key));
  if (found == exif.end() || found->count() == 0) return std::nullopt;
  return found->toString();
}

// The text decoded as UTF-8 for script: a byte sequence that is no UTF-8 becomes U+FFFD.
std::string as_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (byte(i + k) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const unsigned char second = byte(i + 1);
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      const unsigned char second = byte(i + 1);
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return text;
}

}  // namespace

bool read_exif_date(const std::string& path, std::string& text) {
  try {
    const photo_for_reading photo(path);
    if (auto date = capture_date_of(photo.image())) text = std::move(*date);
    return true;
  } catch (const exiv2_error& error) {
    text = code_text(error);
  } catch (const std::exception&) {
    // Damaged data can also surface as a standard exception; the file has no readable metadata.
    text = general_error_text();
  }
  return false;
}

bool remove_exif_date(const std::string& path) {
  try {
    const auto image = open_image(path);
    Exiv2::ExifData exif = image->exifData();
    const auto found = exif.findKey(Exiv2::ExifKey(capture_date_key));
    if (found == exif.end()) return true;  // nothing to take away; the file stays as it is
    exif.erase(found);
    image->setExifData(exif);
    image->writeMetadata();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool write_exif_date(const std::string& path, const std::string& text) {
  try {
    const auto image = open_image(path);
    Exiv2::ExifData exif = image->exifData();
    exif[capture_date_key].setValue(text);
    image->setExifData(exif);
    image->writeMetadata();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

engine::value get_exif_time(const std::string& path) {
  engine::value answer = engine::value::make_array();
  try {
    const photo_for_reading photo(path);
    if (const auto date = capture_date_of(photo.image())) {
      answer.push(1);
      answer.push(as_utf8(*date));
    }
  } catch (const exiv2_error& error) {
    answer = engine::value(std::vector<engine::value>{0, code_text(error)});
  } catch (const std::exception&) {
    answer = engine::value(std::vector<engine::value>{0, general_error_text()});
  }
  return answer;
}

engine::value set_exif_time(const engine::value& entry, engine::page_caller& page) {
  const std::string path = engine::read_text(entry, "file_path");
  const engine::value* date = entry.find("exif_time_node");
  const std::string text = page.call_page_function("make_exif_timestring", {date ? *date : engine::value()}).to_text();
  // The empty text is the page's "no date": the photo had none when it was added, and a reset
  // takes it back there. Any other text must name a moment, or the photo's date would be spoiled
  // while success is reported.
  if (text.empty()) return engine::value(remove_exif_date(path) ? 0 : -2);
  if (!is_exif_date_text(text)) return engine::value(-2);
  return engine::value(write_exif_date(path, text) ? 0 : -2);
}

engine::method_entry get_exif_time_method() {
  return {"get_exif_time", {engine::arg_kind::utf16_text}, engine::result_kind::script_value,
          [](std::vector<engine::value> args) { return get_exif_time(args.at(0).get_string()); }};
}

engine::method_entry set_exif_time_method(engine::page_caller& page) {
  return {"set_exif_time", {engine::arg_kind::script_value}, engine::result_kind::script_value,
          [&page](std::vector<engine::value> args) { return set_exif_time(args.at(0), page); }};
}

}  // namespace main_window
