#include "service/tls_request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/open_file.h"
#include "service/json_reply_end.h"
#include "service/openssl_handles.h"

namespace service {

namespace {

// A TCP socket of one request: shut down in both directions and closed when the request ends.
class socket_handle {
 public:
  socket_handle() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~socket_handle() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  socket_handle(const socket_handle&) = delete;
  socket_handle& operator=(const socket_handle&) = delete;
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The TLS connection of one request; sends the close notification when a session was made.
class tls_connection {
 public:
  explicit tls_connection(SSL_CTX* context) : ssl_(SSL_new(context)) {}
  ~tls_connection() {
    if (!ssl_) return;
    if (established_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  tls_connection(const tls_connection&) = delete;
  tls_connection& operator=(const tls_connection&) = delete;
  bool valid() const { return ssl_ != nullptr; }
  SSL* get() const { return ssl_; }
  void mark_established() { established_ = true; }

 private:
  SSL* ssl_;
  bool established_ = false;
};

// Writing to a connection the service has closed raises SIGPIPE, which would end the whole
// program. The signal is held back on this thread for the request, and one that our own writes
// raised is taken before the thread's mask is restored.
class sigpipe_held_back {
 public:
  sigpipe_held_back() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
  }
  ~sigpipe_held_back() {
    if (sigismember(&previous_, SIGPIPE)) return;
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{};
      sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  sigpipe_held_back(const sigpipe_held_back&) = delete;
  sigpipe_held_back& operator=(const sigpipe_held_back&) = delete;

 private:
  sigset_t previous_{};
};

// Key texts are never protected by a pass phrase; this keeps the library from asking for one on
// a terminal when a key is.
int refuse_pass_phrase(char*, int, int, void*) { return 0; }

bio_ptr read_only_stream(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  return bio_ptr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

certificate_ptr load_pem_certificate(std::string_view text) {
  const bio_ptr stream = read_only_stream(text);
  if (!stream) {
    dump_openssl_errors();
    return nullptr;
  }
  return certificate_ptr(PEM_read_bio_X509(stream.get(), nullptr, refuse_pass_phrase, nullptr));
}

private_key_ptr load_pem_private_key(std::string_view text) {
  const bio_ptr stream = read_only_stream(text);
  if (!stream) {
    dump_openssl_errors();
    return nullptr;
  }
  return private_key_ptr(
      PEM_read_bio_PrivateKey(stream.get(), nullptr, refuse_pass_phrase, nullptr));
}

// The context trusts exactly this CA: no default or system locations are loaded.
void add_ca_certificate(SSL_CTX* context, std::string_view text) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (!store) {
    dump_openssl_errors();
    return;
  }
  const certificate_ptr certificate = load_pem_certificate(text);
  if (!certificate) {
    dump_openssl_errors();
    return;
  }
  if (X509_STORE_add_cert(store, certificate.get()) != 1) dump_openssl_errors();
}

void use_client_certificate(SSL_CTX* context, std::string_view text) {
  const certificate_ptr certificate = load_pem_certificate(text);
  if (!certificate || SSL_CTX_use_certificate(context, certificate.get()) != 1)
    dump_openssl_errors();
}

void use_client_private_key(SSL_CTX* context, std::string_view text) {
  const private_key_ptr key = load_pem_private_key(text);
  if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1) dump_openssl_errors();
}

void initialise_tls_library() {
  // No clean-up at exit: a request still in flight when the program ends must not meet a library
  // that is being torn down under it.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

ssl_context make_client_context(const service_endpoint& endpoint) {
  ssl_context context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    dump_openssl_errors();
    return nullptr;
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  add_ca_certificate(context.get(), endpoint.ca_certificate);
  use_client_certificate(context.get(), endpoint.client_certificate);
  use_client_private_key(context.get(), endpoint.client_private_key);
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    std::cout << "Private key does not match the certificate public key" << std::endl;
    ERR_clear_error();
  }
  return context;
}

std::optional<in_addr> parse_ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address;
}

// The host name is resolved anew at every request; the fallback address serves when it does not.
std::optional<in_addr> service_address(const service_endpoint& endpoint) {
  if (!endpoint.host.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(endpoint.host.c_str(), nullptr, &hints, &found) == 0 && found) {
      const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
      freeaddrinfo(found);
      return address;
    }
  }
  return parse_ipv4(endpoint.fallback_address);
}

int milliseconds_of(std::chrono::milliseconds wait) {
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, std::numeric_limits<int>::max()));
}

