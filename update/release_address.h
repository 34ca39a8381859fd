// Which download addresses the updater takes. The main screen's "立即更新" applies the same rule
// (main/ui/user/main.js) before it starts the updater and closes its window: an address the
// updater would refuse must not cost the user the main window.
#pragma once

#include <string_view>

namespace update {

// True for "https://" (any letter case) followed by at least one character, none of which is an
// ASCII control character, a blank, a double quote or a backslash. Other bytes (non-ASCII text
// in UTF-8) pass unchanged.
bool is_release_address(std::string_view address);

}  // namespace update
