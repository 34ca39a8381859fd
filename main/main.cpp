// The main program's entry: starts the toolkit with the command line, runs the start-up, and ends
// with its result.
#include "engine/window.h"
#include "main/app_main.h"

int main(int argc, char** argv) {
  engine::start_toolkit(argc, argv);
  return main_window::app_main(engine::run_main_loop);
}