bool set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// The time of one exchange: every wait for the socket is bounded by the wait for one step and by
// what is left of the deadline of the whole exchange.
class exchange_clock {
 public:
  explicit exchange_clock(const service_endpoint& endpoint)
      : step_wait_(endpoint.exchange_wait),
        deadline_(std::chrono::steady_clock::now() + endpoint.exchange_deadline) {}

  std::chrono::milliseconds left() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }
  std::chrono::milliseconds next_wait(std::chrono::milliseconds step_wait) const {
    return std::min(step_wait, left());
  }
  std::chrono::milliseconds next_wait() const { return next_wait(step_wait_); }
  bool expired() const { return left().count() == 0; }

 private:
  std::chrono::milliseconds step_wait_;
  std::chrono::steady_clock::time_point deadline_;
};

// Waits until the socket is ready for `events` (or reports an error, which the next call on it
// then sees); false when the wait ran out.
bool wait_for_socket(int fd, short events, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, milliseconds_of(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Connects within the wait. A refused or failed connection ends the wait at once. The socket is
// left non-blocking: every later step waits for it through the exchange's clock.
bool connect_within(int fd, in_addr address, std::uint16_t port, std::chrono::milliseconds wait) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr = address;
  if (!set_blocking(fd, false)) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (errno != EINPROGRESS) return false;
    if (!wait_for_socket(fd, POLLOUT, wait)) return false;
    int connect_error = 0;
    socklen_t length = sizeof connect_error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &connect_error, &length) != 0 || connect_error != 0)
      return false;
  }
  return true;
}

// Runs one TLS call (handshake, write or read) to its end on the non-blocking socket, waiting for
// the socket whenever the library asks to. Answers the call's result; none when a wait ran out.
template <typename Call>
std::optional<int> run_tls_call(SSL* ssl, int fd, const exchange_clock& clock, Call call) {
  for (;;) {
    const int result = call();
    if (result > 0) return result;
    short events = 0;
    switch (SSL_get_error(ssl, result)) {
      case SSL_ERROR_WANT_READ:
        events = POLLIN;
        break;
      case SSL_ERROR_WANT_WRITE:
        events = POLLOUT;
        break;
      default:
        return result;
    }
    if (!wait_for_socket(fd, events, clock.next_wait())) return std::nullopt;
  }
}

// The client names the service it means (SNI) and accepts only a certificate issued for it.
void expect_service_identity(SSL* ssl, const service_endpoint& endpoint) {
  if (endpoint.host.empty()) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint.fallback_address.c_str());
    return;
  }
  if (parse_ipv4(endpoint.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint.host.c_str());
    return;
  }
  SSL_set_tlsext_host_name(ssl, endpoint.host.c_str());
  SSL_set1_host(ssl, endpoint.host.c_str());
}

void append_json_string_contents(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 15];
        } else {
          out += c;
        }
    }
  }
}

// Reads the reply: records until the text is one whole JSON object or array, the service closes,
// the text holds a zero byte or the size limit is reached; what came is then the reply, cut at
// its first zero byte. None when the exchange's time ran out first.
std::optional<std::string> read_reply(SSL* ssl, int fd, const exchange_clock& clock) {
  std::string buffer(max_reply_bytes, '\0');
  std::size_t received = 0;
  json_reply_end end;
  while (received < max_reply_bytes) {
    // A service that keeps sending would otherwise never let a wait run out.
    if (clock.expired()) return std::nullopt;
    const std::optional<int> got = run_tls_call(ssl, fd, clock, [&] {
      return SSL_read(ssl, buffer.data() + received, static_cast<int>(max_reply_bytes - received));
    });
    if (!got) return std::nullopt;
    if (*got <= 0) break;
    const std::string_view piece(buffer.data() + received, static_cast<std::size_t>(*got));
    received += static_cast<std::size_t>(*got);
    if (piece.find('\0') != std::string_view::npos) break;
    if (end.feed(piece) != json_reply_end::state::incomplete) break;
  }
  buffer.resize(received);
  if (const auto zero = buffer.find('\0'); zero != std::string::npos) buffer.resize(zero);
  return buffer;
}

}  // namespace

