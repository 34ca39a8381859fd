// The script's one way to the maker's service: api_request copies its arguments into a job, hands
// the job to a worker thread of its own and answers at once; the reply comes back later, on the UI
// thread, to the script function that came with the request.
#pragma once

#include <memory>
#include <string>

#include "engine/page_calls.h"
#include "engine/passport.h"
#include "engine/value.h"

namespace service {

// One request as copied from the call. The worker reads only the four texts; the callback (a
// script value) is touched on the UI thread only.
struct api_request_job {
  std::string method;
  std::string api_if;
  std::string header;
  std::string body;
  engine::value callback;
};

inline constexpr std::string_view request_submitted = "submitted";
inline constexpr std::string_view request_not_submitted = "not submitted";

// Starts a detached worker that owns the job and answers "submitted"; "not submitted" when no
// thread could be started (the callback reference is then released and never called).
std::string api_request(const std::shared_ptr<engine::ui_poster>& poster, api_request_job job);

// The worker's body: the TLS request with the job's four texts; always a reply text.
std::string run_api_request(const api_request_job& job);

// The `api_request` row of the window's method table: four UTF-8 texts and a script value in,
// a text out.
engine::method_entry api_request_method(std::shared_ptr<engine::ui_poster> poster);

}  // namespace service
