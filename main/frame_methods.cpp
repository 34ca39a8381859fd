// Every row of `frame`'s method table, for the window's passport (see main/frame_methods.h).
#include "main/frame_methods.h"

namespace main_window {

namespace {

// Takes every row from list_frame_methods, marks each entry with where it runs, and collects them
// in list order.
class every_row {
 public:
  explicit every_row(const frame_needs& needs) : needs_(needs) {}

  template <class Make>
  void in_program(Make make) {
    add(make(needs_), engine::runs_in::program);
  }
  template <class Make>
  void in_web_process(Make make) {
    // A web-process maker gets only the calling page, never the rest of frame_needs.
    add(make(needs_.page), engine::runs_in::web_process);
  }

  std::vector<engine::method_entry> made;

 private:
  void add(engine::method_entry entry, engine::runs_in where) {
    entry.where = where;
    made.push_back(std::move(entry));
  }

  // Held by reference, so the rows object must not outlive the needs given to frame_methods.
  const frame_needs& needs_;
};

}  // namespace

std::vector<engine::method_entry> frame_methods(const frame_needs& needs) {
  every_row rows(needs);
  list_frame_methods(rows);
  return std::move(rows.made);
}

}  // namespace main_window