service_endpoint endpoint_from_settings(const settings& values) {
  service_endpoint endpoint;
  endpoint.ca_certificate = values.get(setting_keys::ca_certificate);
  endpoint.client_certificate = values.get(setting_keys::client_certificate);
  endpoint.client_private_key = values.get(setting_keys::client_private_key);
  endpoint.host = values.get(setting_keys::host);
  endpoint.fallback_address = values.get(setting_keys::fallback_address);
  const std::int64_t port = values.get_int(setting_keys::port, endpoint.port);
  if (port > 0 && port <= 65535) endpoint.port = static_cast<std::uint16_t>(port);
  const std::int64_t deadline = values.get_int(setting_keys::exchange_deadline, 0);
  if (deadline > 0) endpoint.exchange_deadline = std::chrono::milliseconds(deadline);
  return endpoint;
}

std::optional<std::string> make_request_envelope(std::string_view method, std::string_view api_if,
                                                 std::string_view header, std::string_view body) {
  // The header goes in unchanged, so it must be exactly one JSON array: anything else could end
  // the array early and add keys of its own to the envelope.
  const auto parsed_header = nlohmann::json::parse(header, nullptr, false);
  if (parsed_header.is_discarded() || !parsed_header.is_array()) return std::nullopt;

  std::string envelope;
  envelope.reserve(42 + method.size() + api_if.size() + header.size() + body.size());
  envelope += R"({"method": ")";
  append_json_string_contents(envelope, method);
  envelope += R"(","if":")";
  append_json_string_contents(envelope, api_if);
  envelope += R"(","header":)";
  envelope += header;
  envelope += R"(,"body":")";
  append_json_string_contents(envelope, body);
  envelope += R"("})";
  return envelope;
}

void dump_openssl_errors() {
  const platform::open_stream file(std::fopen("openssl_errors.txt", "w"));
  if (!file) return;
  ERR_print_errors_fp(file.get());
}

std::string tls_request(const service_endpoint& endpoint, std::string_view method,
                        std::string_view api_if, std::string_view header, std::string_view body) {
  const std::string fallback(default_reply);
  const std::optional<std::string> envelope = make_request_envelope(method, api_if, header, body);
  if (!envelope || envelope->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fallback;

  const sigpipe_held_back pipe_guard;
  initialise_tls_library();
  const ssl_context context = make_client_context(endpoint);
  if (!context) return fallback;

  const socket_handle socket;
  if (!socket.valid()) return fallback;
  const exchange_clock clock(endpoint);
  const std::optional<in_addr> address = service_address(endpoint);
  if (!address) return fallback;
  if (!connect_within(socket.fd(), *address, endpoint.port, clock.next_wait(endpoint.connect_wait)))
    return fallback;

  tls_connection connection(context.get());
  if (!connection.valid()) return fallback;
  SSL_set_fd(connection.get(), socket.fd());
  expect_service_identity(connection.get(), endpoint);
  SSL* const ssl = connection.get();
  // Handshake, write and read failures leave no trace in the error file: only set-up steps dump.
  const std::optional<int> handshake = run_tls_call(ssl, socket.fd(), clock, [ssl] { return SSL_connect(ssl); });
  if (handshake != 1) {
    ERR_clear_error();
    return fallback;
  }
  connection.mark_established();

  const std::optional<int> written = run_tls_call(ssl, socket.fd(), clock, [&] {
    return SSL_write(ssl, envelope->data(), static_cast<int>(envelope->size()));
  });
  if (!written || *written <= 0) {
    ERR_clear_error();
    return fallback;
  }
  const std::optional<std::string> reply = read_reply(ssl, socket.fd(), clock);
  ERR_clear_error();
  if (!reply || reply->empty()) return fallback;
  return *reply;
}

std::string tls_request(std::string_view method, std::string_view api_if, std::string_view header,
                        std::string_view body) {
  return tls_request(endpoint_from_settings(load_program_settings()), method, api_if, header, body);
}

}  // namespace service
