// The main program's web process extension module: WebKit loads it into every web process of the
// program, and its entry hands the engine the window's methods that run there.
#include "engine/web_extension.h"
#include "main/frame_methods.h"

ENGINE_WEB_EXTENSION_ENTRY(main_window::web_process_methods)
