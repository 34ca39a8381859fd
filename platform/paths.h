// Path questions of the main screen: folder or not, local or network, and the desktop folder.
// Paths are the host's: UTF-8, "/" separators, "/" the one root.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class folder_test { folder = 1, not_folder = 0, failed = -1 };

// Status of `path`, following links: a folder; anything else or nothing there; or the query
// itself failed (for example access denied on the way).
folder_test test_folder(std::string_view path);

// The root of a path in host form: the leading "/" run of an absolute path, "" for a relative
// one ("server/share/x", "C:/x" on this host).
std::string_view path_root(std::string_view path);

// True when the path has a root and a status query of that root finds it. The path itself need
// not exist: "/no/such/file" is local, "server/share/x" is not.
bool is_local_path(std::string_view path);

// A text rule kept from the network-path convention: the path less its root, after "//", with
// every "/" turned into "\". "" stays "". Examples: "server/share/a.jpg" and
// "/server/share/a.jpg" both give "\\server\share\a.jpg".
std::string to_network_path(std::string_view path);

// True when the path is its own root ("/"): a folder picker passes such a choice over.
bool is_root_path(std::string_view path);

// The folder to offer for the user's files: `special`, the XDG desktop folder (nullptr when there
// is none), when it names an existing folder other than `home`. xdg-user-dirs sets the desktop to
// the home folder to say "no desktop", and a desktop that does not exist is no place to put
// files: the home folder serves then, or "" when that is no existing folder either.
std::string choose_desktop_folder(const char* special, std::string_view home);

// The user's desktop folder from the XDG user dirs (else the home folder), by the rule of
// choose_desktop_folder.
std::string desktop_folder();

}  // namespace platform
