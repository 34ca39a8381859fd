// How long the TLS client takes to read replies of 10, 20 and 40 KB that the service sends one
// byte per TLS record: the client has to see where the reply ends after every record, which must
// cost in proportion to the reply, not to its square. Not a test: it prints the times.
//
//   reply_reading_bench [largest size in KB]      (default 40; the sizes double up to it from 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/tls_request.h"
#include "tests/service/test_certificates.h"
#include "tools/service_standin.h"

namespace {

// A version reply whose release notes fill it to `bytes`, brackets and quotes in the notes
// included, as the service may send them.
std::string reply_of(std::size_t bytes) {
  std::string reply = R"({"status_code":200,"data":{"version":"1.0.3.0","update_content":")";
  const std::string filler = R"(修复了 [若干] {问题} \"引号\" )";
  while (reply.size() + filler.size() + 3 < bytes) reply += filler;
  return reply + R"("}})";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest_kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
  test_support::test_authority authority("Bench CA");
  const test_support::pem_identity server = authority.issue_server({"localhost"});
  const test_support::pem_identity client = authority.issue_client("bench client");

  std::printf("reply size   records   time to read\n");
  for (std::size_t kb = 10; kb <= largest_kb; kb *= 2) {
    const std::string reply = reply_of(kb * 1024);
    tools::standin_config config;
    config.server_certificate = server.certificate;
    config.server_private_key = server.private_key;
    config.client_ca = authority.certificate();
    config.reply = [reply](const std::string&) { return reply; };
    config.reply_record_bytes = 1;
    tools::service_standin standin(std::move(config));

    service::service_endpoint endpoint;
    endpoint.ca_certificate = authority.certificate();
    endpoint.client_certificate = client.certificate;
    endpoint.client_private_key = client.private_key;
    endpoint.host = "localhost";
    endpoint.fallback_address = "127.0.0.1";
    endpoint.port = standin.port();
    endpoint.exchange_deadline = std::chrono::minutes(10);

    const auto start = std::chrono::steady_clock::now();
    const std::string answer = service::tls_request(endpoint, "POST", "/api/client/version/query", "[]", "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%6zu KB   %7zu   %8.3f s%s\n", kb, reply.size(), seconds, answer == reply ? "" : "   (reply not whole!)");
  }
  return 0;
}
