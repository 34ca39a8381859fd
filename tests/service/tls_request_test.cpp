#include "service/tls_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/service/temp_folder.h"
#include "tests/service/test_certificates.h"
#include "tools/service_standin.h"

namespace {

using namespace std::chrono_literals;
using service::default_reply;
using service::make_request_envelope;
using service::service_endpoint;
using service::tls_request;
using test_support::pem_identity;
using test_support::test_authority;

// Used both for the request and for the expected envelope, so the envelope test and the handshake
// test check the same text.
constexpr const char* version_path = "/api/client/version/query";
// Already a JSON array: make_request_envelope puts it into the envelope as it is, while method,
// path and body become JSON strings.
constexpr const char* serial_header = R"(["Goods-Serial: 7Q2x0Serial"])";
// Named in the server certificates, so a connection made through the fallback address still passes
// the host-name check when this is the expected host.
constexpr const char* service_host = "ltq-service.invalid";

// One CA for the service and its clients, made once for all tests: key generation is the slow part.
struct certificates {
  test_authority authority{"LTQ Test CA"};
  // An unrelated CA: a server certificate it issues fails the client's check against authority
  // unless the endpoint is told to trust this CA instead.
  test_authority stranger{"Another CA"};
  pem_identity server = authority.issue_server({"localhost", service_host});
  pem_identity server_of_stranger = stranger.issue_server({"localhost", service_host});
  // Issued by the right CA, but for a name that is neither localhost nor service_host, so only the
  // host-name check can refuse it.
  pem_identity server_of_other_host = authority.issue_server({"other.example"});
  pem_identity client = authority.issue_client("ltq client");
};

// The certificates are built on the first call rather than at static initialization, and a local
// static is initialized only once even if several threads call this.
const certificates& certs() {
  static const certificates made;
  return made;
}

class tls_request_test : public ::testing::Test {
 protected:
  std::unique_ptr<tools::service_standin> start(tools::reply_script reply,
                                                const pem_identity& server = certs().server,
                                                std::size_t record_bytes = 0,
                                                std::chrono::milliseconds record_pause = 0ms) {
    tools::standin_config config;
    config.server_certificate = server.certificate;
    config.server_private_key = server.private_key;
    config.client_ca = certs().authority.certificate();
    config.reply = std::move(reply);
    config.reply_record_bytes = record_bytes;
    config.record_pause = record_pause;
    return std::make_unique<tools::service_standin>(std::move(config));
  }
  // A service that sends its reply one byte per TLS record, `pause` apart.
  std::unique_ptr<tools::service_standin> start_dripping(std::string reply, std::chrono::milliseconds pause) {
    return start([reply](const std::string&) { return reply; }, certs().server, 1, pause);
  }

  // These defaults make a normal request succeed: authority is trusted, the client identity comes
  // from the same CA, and localhost is named in the server certificate. Short two-second waits
  // keep a failing test from hanging.
  static service_endpoint endpoint_for(std::uint16_t port) {
    service_endpoint endpoint;
    endpoint.ca_certificate = certs().authority.certificate();
    endpoint.client_certificate = certs().client.certificate;
    endpoint.client_private_key = certs().client.private_key;
    endpoint.host = "localhost";
    endpoint.fallback_address = "127.0.0.1";
    endpoint.port = port;
    endpoint.connect_wait = 2s;
    endpoint.exchange_wait = 2s;
    return endpoint;
  }

  static std::string version_query(const service_endpoint& endpoint) {
    // The body is empty for the version query, matching the envelope the handshake test expects.
    return tls_request(endpoint, "POST", version_path, serial_header, "");
  }

  // A port on the loopback that nothing listens on: connecting is refused at once.
  static std::uint16_t closed_port() {
    // Binding to port 0 makes the kernel pick a free port, and getsockname reads it back. The
    // socket is closed without ever listening, so connecting to that port is refused unless
    // something else takes it in the meantime.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // sin_port is in network byte order, so it is converted before it is used as a plain port
    // number.
    return ntohs(address.sin_port);
  }

