// One request to the maker's service: a fresh TCP connection, TLS with certificates on both
// sides, one request envelope written, one reply read, closed. Never fails outward: every failure
// answers the default reply, which reads like a service reply with status 0 and no data.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/settings.h"

namespace service {

inline constexpr std::string_view default_reply = R"({"status_code": 0, "data": null})";

// The longest reply kept; anything beyond is cut off.
inline constexpr std::size_t max_reply_bytes = 409599;

// Where and how to reach the service. The PEM texts and the address come from the settings.
struct service_endpoint {
  std::string ca_certificate;      // PEM: the one CA the service's certificate must chain to
  std::string client_certificate;  // PEM: presented to the service
  std::string client_private_key;  // PEM, without pass phrase: the client certificate's key
  std::string host;              // DNS name, resolved at every request; checked in the certificate
  std::string fallback_address;  // dotted IPv4, used when the host name does not resolve
  std::uint16_t port = 9601;
  std::chrono::milliseconds connect_wait{10'000};
  // Bounds each wait for the service during the handshake, the write and the read, so that a
  // service that stops answering cannot hold a worker thread for ever.
  std::chrono::milliseconds exchange_wait{20'000};
  // Bounds the whole exchange, from the connect to the last byte of the reply: a service that
  // sends a byte now and then never lets a single wait end.
  std::chrono::milliseconds exchange_deadline{60'000};
};

// Setting keys read by endpoint_from_settings.
namespace setting_keys {
inline constexpr std::string_view ca_certificate = "service_ca_certificate";
inline constexpr std::string_view client_certificate = "service_client_certificate";
inline constexpr std::string_view client_private_key = "service_client_key";
inline constexpr std::string_view host = "service_host";
inline constexpr std::string_view fallback_address = "service_fallback_address";
inline constexpr std::string_view port = "service_port";
inline constexpr std::string_view exchange_deadline = "service_exchange_deadline_ms";
}  // namespace setting_keys

service_endpoint endpoint_from_settings(const settings& values);

// The request envelope: {"method": "…","if":"…","header":[…],"body":"…"}. Method, interface path
// and body are placed as JSON string contents (texts that need no escaping come out unchanged);
// the header must be a JSON array text and goes in as it is. nullopt when it is not an array.
std::optional<std::string> make_request_envelope(std::string_view method, std::string_view api_if,
                                                 std::string_view header, std::string_view body);

// Sends one request and answers the reply text (up to its first zero byte) or default_reply.
std::string tls_request(const service_endpoint& endpoint, std::string_view method,
                        std::string_view api_if, std::string_view header, std::string_view body);

// The same against the endpoint named by the program's settings, read afresh for this request.
std::string tls_request(std::string_view method, std::string_view api_if, std::string_view header,
                        std::string_view body);

// Rewrites "openssl_errors.txt" in the current folder with this thread's TLS error queue (which
// that empties). When the file cannot be opened, nothing is written and the queue stays.
void dump_openssl_errors();

}  // namespace service
