// Host names are bytes; page text is Unicode. These two functions are the one place where a path
// becomes page text and page text becomes a path again, so that a name written by another system
// (Latin-1, GBK, broken UTF-8) survives the trip through the page unchanged.
//
// Page text is held natively as UTF-8 in which a lone surrogate half keeps its three-byte form
// (U+DC80 is ED B2 80), the form in which the page bridge carries such halves both ways.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The page text of a host path: valid UTF-8 stays as it is; each byte that is not part of a valid
// UTF-8 sequence becomes the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF). Bytes that only
// look like an encoded surrogate (ED B2 80) are not valid UTF-8 and are escaped byte by byte, so
// path_from_page_text(page_text_from_path(p)) == p for every byte sequence p.
std::string page_text_from_path(std::string_view path);
// The same for a path the caller no longer needs: valid UTF-8 is handed back without a copy.
std::string page_text_from_owned_path(std::string path);

// The host path of page text: U+DC80 to U+DCFF become their bytes again, everything else its
// UTF-8. Other lone surrogate halves have no host form and become U+FFFD.
std::string path_from_page_text(std::string_view text);

}  // namespace platform