  // Each test runs in a fresh temporary folder as its working directory, so relative files such as
  // openssl_errors.txt belong to one test. inside_ is declared after folder_, so it is built after
  // the folder and destroyed before it.
  test_support::temp_folder folder_;
  test_support::working_in inside_{folder_.path()};
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration; binary mode keeps the bytes unchanged.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(request_envelope, has_the_fixed_pieces_around_the_texts) {
  // Compared byte for byte: there is one space after "method": and none anywhere else, and the
  // percent-encoded body in the second case is kept exactly as given.
  EXPECT_EQ(
      make_request_envelope("POST", version_path, serial_header, ""),
      R"({"method": "POST","if":"/api/client/version/query","header":["Goods-Serial: 7Q2x0Serial"],"body":""})");
  EXPECT_EQ(make_request_envelope("GET", "/a", "[]", "k=v&x=%E6%9C%97"),
            R"({"method": "GET","if":"/a","header":[],"body":"k=v&x=%E6%9C%97"})");
}

TEST(request_envelope, stays_one_json_object_whatever_the_texts_hold) {
  struct texts {
    std::string method, api_if, body;
  };
  // Quotes, backslashes, control bytes, non-ASCII text and a body that tries to close its string
  // and add a method key must all come back unchanged after parsing.
  const texts cases[] = {
      {"POST", "/p", R"(a"b)"},
      {"PO\"ST", R"(/p\q)", "line\r\nnext\ttab\x01"},
      {"POST", "/路径", "名称=朗拓时戳工坊"},
      {"POST", "/p", R"(","method":"GET)"},
  };
  for (const auto& [method, api_if, body] : cases) {
    const auto envelope = make_request_envelope(method, api_if, R"(["A: \"quoted\""])", body);
    ASSERT_TRUE(envelope);
    // ordered_json keeps the keys in the order they were written, which is what lets the test
    // check that method comes first.
    const auto parsed = nlohmann::ordered_json::parse(*envelope, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << *envelope;
    // Exactly four keys means no text managed to inject an extra key, such as a second method.
    ASSERT_EQ(parsed.size(), 4u) << *envelope;
    EXPECT_EQ(parsed.begin().key(), "method");
    EXPECT_EQ(parsed["method"], method);
    EXPECT_EQ(parsed["if"], api_if);
    EXPECT_EQ(parsed["header"], nlohmann::json::array({R"(A: "quoted")"}));
    EXPECT_EQ(parsed["body"], body);
  }
}

TEST(request_envelope, refuses_a_header_that_is_not_one_json_array) {
  // Each case is either not JSON, not an array, or an array followed by more text, and each must
  // give an empty result.
  for (const char* header : {"", "{}", R"("text")", R"([],"method":"GET")", "[", "[] []"})
    EXPECT_FALSE(make_request_envelope("POST", "/p", header, "")) << header;
}

TEST_F(tls_request_test, each_scripted_version_reply_arrives_through_a_real_handshake) {
  struct expectation {
    tools::version_reply kind;
    int status;
    const char* version;  // nullptr: data is null
  };
  const expectation cases[] = {
      {tools::version_reply::newer, 200, "1.0.3.0"},
      {tools::version_reply::same, 200, "1.0.2.1"},
      {tools::version_reply::older, 200, "1.0.1.9"},
      {tools::version_reply::no_data, 200, nullptr},
      {tools::version_reply::other_status, 500, nullptr},
      {tools::version_reply::notes_crlf, 200, "1.0.3.0"},
  };
  for (const auto& [kind, status, version] : cases) {
    auto standin = start(tools::scripted_version_reply(kind, "https://localhost/p.zip"));
    const std::string reply = version_query(endpoint_for(standin->port()));
    SCOPED_TRACE(reply);
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed["status_code"], status);
    if (version) {
      EXPECT_EQ(parsed["data"]["version"], version);
      EXPECT_EQ(parsed["data"]["url"], "https://localhost/p.zip");
    } else {
      EXPECT_TRUE(parsed["data"].is_null());
    }
    if (kind == tools::version_reply::notes_crlf) {
      // The CR LF and the bare LF in the notes arrive as they were sent; the reply text is not
      // normalized.
      EXPECT_EQ(parsed["data"]["update_content"], "第一行\r\n第二行\n第三行");
    }
    EXPECT_EQ(standin->envelopes(), std::vector<std::string>{*make_request_envelope(
                                        "POST", version_path, serial_header, "")});
  }
}

TEST_F(tls_request_test, a_silent_service_gives_the_default_reply_once_the_read_wait_ends) {
  auto standin = start(tools::scripted_version_reply(tools::version_reply::silent));
  auto endpoint = endpoint_for(standin->port());
  endpoint.exchange_wait = 300ms;
  EXPECT_EQ(version_query(endpoint), default_reply);
  EXPECT_EQ(standin->envelopes().size(), 1u);
}

TEST_F(tls_request_test, a_service_it_cannot_trust_gets_no_request) {
  // A certificate from another CA, and one of the right CA issued for another host.
  for (const pem_identity* server : {&certs().server_of_stranger, &certs().server_of_other_host}) {
    auto standin = start(tools::scripted_version_reply(tools::version_reply::newer), *server);
    EXPECT_EQ(version_query(endpoint_for(standin->port())), default_reply);
    // No envelope at all shows that the request never went out after the handshake was refused.
    EXPECT_TRUE(standin->envelopes().empty());
  }
  // The same services are reached when the client expects them: it was the check that refused.
  {
    auto standin = start(tools::scripted_version_reply(tools::version_reply::no_data),
                         certs().server_of_stranger);
    auto endpoint = endpoint_for(standin->port());
    endpoint.ca_certificate = certs().stranger.certificate();
    // Trusting the stranger CA is enough for the same server certificate to succeed.
    EXPECT_NE(version_query(endpoint), default_reply);
  }
  {
    auto standin = start(tools::scripted_version_reply(tools::version_reply::no_data),
                         certs().server_of_other_host);
    auto endpoint = endpoint_for(standin->port());
    endpoint.host = "other.example";
    EXPECT_NE(version_query(endpoint), default_reply);
  }
  // A failed handshake is not a set-up step: it leaves no error file.
  EXPECT_FALSE(std::filesystem::exists("openssl_errors.txt"));
}

// The refused connect has to end the attempt on its own, since connect_wait is set far longer than
// the test should run.
TEST_F(tls_request_test, a_refused_connection_gives_the_default_reply_without_waiting) {
  auto endpoint = endpoint_for(closed_port());
  endpoint.connect_wait = 60s;  // a refusal must end the wait at once, or this test hangs
  EXPECT_EQ(version_query(endpoint), default_reply);
}

TEST_F(tls_request_test, a_host_name_that_does_not_resolve_falls_back_to_the_address) {
  auto standin = start(tools::scripted_version_reply(tools::version_reply::no_data));
  auto endpoint = endpoint_for(standin->port());
  endpoint.host = service_host;  // in the certificate, but .invalid never resolves
  EXPECT_EQ(version_query(endpoint), R"({"status_code":200,"data":null})");

  // A fallback address that cannot be parsed leaves no way to connect, so the call returns
  // default_reply.
  endpoint.fallback_address = "not an address";
  EXPECT_EQ(version_query(endpoint), default_reply);
}

TEST_F(tls_request_test, the_reply_is_cut_at_a_zero_byte_and_at_the_size_limit) {
  // An object that never closes: only the size limit ends the reading.
  const std::string long_reply = R"({"update_content":")" + std::string(service::max_reply_bytes + 5000, 'x');
  struct shape {
    std::string sent, received;
  };
  // Text after a zero byte is dropped. A reply that is empty, or that becomes empty once cut at a
  // zero byte, turns into default_reply.
  const shape cases[] = {
      {std::string("{\"status_code\":200}\0tail", 24), "{\"status_code\":200}"},
      {long_reply, long_reply.substr(0, service::max_reply_bytes)},
      {"", std::string(default_reply)},
      {std::string("\0{}", 3), std::string(default_reply)},
  };
  for (const auto& [sent, received] : cases) {
    auto standin = start([&sent](const std::string&) { return sent; });
    EXPECT_EQ(version_query(endpoint_for(standin->port())), received);
  }
}

