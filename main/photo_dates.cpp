#include "main/photo_dates.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "main/exif_edit.h"
#include "main/exif_layout.h"
#include "main/page_paths.h"
#include "main/time_nodes.h"
#include "platform/file_replacement.h"
#include "platform/file_times.h"
#include "platform/open_file.h"
#include "platform/reading_files.h"
#include "platform/volume_flushes.h"

namespace main_window {

namespace {

constexpr const char* capture_date_key = "Exif.Photo.DateTimeOriginal";
constexpr const char* exif_pointer_key = "Exif.Image.ExifTag";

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

// What Exiv2 skipped or could not decode while reading or writing a photo. Exiv2 says so only
// through its process-wide log handler, so the handler counts into the listener of the calling
// thread; with none listening the messages are dropped.
class exiv2_complaints {
 public:
  exiv2_complaints() : outer_(listening) { listening = this; }
  ~exiv2_complaints() { listening = outer_; }
  exiv2_complaints(const exiv2_complaints&) = delete;
  exiv2_complaints& operator=(const exiv2_complaints&) = delete;

  bool any() const { return count_ > 0; }
  static void note(int, const char*) {
    if (listening) ++listening->count_;
  }

 private:
  static thread_local exiv2_complaints* listening;
  exiv2_complaints* outer_;
  int count_ = 0;
};
thread_local exiv2_complaints* exiv2_complaints::listening = nullptr;

// Damaged files make Exiv2 warn on standard error; the program reports failures as values.
void silence_exiv2_log() {
  static const bool silenced = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(&exiv2_complaints::note);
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

// Opens a photo whose bytes are in memory as an image with its metadata read; nothing for bytes of
// no type this program reads, Exiv2's error for a photo it cannot read.
auto image_of_readable_type(const unsigned char* data, std::size_t size) {
  silence_exiv2_log();
  decltype(Exiv2::ImageFactory::open(data, size)) none;
  {
    Exiv2::MemIo io(data, size);
    if (!is_readable_type(io)) return none;
  }
  auto image = Exiv2::ImageFactory::open(data, size);
  if (!image.get() || is_left_out_type(*image)) return none;
  image->readMetadata();
  return image;
}

// The same, with Exiv2's error, naming `path`, for bytes of no type this program reads.
auto open_image_in_memory(const unsigned char* data, std::size_t size, const std::string& path) {
  auto image = image_of_readable_type(data, size);
  if (!image.get()) throw Exiv2::Error(unknown_type_code, path);
  return image;
}

// The first byte of every type this program reads, as Exiv2 checks them: JPEG and EXV (0xFF),
// TIFF and the raw formats built on it, CRW, ORF and RW2 ("II", "MM"), MRW and JPEG 2000 (0x00),
// WebP ("RIFF"), RAF ("FUJIFILM"), XMP ("<", or a UTF-8 byte order mark), GIF, PSD ("8BPS"), BMP,
// PGF, EPS ("%!PS", or 0xC5 for DOS EPS). A TGA image has none: it may be known by its footer.
bool may_start_a_readable_type(unsigned char first) {
  static constexpr std::string_view first_bytes("\xFF" "IM" "\0" "RF<\xEF" "G8BP%\xC5", 14);
  return first_bytes.find(static_cast<char>(first)) != std::string_view::npos;
}

// Whether the file ends with the footer of TGA 2.0.
bool has_tga_footer(const platform::file_content& content) {
  static constexpr std::string_view tga_signature = "TRUEVISION-XFILE";
  unsigned char footer[26];
  if (content.head_is_whole()) {
    if (content.head_size() < sizeof footer) return false;
    std::memcpy(footer, content.head() + content.head_size() - sizeof footer, sizeof footer);
  } else if (!content.read_tail(footer, sizeof footer)) {
    return false;
  }
  return std::string_view(reinterpret_cast<const char*>(footer) + 8, tga_signature.size()) == tga_signature;
}

// Whether a file may be of a type this program reads, from its first bytes (and a TGA image's
// footer): most files of a folder are told so without asking Exiv2 to try each of its types. A
// file whose head is all of it is then checked by Exiv2 whole; a larger one by Exiv2's checks of
// the first bytes, which look no further, but for a TGA image's footer.
bool may_be_readable_type(const platform::file_content& content) {
  if (content.head_size() == 0) return false;
  if (!may_start_a_readable_type(content.head()[0]) && !has_tga_footer(content)) return false;
  if (content.head_is_whole()) return true;
  Exiv2::MemIo head(content.head(), static_cast<long>(content.head_size()));
  return is_readable_type(head) || has_tga_footer(content);
}

// The tag's text, or nothing when the tag is absent or holds no value.
std::optional<std::string> capture_date_of(const Exiv2::Image& image) {
  const Exiv2::ExifData& exif = image.exifData();
  const auto found = exif.findKey(Exiv2::ExifKey(capture_date_key));
  if (found == exif.end() || found->count() == 0) return std::nullopt;
  return found->toString();
}

// What a reader of a photo needs: all its metadata, or only its capture date. A JPEG whose first
// bytes answer for the date (exif_layout::read_date_from_jpeg_head) is then read no further.
enum class reading { all_metadata, capture_date };

// A photo with its metadata read from the file's content read through our own open, so that
// reading it leaves the file's access time alone (Exiv2 would open the path itself). Throws
// Exiv2's error when it cannot be read. A file of no type this program reads is told by
// is_photo() without an exception (in a folder of documents that is most files, and throwing
// costs more than reading their times), after a look at its first bytes only; image() throws
// for it.
class photo_for_reading {
 public:
  explicit photo_for_reading(const std::string& path, reading wanted = reading::all_metadata)
      : path_(path), owned_(std::make_unique<platform::file_content>(path)), content_(*owned_) {
    read(wanted);
  }
  // From a file the caller has opened (and may have read the times of).
  photo_for_reading(platform::file_content& content, const std::string& path, reading wanted = reading::all_metadata)
      : path_(path), content_(content) {
    read(wanted);
  }
  bool is_photo() const { return image_.get() != nullptr || date_from_head_.has_value(); }
  std::optional<std::string> capture_date() const {
    return date_from_head_ ? *date_from_head_ : capture_date_of(image());
  }
  std::span<const unsigned char> bytes() const { return {content_.data(), content_.size()}; }
  const Exiv2::Image& image() const {
    if (!image_.get()) throw Exiv2::Error(unknown_type_code, path_);
    return *image_;
  }

 private:
  void read(reading wanted) {
    silence_exiv2_log();
    if (!content_.is_open()) {
      errno = content_.open_error();
      throw Exiv2::Error(open_failed_code, path_, Exiv2::strError());
    }
    if (!content_.is_regular_file()) throw Exiv2::Error(unknown_type_code, path_);
    if (!content_.read_head()) throw Exiv2::Error(open_failed_code, path_, Exiv2::strError());
    if (!may_be_readable_type(content_)) return;
    if (wanted == reading::capture_date) {
      date_from_head_ = exif_layout::read_date_from_jpeg_head(
          exif_layout::memory_input(std::span(content_.head(), content_.head_size())));
      if (date_from_head_) return;
    }
    if (!content_.load_whole()) throw Exiv2::Error(open_failed_code, path_, Exiv2::strError());
    image_ = image_of_readable_type(content_.data(), content_.size());
  }

  std::string path_;
  std::unique_ptr<platform::file_content> owned_;
  platform::file_content& content_;  // outlives the image, which reads from it
  decltype(Exiv2::ImageFactory::open(std::string())) image_;
  std::optional<std::optional<std::string>> date_from_head_;
};

std::string code_text(const exiv2_error& error) { return std::to_string(static_cast<int>(error.code())); }
std::string general_error_text() { return std::to_string(static_cast<int>(general_error_code)); }

// The texts EXIF gives a date nobody knows: zeros, or blanks in the date's shape. A photo may be
// loaded with one, so a reset must be able to write it back.
bool is_unknown_date_text(std::string_view text) {
  return text == "0000:00:00 00:00:00" || text == "    :  :     :  :  ";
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


// What a photo's metadata holds apart from its date: the key of every entry of each block and
// the text of every EXIF entry. An edit of our own, which moves nothing, must keep all of it. A
// rewrite by Exiv2 lays the photo out anew: it must keep all but the positions it chose afresh.
struct metadata_apart_from_date {
  std::multiset<std::pair<std::string, std::string>> exif;
  std::multiset<std::string> xmp;
  std::multiset<std::string> iptc;
  // The images of a multi-picture photo but the first, as its index finds them (see
  // further_images_of); none when the photo has an index that cannot be read.
  std::optional<std::string> further_images;
  bool operator==(const metadata_apart_from_date&) const = default;
};

enum class compared { every_value, all_but_positions };

// Entries whose values are places in the file (directories, strips, thumbnail, maker note).
bool holds_a_position(const std::string& key) {
  for (const std::string_view end : {"Offset", "Offsets", "Tag", "JPEGInterchangeFormat", "SubIFDs"})
    if (key.ends_with(end)) return true;
  return false;
}

// An entry's type and value bytes in one byte order: what its value is, without the cost of
// turning every number into text.
std::string value_bytes_of(const Exiv2::Exifdatum& datum) {
  std::string bytes(2 + datum.size(), '\0');
  const auto type = static_cast<std::uint16_t>(datum.typeId());
  bytes[0] = static_cast<char>(type >> 8);
  bytes[1] = static_cast<char>(type);
  bytes.resize(2 + datum.copy(reinterpret_cast<Exiv2::byte*>(bytes.data() + 2), Exiv2::bigEndian));
  return bytes;
}

// What a write, which changes only the head of a multi-picture photo's first image, must keep of
// its further images: the flags, size and bytes of each image the index lists but the first, and
// how far from the end of the file the first one ends. Empty for a photo without an index; none
// for one whose index cannot be read.
std::optional<std::string> further_images_of(std::span<const unsigned char> bytes) {
  const auto index = exif_layout::read_multi_picture(exif_layout::memory_input(bytes));
  if (!index) return std::nullopt;
  std::string held;
  if (!*index) return held;
  for (const auto& image : (*index)->images) {
    held += std::to_string(image.flags) + ' ';
    const std::uint64_t start = image.start((*index)->header);
    if (image.offset == 0)
      held += "first, ending " + std::to_string(static_cast<std::int64_t>(bytes.size()) - image.size) + " from the end";
    else if (start > bytes.size() || image.size > bytes.size() - start)
      held += std::to_string(image.size) + " outside the file";
    else
      held += std::to_string(image.size) + ' ' + std::string(reinterpret_cast<const char*>(bytes.data() + start), image.size);
    held += '\n';
  }
  return held;
}

metadata_apart_from_date metadata_of(const Exiv2::Image& image, std::span<const unsigned char> bytes, compared what) {
  metadata_apart_from_date held;
  held.further_images = further_images_of(bytes);
  for (const auto& datum : image.exifData()) {
    // The Exif directory's pointer comes and goes with the directory, which the date may be the
    // first or last entry of; the entries of the directory are compared themselves.
    if (datum.key() == capture_date_key || datum.key() == exif_pointer_key) continue;
    const bool position = what == compared::all_but_positions && holds_a_position(datum.key());
    held.exif.emplace(datum.key(), position ? std::string() : value_bytes_of(datum));
  }
  for (const auto& datum : image.xmpData()) held.xmp.insert(datum.key());
  for (const auto& datum : image.iptcData()) held.iptc.insert(datum.key());
  return held;
}

// A new Exif segment brings the entries EXIF requires beside the date: what the photo must then
// hold is what it held and what Exiv2 reads of the new segment on its own.
void add_entries_of_new_segment(metadata_apart_from_date& held, const std::string& segment) {
  constexpr std::size_t tiff_start = 4 + 6;  // the marker, the length and "Exif\0\0"
  if (segment.size() <= tiff_start) return;
  Exiv2::ExifData entries;
  Exiv2::ExifParser::decode(entries, reinterpret_cast<const Exiv2::byte*>(segment.data() + tiff_start),
                            static_cast<std::uint32_t>(segment.size() - tiff_start));
  for (const auto& datum : entries)
    if (datum.key() != capture_date_key && datum.key() != exif_pointer_key) held.exif.emplace(datum.key(), value_bytes_of(datum));
}

// Whether our own walk of the photo's structure reads `date` (none: no date entry) from `bytes`.
// Kinds of photo the walk does not know are left to Exiv2's reading alone.
bool our_walk_reads(std::span<const unsigned char> bytes, const std::optional<std::string>& date) {
  const exif_layout::memory_input in(bytes);
  if (!exif_layout::is_jpeg_or_tiff(in)) return true;
  const auto read = exif_layout::read_date(in);
  return read && *read == date;
}

// A photo as it is after an edit of our own: Exiv2 and our walk both read `date` from it (none:
// no date), and Exiv2 every value of `kept` apart from the date.
bool reads_back_as(const std::string& path, const std::optional<std::string>& date, const metadata_apart_from_date& kept) {
  try {
    const photo_for_reading again(path);
    if (capture_date_of(again.image()) != date) return false;
    if (metadata_of(again.image(), again.bytes(), compared::every_value) != kept) return false;
    return our_walk_reads(again.bytes(), date);
  } catch (const std::exception&) {
    return false;
  }
}

enum class minimal_edit { written, failed, not_possible, did_not_read_back };

int write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// Writes each patch over the bytes where it goes and flushes them once: now, or with the rest of
// the run's writes when `later` holds the file's volume. The bytes are changed where they were:
// the file's size and blocks stay, so flushing its data is enough.
int write_patches(int fd, const std::vector<exif_layout::edit::patch>& patches,
                  platform::unflushed_volumes* later = nullptr) {
  // Noted before the write, so that a failure to write it back reaches the run's flush.
  const bool flushed_later = later && later->note(fd);
  for (const auto& patch : patches)
    if (const int err = write_at(fd, patch.offset, patch.bytes)) return err;
  if (flushed_later) return 0;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

// Whether the kernel counts this process a member of `group` (its effective or a supplementary one).
bool in_group(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// A write by a process without the privilege to keep them makes the kernel drop a file's
// set-user-id bit, and its set-group-id bit (where the file is group-executable or the writer is
// not in its group). Only the owner may set them again, the set-group-id bit only as a member of
// the file's group: elsewhere the write would alter the photo's mode for good.
bool set_id_bits_can_be_kept(const struct stat& st) {
  if ((st.st_mode & (S_ISUID | S_ISGID)) == 0 || ::geteuid() == 0) return true;
  return ::geteuid() == st.st_uid && (!(st.st_mode & S_ISGID) || in_group(st.st_gid));
}

// Sets again the set-id bits the kernel dropped on a write; false when the mode is not as it was.
bool put_back_set_id_bits(int fd, const struct stat& before) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_mode & 07777) == (before.st_mode & 07777)) return true;
  return ::fchmod(fd, before.st_mode & 07777) == 0 && ::fstat(fd, &now) == 0 &&
         (now.st_mode & 07777) == (before.st_mode & 07777);
}

// An edit of existing bytes (a date written over, an entry deleted): made in the file itself,
// flushed, read back (`reads_back` is given the file written), and the old bytes put back when it
// does not read back as asked.
template <typename ReadsBack>
minimal_edit patch_in_place(const std::string& path, const exif_layout::edit& change,
                            platform::unflushed_volumes* flushed_later, const ReadsBack& reads_back) {
  const platform::open_file file = platform::open_existing_for_writing(path);
  if (!file.is_open()) return minimal_edit::failed;
  std::vector<exif_layout::edit::patch> old_bytes;
  for (const auto& patch : change.patches) {
    std::string old(patch.bytes.size(), '\0');
    if (::pread(file.fd(), old.data(), old.size(), static_cast<off_t>(patch.offset)) != static_cast<ssize_t>(old.size()))
      return minimal_edit::failed;
    old_bytes.push_back({patch.offset, std::move(old)});
  }
  struct stat before {};
  if (::fstat(file.fd(), &before) != 0) return minimal_edit::failed;
  if (!set_id_bits_can_be_kept(before)) return minimal_edit::failed;
  // A refusal leaves no trace: the old bytes, the mode, then the times they had.
  const auto put_back = [&] {
    if (write_patches(file.fd(), old_bytes) == 0 && put_back_set_id_bits(file.fd(), before))
      (void)platform::put_back_access_and_write_times(file.fd(), before.st_atim, before.st_mtim);
  };
  if (write_patches(file.fd(), change.patches, flushed_later) != 0 || !put_back_set_id_bits(file.fd(), before)) {
    put_back();
    return minimal_edit::failed;
  }
  if (reads_back(file.fd())) return minimal_edit::written;
  put_back();
  return minimal_edit::did_not_read_back;
}

// The entries Exiv2 decodes from a TIFF structure on its own, as a JPEG reader decodes its Exif
// segment: the date's text (none without one), and every other entry as metadata_of holds them.
// None when Exiv2 finds no structure there.
struct decoded_exif_block {
  std::optional<std::string> date;
  std::multiset<std::pair<std::string, std::string>> others;
  bool operator==(const decoded_exif_block&) const = default;
};

std::optional<decoded_exif_block> decode_exif_block(std::span<const unsigned char> tiff) {
  Exiv2::ExifData exif;
  const Exiv2::ByteOrder order =
      Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
  if (order == Exiv2::invalidByteOrder) return std::nullopt;
  decoded_exif_block decoded;
  for (const auto& datum : exif) {
    if (datum.key() == capture_date_key) {
      if (datum.count() > 0) decoded.date = datum.toString();
    } else if (datum.key() != exif_pointer_key) {
      decoded.others.emplace(datum.key(), value_bytes_of(datum));
    }
  }
  return decoded;
}

// A date written over, or its entry deleted, inside the Exif segment of a JPEG whose head (up to
// the scan) our walk reads as Exiv2 does. Such an edit cannot reach the XMP, the IPTC, the other
// segments or the further images: what Exiv2 reads of the photo changes only as its decoding of
// that segment's TIFF structure changes. So the edit is held against that decoding, before and
// with the edit made in memory, instead of against two readings of the whole photo; once written,
// the file's bytes up to the end of the segment must be the ones held, and our walk must read
// the date from them. None where the edit is of another kind, or the photo needs the whole
// reading: the caller then takes the general way.
std::optional<minimal_edit> patch_in_exif_segment(const std::string& path, std::span<const unsigned char> head,
                                                  const std::optional<std::string>& date,
                                                  platform::unflushed_volumes* flushed_later) {
  const exif_layout::memory_input in(head);
  const auto old_date = exif_layout::read_date_from_jpeg_head(in);
  if (!old_date) return std::nullopt;
  const auto layout = exif_layout::walk_photo(in);
  if (!layout || !layout->is_jpeg || !layout->has_tiff) return std::nullopt;
  const auto change = date ? exif_layout::plan_date_write(in, *date) : exif_layout::plan_date_removal(in);
  if (!change || change->rewrites_a_run() || change->changes_nothing()) return std::nullopt;
  const std::uint64_t tiff_end = layout->tiff_start + layout->tiff_length;
  for (const auto& patch : change->patches)
    if (patch.offset < layout->tiff_start || patch.bytes.size() > tiff_end - patch.offset) return std::nullopt;

  silence_exiv2_log();
  const auto block_of = [&](std::span<const unsigned char> bytes) {
    return bytes.subspan(layout->tiff_start, layout->tiff_length);
  };
  const auto before = decode_exif_block(block_of(head));
  // Exiv2 must read the date our walk found where the edit goes, or it may read it elsewhere.
  if (!before || before->date != *old_date) return std::nullopt;
  const std::vector<unsigned char> expected = exif_layout::edited(head.first(tiff_end), *change);
  const auto after = decode_exif_block(block_of(expected));
  if (!after || after->date != date || after->others != before->others) return std::nullopt;

  return patch_in_place(path, *change, flushed_later, [&](int fd) {
    std::vector<unsigned char> written(expected.size());
    const exif_layout::file_input file(fd);
    if (!file.read(0, written) || written != expected) return false;
    const auto read = exif_layout::read_date(exif_layout::memory_input(written));
    return read && *read == date;
  });
}

// The change of the date (`date`, or none to take it away) made by our own edit of the photo's
// structure, which moves nothing that exists and rewrites nothing it does not change. An edit
// of existing bytes is made where they are; one that adds bytes makes the whole new photo and
// has it replace the old one as a rewrite does. Not possible where the walk refuses the photo or
// no such edit applies; the photo is then as it was.
minimal_edit write_with_minimal_edit(const std::string& path, const std::optional<std::string>& date,
                                     platform::unflushed_volumes* flushed_later) {
  refuse_other_than_regular_file(path);
  platform::file_content photo(path);
  if (!photo.is_open() || !photo.read_head()) return minimal_edit::failed;
  // FUSE drivers (FAT, exFAT, NTFS) have been seen to lose a write confirmed only through its own
  // descriptor: there the photo is read back whole through a new open, as before the edit above.
  if (!platform::is_served_through_fuse(photo.fd()))
    if (const auto patched = patch_in_exif_segment(path, std::span(photo.head(), photo.head_size()), date, flushed_later))
      return *patched;
  if (!photo.load_whole()) return minimal_edit::failed;
  const std::span<const unsigned char> bytes(photo.data(), photo.size());
  const exif_layout::memory_input in(bytes);
  auto change = date ? exif_layout::plan_date_write(in, *date) : exif_layout::plan_date_removal(in);
  if (!change) return minimal_edit::not_possible;
  // Every edit is held against all that Exiv2 reads of the photo: a maker note may keep values
  // elsewhere in the structure, beyond what the walk can know.
  const auto image = open_image_in_memory(bytes.data(), bytes.size(), path);
  if (change->changes_nothing()) return capture_date_of(*image) ? minimal_edit::not_possible : minimal_edit::written;
  metadata_apart_from_date kept = metadata_of(*image, bytes, compared::every_value);
  if (change->new_segment) add_entries_of_new_segment(kept, change->inserted);
  if (!change->rewrites_a_run()) {
    const minimal_edit patched =
        patch_in_place(path, *change, flushed_later, [&](int) { return reads_back_as(path, date, kept); });
    // The old date's bytes were someone else's as well: the new date is added instead.
    if (patched != minimal_edit::did_not_read_back || !date) return patched;
    change = exif_layout::plan_date_write(in, *date, exif_layout::date_placement::added);
    if (!change) return minimal_edit::failed;
  }

  // A file that may not be written is refused before any work, as a rewrite refuses it.
  if (!platform::open_existing_for_writing(path).is_open()) return minimal_edit::failed;
  // Bytes that move could take further images from where an unreadable index says they are.
  if (!kept.further_images) return minimal_edit::failed;
  const std::vector<unsigned char> content = exif_layout::edited(bytes, *change);
  const auto check = [&](const std::string& written) { return reads_back_as(written, date, kept); };
  return platform::replace_file_content(path, content, check) == 0 ? minimal_edit::written : minimal_edit::failed;
}

// Where no edit of our own applies (another type of photo, a structure our walk refuses, an Exif
// segment that would pass 64 KiB): Exiv2 rewrites the photo in memory, and the result replaces
// the file only when Exiv2 read the photo without complaint and reads back from the new file the
// date asked for and everything else it held, and our walk, where it knows the type, the date.
// Without a text the date is taken away. A photo that Exiv2 could not read whole is left alone:
// writing back what was read would drop what was not.
bool rewrite_photo(const std::string& path, const std::optional<std::string>& text) {
  refuse_other_than_regular_file(path);
  std::vector<unsigned char> bytes;
  if (platform::read_file_to_replace(path, bytes) != 0) return false;

  const exiv2_complaints complaints;
  const auto image = open_image_in_memory(bytes.data(), bytes.size(), path);
  const metadata_apart_from_date kept = metadata_of(*image, bytes, compared::all_but_positions);
  if (!kept.further_images) return false;
  Exiv2::ExifData exif = image->exifData();
  if (text) {
    exif[capture_date_key].setValue(*text);
  } else {
    const auto found = exif.findKey(Exiv2::ExifKey(capture_date_key));
    if (found != exif.end()) exif.erase(found);
  }
  image->setExifData(exif);
  image->writeMetadata();
  if (complaints.any()) return false;

  Exiv2::BasicIo& written = image->io();
  if (written.open() != 0) return false;
  const std::vector<unsigned char> rewritten(written.mmap(), written.mmap() + written.size());
  written.munmap();
  written.close();

  const auto reads_back = [&](const std::string& new_file) {
    try {
      const exiv2_complaints rereading;
      const photo_for_reading again(new_file);
      return !rereading.any() && capture_date_of(again.image()) == text &&
             metadata_of(again.image(), again.bytes(), compared::all_but_positions) == kept &&
             our_walk_reads(again.bytes(), text);
    } catch (const std::exception&) {
      return false;
    }
  };
  return platform::replace_file_content(path, rewritten, reads_back) == 0;
}

}  // namespace

namespace {

template <typename OpenPhoto>
bool read_exif_date_of(const OpenPhoto& open_photo, std::string& text) {
  try {
    const photo_for_reading photo = open_photo();
    if (!photo.is_photo()) {
      text = std::to_string(static_cast<int>(unknown_type_code));
      return false;
    }
    if (auto date = photo.capture_date()) text = std::move(*date);
    return true;
  } catch (const exiv2_error& error) {
    text = code_text(error);
  } catch (const std::exception&) {
    // Damaged data can also surface as a standard exception; the file has no readable metadata.
    text = general_error_text();
  }
  return false;
}

}  // namespace

bool read_exif_date(const std::string& path, std::string& text) {
  return read_exif_date_of([&] { return photo_for_reading(path, reading::capture_date); }, text);
}

bool read_exif_date(platform::file_content& content, const std::string& path, std::string& text) {
  return read_exif_date_of([&] { return photo_for_reading(content, path, reading::capture_date); }, text);
}

bool remove_exif_date(const std::string& path, platform::unflushed_volumes* flushed_later) {
  try {
    switch (write_with_minimal_edit(path, std::nullopt, flushed_later)) {
      case minimal_edit::written: return true;
      case minimal_edit::failed: case minimal_edit::did_not_read_back: return false;
      case minimal_edit::not_possible: break;
    }
    const photo_for_reading photo(path);
    if (!capture_date_of(photo.image())) {
      // Exiv2 sees no date, but where our walk could not confirm that, a date Exiv2 cannot read
      // may still be there for other readers: success would be a guess.
      return !exif_layout::is_jpeg_or_tiff(exif_layout::memory_input(photo.bytes()));
    }
    return rewrite_photo(path, std::nullopt);
  } catch (const std::exception&) {
    return false;
  }
}

bool write_exif_date(const std::string& path, const std::string& text, platform::unflushed_volumes* flushed_later) {
  try {
    switch (write_with_minimal_edit(path, text, flushed_later)) {
      case minimal_edit::written: return true;
      case minimal_edit::failed: case minimal_edit::did_not_read_back: return false;
      case minimal_edit::not_possible: break;
    }
    return rewrite_photo(path, text);
  } catch (const std::exception&) {
    return false;
  }
}

engine::value get_exif_time(const std::string& path) {
  engine::value answer = engine::value::make_array();
  try {
    const photo_for_reading photo(path, reading::capture_date);
    if (!photo.is_photo()) return engine::value(std::vector<engine::value>{0, std::to_string(static_cast<int>(unknown_type_code))});
    if (const auto date = photo.capture_date()) {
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
  const std::string path = host_path(entry, "file_path");
  const engine::value* date = entry.find("exif_time_node");
  const std::string text = page.call_page_function("make_exif_timestring", {date ? *date : engine::value()}).to_text();
  // The empty text is the page's "no date": the photo had none when it was added, and a reset
  // takes it back there. Any other text must name a moment, or the photo's date would be spoiled
  // while success is reported.
  if (text.empty()) return engine::value(remove_exif_date(path, page.written_volumes()) ? 0 : -2);
  if (!is_exif_date_text(text) && !is_unknown_date_text(text)) return engine::value(-2);
  return engine::value(write_exif_date(path, text, page.written_volumes()) ? 0 : -2);
}

engine::method_entry get_exif_time_method() {
  return {"get_exif_time", {engine::arg_kind::utf16_text}, engine::result_kind::script_value,
          [](std::vector<engine::value> args) { return get_exif_time(host_path(args.at(0))); }};
}

engine::method_entry set_exif_time_method(engine::page_caller& page) {
  return {"set_exif_time", {engine::arg_kind::script_value}, engine::result_kind::script_value,
          [&page](std::vector<engine::value> args) { return set_exif_time(args.at(0), page); }};
}

}  // namespace main_window
