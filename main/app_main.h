// Start-up of the main program: one instance per user, engine options, developer mode, the main
// window with its start page, and the message loop.
#pragma once

#include <functional>

namespace main_window {

// The single-instance lock's name.
inline constexpr const char* instance_lock_name = "ltq_filetime_mutex";

// Runs the program with the engine's run function; answers 0 when another instance already runs
// (after asking it to present its window), otherwise what `run` answered.
int app_main(const std::function<int()>& run);

}  // namespace main_window
