// The host path a "file://" address names, escapes and all: a name's bytes are kept exactly,
// whatever their encoding (the page's URL.toPath).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The host path of a "file://" address, its escapes decoded to bytes (a host name in it is
// passed over); nothing when it is no file address or its escapes cannot be decoded.
std::optional<std::string> path_of_file_address(std::string_view address);

}  // namespace engine
