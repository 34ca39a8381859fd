// The rows of `frame`'s method table that run in the web process (see main/frame_methods.h),
// without the code of the others: this is what the extension module links.
#include "main/frame_methods.h"

namespace main_window {

namespace {

class web_process_rows {
 public:
  explicit web_process_rows(engine::page_caller& page) : page_(page) {}

  template <class Make>
  void in_program(Make) {}
  template <class Make>
  void in_web_process(Make make) {
    made.push_back(make(page_));
    made.back().where = engine::runs_in::web_process;
  }

  std::vector<engine::method_entry> made;

 private:
  engine::page_caller& page_;
};

}  // namespace

std::vector<engine::method_entry> web_process_methods(engine::page_caller& page) {
  web_process_rows rows(page);
  list_frame_methods(rows);
  return std::move(rows.made);
}

}  // namespace main_window
