#include "main/frame.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/options.h"
#include "engine/web_extension.h"
#include "main/frame_methods.h"
#include "platform/file_times.h"
#include "platform/shell.h"
#include "service/settings.h"

namespace main_window {

namespace {

// Request workers are started from the page before we could hand them the window's own poster,
// so they post through this forwarder, which reaches the window once it exists and drops work
// once it is gone.
class forwarding_poster : public engine::ui_poster {
 public:
  void attach(std::shared_ptr<engine::ui_poster> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }
  void post(std::function<void(engine::page_caller&)> work) override {
    std::shared_ptr<engine::ui_poster> target;
    {
      std::lock_guard lock(mutex_);
      target = target_;
    }
    if (target) target->post(std::move(work));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<engine::ui_poster> target_;
};

// The folder of the main program's web process extension: beside the running program, where a
// build or an installation lays it out, else where this build put it (tests run from elsewhere).
std::string web_extensions_folder() {
  std::error_code ec;
  const std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "web-extensions";
  if (!ec && std::filesystem::is_directory(beside, ec)) return beside.string();
#ifdef LTQ_MAIN_WEB_EXTENSIONS_DIR
  if (std::filesystem::is_directory(LTQ_MAIN_WEB_EXTENSIONS_DIR, ec)) return LTQ_MAIN_WEB_EXTENSIONS_DIR;
#endif
  return {};
}

// The user's home folder: $HOME, else the password database's entry.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

// The installation's page settings, plus what the page must know of this machine: whether the
// file system of the home folder, where the user's files mostly live, can take creation times.
std::string read_page_settings() {
  auto settings = nlohmann::json::parse(service::load_program_settings().get("page_settings", "{}"), nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) settings = nlohmann::json::object();
  const std::string home = home_folder();
  settings[creation_time_settable_key] = !home.empty() && platform::takes_creation_time(home);
  return settings.dump();
}

}  // namespace

engine::archive with_page_settings(const engine::archive& docs, const std::string& settings_json) {
  const std::string_view name = page_settings_entry;
  std::vector<engine::archive::entry> entries;
  for (const auto& e : docs.entries())
    if (e.name != name) entries.push_back(e);
  entries.push_back({name, {reinterpret_cast<const unsigned char*>(settings_json.data()), settings_json.size()}});
  return engine::archive(std::move(entries));
}

frame::frame(const engine::archive& docs)
    : page_settings_(read_page_settings()),
      docs_(with_page_settings(docs, page_settings_)),
      poster_(std::make_shared<forwarding_poster>()) {
  // The screen is Chinese (its document says lang="zh-CN"): its date fields read year, month, day
  // and its time fields a 24-hour clock whatever the user's locale.
  engine::set_page_languages({"zh-CN"});
  engine::set_web_extensions_directory(web_extensions_folder());
  window_ = std::make_unique<engine::window>(
      make_passport(), docs_,
      engine::window::caption_bar | engine::window::resizable | engine::window::controls |
          engine::window::main_window);
  static_cast<forwarding_poster&>(*poster_).attach(window_->poster());
}

frame::~frame() { static_cast<forwarding_poster&>(*poster_).attach(nullptr); }

engine::passport frame::make_passport() {
  auto parent = [this]() -> engine::window* { return window_.get(); };
  return {"frame", frame_methods({*this, parent, poster_})};
}

engine::value frame::call_page_function(const std::string& name, std::vector<engine::value> args) {
  return window_->call_page_function(name, std::move(args));
}

engine::value frame::call_function(const engine::function_ref& fn, std::vector<engine::value> args) {
  return window_->call_function(fn, std::move(args));
}

void frame::release_function(const engine::function_ref& fn) { window_->release_function(fn); }

platform::unflushed_volumes* frame::written_volumes() { return window_->written_volumes(); }

std::string start_page_url() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  if (!ec) {
    const std::string page = folder.string() + "/ui/main_ui.htm";
    // Only a page that is there for certain replaces the packed one; a folder we may not look
    // into counts as no override.
    if (std::filesystem::is_regular_file(page, ec) && !ec) {
      // Escaped, so that a folder name holding "#", "%" or blanks still names the file.
      if (std::string url = platform::file_uri(page); !url.empty()) return url;
    }
  }
  return "this://app/main_ui.htm";
}

}  // namespace main_window
