#include "service/api_request.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "service/tls_request.h"

namespace service {

namespace {

// On the UI thread: the callback receives the reply, then the job's hold on it is let go. A
// callback that fails does so inside the page; it does not stop the release or other requests.
void deliver_reply(engine::page_caller& page, const api_request_job& job,
                   const std::string& reply) {
  if (!job.callback.is_function()) return;
  const engine::function_ref callback = job.callback.get_function();
  try {
    page.call_function(callback, {engine::value(reply)});
  } catch (const std::exception&) {
  }
  page.release_function(callback);
}

void release_callback_later(engine::ui_poster& poster, const engine::value& callback) {
  if (!callback.is_function()) return;
  poster.post([callback = callback.get_function()](engine::page_caller& page) {
    page.release_function(callback);
  });
}

}  // namespace

std::string run_api_request(const api_request_job& job) {
  return tls_request(job.method, job.api_if, job.header, job.body);
}

std::string api_request(const std::shared_ptr<engine::ui_poster>& poster, api_request_job job) {
  auto owned = std::make_shared<api_request_job>(std::move(job));
  try {
    std::thread worker([owned, poster]() {
      std::string reply = run_api_request(*owned);
      // The job travels back with the reply; a window that is gone by then drops both.
      poster->post([owned, reply = std::move(reply)](engine::page_caller& page) {
        deliver_reply(page, *owned, reply);
      });
    });
    worker.detach();
  } catch (const std::system_error&) {
    release_callback_later(*poster, owned->callback);
    return std::string(request_not_submitted);
  }
  return std::string(request_submitted);
}

engine::method_entry api_request_method(std::shared_ptr<engine::ui_poster> poster) {
  using engine::arg_kind;
  return engine::method_entry{
      "api_request",
      {arg_kind::utf8_text, arg_kind::utf8_text, arg_kind::utf8_text, arg_kind::utf8_text,
       arg_kind::script_value},
      engine::result_kind::text,
      [poster = std::move(poster)](std::vector<engine::value> args) -> engine::value {
        args.resize(5);
        api_request_job job{args[0].to_text(), args[1].to_text(), args[2].to_text(), args[3].to_text(),
                            std::move(args[4])};
        return engine::value(api_request(poster, std::move(job)));
      }};
}

}  // namespace service
