#include "service/api_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "service/settings.h"
#include "service/tls_request.h"
#include "tests/service/temp_folder.h"
#include "tests/service/test_certificates.h"
#include "tools/service_standin.h"

namespace {

using namespace std::chrono_literals;
using engine::function_ref;
using engine::value;

// Work posted to the "UI thread" waits here until the test runs it, as the real window's queue
// does until the method that posted has returned. A closed poster drops work, like a closed window.
class queued_poster : public engine::ui_poster {
 public:
  // Every offer is counted and waiters are woken before closed_ is checked, so wait_for_posts also
  // returns for work that a closed poster drops; posted_ counts only the work that is kept.
  void post(std::function<void(engine::page_caller&)> work) override {
    const std::lock_guard hold(lock_);
    ++offered_;
    arrived_.notify_all();
    if (closed_) return;
    queue_.push_back(std::move(work));
    ++posted_;
  }
  // Waits until this many pieces of work were offered, kept or dropped.
  bool wait_for_posts(int count) {
    std::unique_lock hold(lock_);
    // Gives up after 20 seconds and returns false, so the ASSERT around it fails instead of the
    // test hanging.
    return arrived_.wait_for(hold, 20s, [&] { return offered_ >= count; });
  }
  void run_all(engine::page_caller& page) {
    std::deque<std::function<void(engine::page_caller&)>> work;
    {
      const std::lock_guard hold(lock_);
      // The queue is swapped out under the lock and the work runs after the lock is released, so
      // running it never holds lock_; anything posted in the meantime waits for the next run_all.
      work.swap(queue_);
    }
    for (auto& item : work) item(page);
  }
  void close() {
    const std::lock_guard hold(lock_);
    closed_ = true;
  }
  int posted() {
    const std::lock_guard hold(lock_);
    return posted_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::function<void(engine::page_caller&)>> queue_;
  int offered_ = 0;
  int posted_ = 0;
  bool closed_ = false;
};

class recording_page : public engine::page_caller {
 public:
  value call_page_function(const std::string& name, std::vector<value>) override {
    // No page function exists here, so any call by name throws a script_error.
    throw engine::script_error("no page function " + name);
  }
  value call_function(const function_ref& fn, std::vector<value> args) override {
    // The call is recorded before it may throw, so a callback listed in failing still counts as
    // called.
    calls.emplace_back(fn.id, std::move(args));
    if (failing.count(fn.id)) throw engine::script_error("callback failed");
    return value();
  }
  void release_function(const function_ref& fn) override { released.push_back(fn.id); }

  std::vector<std::pair<std::int64_t, std::vector<value>>> calls;
  std::vector<std::int64_t> released;
  // Callback ids whose calls throw a script_error.
  std::set<std::int64_t> failing;
};

struct certificates {
  test_support::test_authority authority{"LTQ Test CA"};
  test_support::pem_identity server = authority.issue_server({"localhost"});
  test_support::pem_identity client = authority.issue_client("ltq client");
};

// Answers every request with its own body, so that each callback can tell its reply apart.
std::optional<std::string> echo_body(const std::string& envelope) {
  const auto request = nlohmann::json::parse(envelope);
  // Replies with status 200 and a data.body equal to the request's body; nlohmann::json::parse
  // throws if the envelope is not JSON.
  nlohmann::ordered_json reply{{"status_code", 200}, {"data", {{"body", request["body"]}}}};
  return reply.dump();
}

std::string echoed(const std::string& body) {
  // Builds the reply text a callback should receive. ordered_json keeps status_code before data,
  // as echo_body does, so the two dumps compare equal.
  return nlohmann::ordered_json{{"status_code", 200}, {"data", {{"body", body}}}}.dump();
}

// The requests find the stand-in through a settings file named by LTQ_SETTINGS, as the program
// finds the real service through the settings beside it.
class api_request_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the certificates are made once per process and shared by every test.
    static const certificates made;
    tools::standin_config config;
    config.server_certificate = made.server.certificate;
    config.server_private_key = made.server.private_key;
    config.client_ca = made.authority.certificate();
    config.reply = echo_body;
    standin_ = std::make_unique<tools::service_standin>(std::move(config));

    const nlohmann::json settings{{"service_host", "localhost"},
                                  {"service_fallback_address", "127.0.0.1"},
                                  {"service_port", standin_->port()},
                                  {"service_ca_certificate", made.authority.certificate()},
                                  {"service_client_certificate", made.client.certificate},
                                  {"service_client_key", made.client.private_key}};
    const auto file = folder_.path() / "settings.json";
    std::ofstream(file) << settings.dump();
    setenv(service::settings_override_variable, file.c_str(), 1);
  }
  void TearDown() override { unsetenv(service::settings_override_variable); }

  value call(const std::string& body, value callback) {
    // The arguments are method, path, header, body and callback; the header is passed as the text
    // "[]".
    const value args[] = {value("POST"), value("/api/echo"), value("[]"), value(body),
                          std::move(callback)};
    return engine::invoke(method_, args);
  }