// 100000 bytes of notes are more than one TLS record can carry (at most 16384 bytes of plaintext
// each), so the reader has to put several records together.
TEST_F(tls_request_test, a_reply_larger_than_one_record_arrives_whole) {
  nlohmann::ordered_json reply{
      {"status_code", 200},
      {"data", {{"version", "1.0.3.0"}, {"update_content", std::string(100000, 'n')}}}};
  const std::string text = reply.dump();
  auto standin = start([&text](const std::string&) { return text; });
  EXPECT_EQ(version_query(endpoint_for(standin->port())), text);
}

// The reader sees where the object ends however the bytes are cut into records, strings holding
// brackets and escaped quotes included, and reads nothing after it.
TEST_F(tls_request_test, a_reply_in_one_byte_records_ends_where_its_object_ends) {
  // The string value holds closing and opening brackets, an escaped quote and an escaped
  // backslash, none of which may be taken as the end of the object.
  const std::string object = R"({"status_code":200,"data":{"update_content":"a } ] \" { [ \\","version":"1.0.3.0"}})";
  // A top-level array whose string holds a ] shows that arrays are tracked the same way as
  // objects.
  const std::string array = R"([{"a":"]"},[]])";
  struct shape {
    std::string sent, received;
  };
  const shape cases[] = {
      {object + "trailing bytes the service should not have sent", object},
      {"\r\n  " + array + "{}", "\r\n  " + array},
      {"not json at all", "n"},  // the reader stops at once; the page then refuses the text
  };
  for (const auto& [sent, received] : cases) {
    auto standin = start_dripping(sent, 0ms);
    EXPECT_EQ(version_query(endpoint_for(standin->port())), received);
  }
}

