#include "update/frame.h"

#include <utility>

#include "platform/invoking_user.h"
#include "platform/processes.h"
#include "update/queues.h"

namespace update {

namespace {

constexpr const char* progress_page = "this://app/main.htm";
constexpr const char* success_page = "this://app/success.htm";

engine::method_entry no_argument_method(std::string name, engine::result_kind result,
                                        std::function<engine::value()> body) {
  return {std::move(name), {}, result, [body = std::move(body)](std::vector<engine::value>) { return body(); }};
}

}  // namespace

engine::passport frame_passport(update_queues& queues, frame_actions actions) {
  using engine::result_kind;
  engine::passport p;
  p.class_name = "frame";
  p.methods.push_back(no_argument_method("getdata", result_kind::text,
                                         [&queues] { return engine::value(queues.getdata()); }));
  p.methods.push_back(no_argument_method("close", result_kind::nothing, [close = actions.close] {
    close();
    return engine::value();
  }));
  p.methods.push_back(
      no_argument_method("Fake_message", result_kind::nothing, [drag = actions.start_caption_drag] {
        drag();
        return engine::value();
      }));
  p.methods.push_back(no_argument_method("open_prog", result_kind::nothing, [open = actions.open_prog] {
    open();
    return engine::value();
  }));
  p.methods.push_back(no_argument_method("getinfo", result_kind::text,
                                         [&queues] { return engine::value(queues.getinfo()); }));
  return p;
}

bool start_main_program(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  // An absolute path: the program is never looked up in the current directory or on PATH. The
  // updater may run as root; the program runs as the user who asked for the update.
  const auto request = platform::request_for_invoking_user({(folder / main_program_name).string()});
  return request && platform::spawn_detached(*request).has_value();
}

frame::frame(const engine::archive& docs, update_queues& queues, std::filesystem::path own_folder)
    : own_folder_(std::move(own_folder)) {
  frame_actions actions{
      .close = [this] { window_->close(); },
      .start_caption_drag = [this] { start_caption_drag(); },
      // Nothing visible happens when the program is missing; the page closes the window anyway.
      .open_prog = [this] { start_main_program(own_folder_); },
  };
  using flag = engine::window::flag;
  window_ = std::make_unique<engine::window>(frame_passport(queues, std::move(actions)), docs,
                                             flag::caption_bar | flag::resizable | flag::controls |
                                                 flag::main_window | flag::no_script_debugging);
  poster_ = window_->poster();
  name_pacer_ = std::thread([this] { pace_names(); });
}

frame::~frame() {
  {
    std::lock_guard lock(name_lock_);
    stopping_ = true;
  }
  name_changed_.notify_all();
  name_pacer_.join();
}

void frame::pace_names() {
  std::unique_lock lock(name_lock_);
  for (;;) {
    name_changed_.wait(lock, [this] { return stopping_ || (name_waiting_ && !name_posted_); });
    if (stopping_) return;
    name_posted_ = true;
    lock.unlock();
    // The name is read when the UI thread gets to it, so it is the latest by then.
    poster_->post([this](engine::page_caller& page) { show_latest_name(page); });
    lock.lock();
    name_changed_.wait_for(lock, name_interval, [this] { return stopping_; });
  }
}

void frame::show_latest_name(engine::page_caller& page) {
  std::string name;
  {
    std::lock_guard lock(name_lock_);
    name_posted_ = false;
    if (!name_waiting_) return;
    name_waiting_ = false;
    name = latest_name_;
  }
  try {
    page.call_page_function("zipname_display", {engine::value(std::move(name))});
  } catch (const engine::script_error&) {
    // The page may have been replaced meanwhile; a page call's result is never looked at.
  }
}

void frame::drop_waiting_name() {
  std::lock_guard lock(name_lock_);
  name_waiting_ = false;
}

void frame::show_progress_page(std::function<void()> when_ready) {
  window_->on_document_ready([this, when_ready = std::move(when_ready)] {
    // Only the first page: the success page that replaces it starts nothing.
    window_->on_document_ready({});
    if (when_ready) when_ready();
  });
  window_->load(progress_page);
  window_->show();
}

void frame::post_page_call(std::string function, std::vector<engine::value> args) {
  poster_->post([function = std::move(function), args = std::move(args)](engine::page_caller& page) mutable {
    try {
      page.call_page_function(function, std::move(args));
    } catch (const engine::script_error&) {
      // The page may have been replaced meanwhile (the success page has none of these
      // functions); a page call's result is never looked at.
    }
  });
}

void frame::update_progress(int percent) { post_page_call("updateProgress", {engine::value(percent)}); }
void frame::download_tips() {
  drop_waiting_name();
  post_page_call("download_tips", {engine::value()});
}
void frame::ziping_tips() {
  drop_waiting_name();
  post_page_call("ziping_tips", {engine::value()});
}
void frame::zipname_display(const std::string& name) {
  bool was_waiting = false;
  {
    std::lock_guard lock(name_lock_);
    latest_name_ = name;
    was_waiting = std::exchange(name_waiting_, true);
  }
  // The pacer only needs waking when the slot fills; a name that replaces a waiting one is
  // picked up with it.
  if (!was_waiting) name_changed_.notify_all();
}
void frame::done_tips() {
  drop_waiting_name();
  post_page_call("done_tips", {engine::value()});
}

void frame::load_success_page() {
  drop_waiting_name();
  // Through the same poster as the page calls, so it runs after every call issued before it.
  poster_->post([this](engine::page_caller&) { window_->load(success_page); });
}

void frame::start_caption_drag() { window_->begin_caption_drag(); }

}  // namespace update