  test_support::temp_folder folder_;
  std::unique_ptr<tools::service_standin> standin_;
  std::shared_ptr<queued_poster> poster_ = std::make_shared<queued_poster>();
  // Members are built in declaration order, so poster_ exists before method_ is made from it.
  engine::method_entry method_ = service::api_request_method(poster_);
  recording_page page_;
};

// The four request values reach the service as texts whatever the page passed: a number in its
// text form, a header array as its JSON text; the callback is called, not sent.
TEST_F(api_request_test, values_that_are_not_texts_go_out_in_their_text_form) {
  value header = value::make_array();
  header.push(value("Goods-Serial: 名"));
  const value args[] = {value("POST"), value("/api/echo"), header, value(42), value(function_ref{5})};
  // The answer comes before any reply; the callback is only called through run_all.
  EXPECT_EQ(engine::invoke(method_, args), value("submitted"));
  ASSERT_TRUE(poster_->wait_for_posts(1));
  poster_->run_all(page_);
  ASSERT_EQ(standin_->envelopes().size(), 1u);
  const auto envelope = nlohmann::json::parse(standin_->envelopes().front());
  EXPECT_EQ(envelope["header"], nlohmann::json::array({"Goods-Serial: 名"}));
  EXPECT_EQ(envelope["body"], "42");
  ASSERT_EQ(page_.calls.size(), 1u);
  // The callback gets one argument: the whole reply text.
  EXPECT_EQ(page_.calls[0].second, std::vector<value>{value(echoed("42"))});
}

TEST_F(api_request_test, two_requests_at_once_each_reach_their_own_callback) {
  EXPECT_EQ(call("n=1&名=朗拓", value(function_ref{11})), value("submitted"));
  EXPECT_EQ(call("n=2", value(function_ref{22})), value("submitted"));
  // Nothing reaches script inside the method: replies wait in the UI thread's queue.
  EXPECT_TRUE(page_.calls.empty());

  ASSERT_TRUE(poster_->wait_for_posts(2));
  poster_->run_all(page_);
  ASSERT_EQ(page_.calls.size(), 2u);
  // Keyed by callback id, so the order in which the two replies arrive does not matter.
  std::map<std::int64_t, std::vector<value>> by_callback(page_.calls.begin(), page_.calls.end());
  EXPECT_EQ(by_callback[11], std::vector<value>{value(echoed("n=1&名=朗拓"))});
  EXPECT_EQ(by_callback[22], std::vector<value>{value(echoed("n=2"))});
  // Each callback is released exactly once after it is called.
  EXPECT_EQ(std::multiset<std::int64_t>(page_.released.begin(), page_.released.end()),
            (std::multiset<std::int64_t>{11, 22}));
}

TEST_F(api_request_test, a_callback_that_is_not_a_function_still_sends_and_drops_the_reply) {
  // Null, a number, a text and an empty value, none of them a function_ref.
  const value not_functions[] = {value(nullptr), value(5), value("text"), value()};
  for (const value& callback : not_functions) EXPECT_EQ(call("x=1", callback), value("submitted"));
  ASSERT_TRUE(poster_->wait_for_posts(4));
  poster_->run_all(page_);
  EXPECT_EQ(standin_->envelopes().size(), 4u);
  EXPECT_TRUE(page_.calls.empty());
  // With no function there is nothing to call and nothing to release.
  EXPECT_TRUE(page_.released.empty());
}

TEST_F(api_request_test, a_failing_callback_is_still_released_and_spoils_no_other_request) {
  // Callback 1 throws; callback 2 must still be called, and both must be released.
  page_.failing.insert(1);
  call("a=1", value(function_ref{1}));
  call("a=2", value(function_ref{2}));
  ASSERT_TRUE(poster_->wait_for_posts(2));
  poster_->run_all(page_);
  EXPECT_EQ(page_.calls.size(), 2u);
  EXPECT_EQ(std::multiset<std::int64_t>(page_.released.begin(), page_.released.end()),
            (std::multiset<std::int64_t>{1, 2}));
}

TEST_F(api_request_test, an_unreachable_service_answers_the_callback_with_the_default_reply) {
  standin_->stop();  // the port now refuses
  call("a=1", value(function_ref{7}));
  ASSERT_TRUE(poster_->wait_for_posts(1));
  poster_->run_all(page_);
  ASSERT_EQ(page_.calls.size(), 1u);
  // With no service to answer, the callback still gets exactly one argument,
  // service::default_reply.
  EXPECT_EQ(page_.calls[0].second, std::vector<value>{value(service::default_reply)});
}

TEST_F(api_request_test, a_reply_for_a_closed_window_is_dropped_without_a_call) {
  // Closed before the call, so the reply is offered and dropped; wait_for_posts still returns
  // because offered_ counts it.
  poster_->close();
  call("a=1", value(function_ref{3}));
  ASSERT_TRUE(poster_->wait_for_posts(1));
  poster_->run_all(page_);
  EXPECT_EQ(poster_->posted(), 0);
  EXPECT_TRUE(page_.calls.empty());
}

}  // namespace