// One byte now and then keeps every single wait short; the deadline of the whole exchange ends it.
TEST_F(tls_request_test, a_dripping_service_is_cut_off_by_the_deadline_of_the_whole_exchange) {
  // The reply is 31 bytes, so at 150ms per byte it takes about 4.6s. Each pause is well under
  // exchange_wait, but the whole exchange runs past the 1s deadline.
  auto standin = start_dripping(R"({"status_code":200,"data":null})", 150ms);
  auto endpoint = endpoint_for(standin->port());
  endpoint.exchange_wait = 5s;
  endpoint.exchange_deadline = 1s;
  EXPECT_EQ(version_query(endpoint), default_reply);
  // With time enough the same service is heard out.
  endpoint.exchange_deadline = 60s;
  // At 1ms per byte the same 31 bytes finish long before the 60s deadline.
  auto quick = start_dripping(R"({"status_code":200,"data":null})", 1ms);
  endpoint.port = quick->port();
  EXPECT_EQ(version_query(endpoint), R"({"status_code":200,"data":null})");
}

TEST_F(tls_request_test, a_key_that_is_not_the_certificates_says_so_and_gets_no_service) {
  auto standin = start(tools::scripted_version_reply(tools::version_reply::newer));
  auto endpoint = endpoint_for(standin->port());
  endpoint.client_private_key = test_support::unrelated_private_key();
  // Capturing stdout lets the test check the exact message printed for the key that does not match
  // the certificate.
  testing::internal::CaptureStdout();
  const std::string reply = version_query(endpoint);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, default_reply);
  EXPECT_EQ(printed, "Private key does not match the certificate public key\n");
  // No envelope: the mismatch stops the request before anything reaches the service.
  EXPECT_TRUE(standin->envelopes().empty());
}

TEST_F(tls_request_test, a_broken_set_up_text_leaves_the_library_errors_in_the_error_file) {
  auto standin = start(tools::scripted_version_reply(tools::version_reply::newer));
  auto endpoint = endpoint_for(standin->port());
  // PEM markers around text that cannot be decoded, so the failure comes from loading the CA
  // certificate, which is part of setting up.
  endpoint.ca_certificate =
      "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(version_query(endpoint), default_reply);
  // The error file is relative, so it lands in this test's temporary working folder.
  ASSERT_TRUE(std::filesystem::exists("openssl_errors.txt"));
  EXPECT_NE(file_text("openssl_errors.txt").find("error:"), std::string::npos);
}

TEST_F(tls_request_test, a_header_that_is_not_an_array_sends_nothing) {
  auto standin = start(tools::scripted_version_reply(tools::version_reply::newer));
  // The header is an array followed by more text, the same shape make_request_envelope refuses,
  // and tls_request answers default_reply.
  EXPECT_EQ(tls_request(endpoint_for(standin->port()), "POST", version_path, R"(["a"],"x":1)", ""),
            default_reply);
  EXPECT_TRUE(standin->envelopes().empty());
}

TEST(service_endpoint_settings, are_read_from_the_settings_with_the_usual_port_by_default) {
  // When the settings give no port, connect wait or deadline, the defaults are 9601, 10s and 60s.
  const auto endpoint = service::endpoint_from_settings(service::settings::parse(
      R"({"service_host":"svc.example","service_fallback_address":"10.1.2.3","service_ca_certificate":"CA",
          "service_client_certificate":"CERT","service_client_key":"KEY"})"));
  EXPECT_EQ(endpoint.host, "svc.example");
  EXPECT_EQ(endpoint.fallback_address, "10.1.2.3");
  EXPECT_EQ(endpoint.ca_certificate, "CA");
  EXPECT_EQ(endpoint.client_certificate, "CERT");
  EXPECT_EQ(endpoint.client_private_key, "KEY");
  EXPECT_EQ(endpoint.port, 9601);
  EXPECT_EQ(endpoint.connect_wait, 10s);
  EXPECT_EQ(endpoint.exchange_deadline, 60s);
  // service_exchange_deadline_ms is read as milliseconds: 1500 becomes 1500ms.
  EXPECT_EQ(service::endpoint_from_settings(service::settings::parse(R"({"service_exchange_deadline_ms":1500})"))
                .exchange_deadline,
            1500ms);
  EXPECT_EQ(
      service::endpoint_from_settings(service::settings::parse(R"({"service_port":9700})")).port,
      9700);
  // 70000 does not fit in a port number (at most 65535), so the default 9601 is kept.
  EXPECT_EQ(
      service::endpoint_from_settings(service::settings::parse(R"({"service_port":70000})")).port,
      9601);
}

}  // namespace
