// "file://" addresses and the host paths they name, escapes and all: a name's bytes are kept
// exactly, whatever their encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The "file://" address of an absolute host path, its bytes escaped where an address needs it;
// nothing for a relative path.
std::optional<std::string> file_address_of(std::string_view path);

// The host path of a "file://" address, its escapes decoded to bytes (a host name in it is
// passed over); nothing when it is no file address or its escapes cannot be decoded.
std::optional<std::string> path_of_file_address(std::string_view address);

}  // namespace engine
