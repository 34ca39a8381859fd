/*
 * Runs a TLS server that demands a client certificate from a configured CA, reads one JSON
 * envelope per connection, records it and answers with whatever the configured reply script
 * returns. The constructor builds the server context from PEM text, binds and listens, and only
 * then starts the accept thread. Each accepted connection gets its own worker thread, kept in
 * workers_ with a done flag so that finished workers are joined on the next accept and the rest by
 * stop(). lock_ guards envelopes_ and workers_, and stopping_ is polled by the accept loop, the
 * reply writer and silent connections. scripted_version_reply builds a script that checks the
 * envelope and answers the version query with fixed replies.
 */
#include "tools/service_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "platform/open_file.h"
#include "service/openssl_handles.h"

namespace tools {

namespace {

// The only interface path the script answers; a request for any other path gets status 404.
constexpr std::string_view version_query_path = "/api/client/version/query";
// A header line counts as the serial header only if it starts with this prefix and has at least
// one more character after it.
constexpr std::string_view serial_header_prefix = "Goods-Serial: ";
// Reading of one envelope stops at 1 MiB even if the bytes are not yet a complete JSON document.
constexpr std::size_t max_envelope_bytes = 1 << 20;
// Poll timeout, and also the longest single sleep in the pause loops, so stopping_ is looked at
// about this often.
constexpr int poll_interval_ms = 100;

using service::bio_ptr;
using service::certificate_ptr;
using service::private_key_ptr;
using service::ssl_connection;

// The memory stream reads the string's own bytes, so `text` must outlive the returned stream.
bio_ptr read_only_stream(const std::string& text) {
  return bio_ptr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Reads PEM certificates in order until one fails to parse, so the first certificate in the text
// comes first in the chain.
std::vector<certificate_ptr> read_certificates(const std::string& pem) {
  std::vector<certificate_ptr> chain;
  const bio_ptr stream = read_only_stream(pem);
  // A stream that could not be created gives an empty chain, which the constructor rejects.
  while (stream) {
    certificate_ptr certificate(PEM_read_bio_X509(stream.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    chain.push_back(std::move(certificate));
  }
  // The read that ends the loop leaves an error on OpenSSL's queue; clearing it keeps later checks
  // from seeing it.
  ERR_clear_error();
  return chain;
}

// The stand-in's own threads never die of a client that went away while it was writing.
void hold_back_sigpipe_on_this_thread() {
  // Blocking SIGPIPE makes a write to a closed peer fail with EPIPE instead of ending the process.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

// Expects an array of strings and skips non-string entries; for example, "Goods-Serial: " alone
// fails because it is only as long as the prefix, while "Goods-Serial: 42" passes.
bool has_serial_header(const nlohmann::json& header) {
  if (!header.is_array()) return false;
  for (const auto& line : header) {
    if (!line.is_string()) continue;
    const std::string text = line.get<std::string>();
    if (text.size() > serial_header_prefix.size() && text.starts_with(serial_header_prefix))
      return true;
  }
  return false;
}

// For example, status_only(404) gives {"status_code":404,"data":null}; ordered_json keeps
// status_code first.
std::string status_only(int status) {
  return nlohmann::ordered_json{{"status_code", status}, {"data", nullptr}}.dump();
}

std::string release_reply(const std::string& version, const std::string& url,
                          const std::string& notes) {
  nlohmann::ordered_json data{{"version", version}, {"url", url}, {"update_content", notes}};
  return nlohmann::ordered_json{{"status_code", 200}, {"data", data}}.dump();
}

}  // namespace

// Defined only here, so the header can name the holder without OpenSSL's types.
struct service_standin::context_holder {
  service::ssl_context context;
};

std::optional<version_reply> version_reply_named(std::string_view name) {
  static const std::pair<std::string_view, version_reply> names[] = {
      {"newer", version_reply::newer},
      {"same", version_reply::same},
      {"older", version_reply::older},
      {"no-data", version_reply::no_data},
      {"other-status", version_reply::other_status},
      {"notes-crlf", version_reply::notes_crlf},
      {"silent", version_reply::silent}};
  // A linear search over the table; an unknown name gives nullopt.
  for (const auto& [text, kind] : names)
    if (text == name) return kind;
  return std::nullopt;
}

reply_script scripted_version_reply(version_reply kind, std::string package_url) {
  // An empty address is replaced by a fixed default package address.
  if (package_url.empty()) package_url = "https://localhost/langtuo/package.zip";
  // kind and the URL are captured by value, so the script does not depend on the caller's
  // arguments.
  return [kind, package_url](const std::string& envelope) -> std::optional<std::string> {
    // Parsing without exceptions: input that is not valid JSON becomes a discarded value and gets
    // status 400.
    const auto request = nlohmann::json::parse(envelope, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return status_only(400);
    // A missing field defaults to "", which never matches, so it gets 404; method and path are
    // checked before the header, so a wrong path without a header still gets 404.
    if (request.value("method", "") != "POST" || request.value("if", "") != version_query_path)
      return status_only(404);
    // A missing header becomes JSON null, which is not an array, so the request gets 400.
    if (!has_serial_header(request.value("header", nlohmann::json()))) return status_only(400);
    switch (kind) {
      case version_reply::newer:
        return release_reply("1.0.3.0", package_url, "修复了若干问题\n提升了稳定性");
      case version_reply::same:
        return release_reply("1.0.2.1", package_url, "");
      case version_reply::older:
        return release_reply("1.0.1.9", package_url, "");
      case version_reply::no_data:
        return status_only(200);
      case version_reply::other_status:
        return status_only(500);
      case version_reply::notes_crlf:
        return release_reply("1.0.3.0", package_url, "第一行\r\n第二行\n第三行");
      case version_reply::silent:
        // serve() then keeps the connection open without answering.
        return std::nullopt;
    }
    // Reached only for a kind value outside the enumerators.
    return status_only(500);
  };
}

service_standin::service_standin(standin_config config)
    : config_(std::move(config)), context_(std::make_shared<context_holder>()) {
  // OPENSSL_INIT_NO_ATEXIT keeps OpenSSL from registering its own cleanup at process exit.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  context_->context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* context = context_->context.get();
  if (!context) throw std::runtime_error("no TLS server context");

  // The first certificate becomes the server certificate and any further ones are added as its
  // chain.
  auto chain = read_certificates(config_.server_certificate);
  if (chain.empty() || SSL_CTX_use_certificate(context, chain.front().get()) != 1)
    throw std::runtime_error("the server certificate does not load");
  for (std::size_t i = 1; i < chain.size(); ++i) SSL_CTX_add1_chain_cert(context, chain[i].get());
  const bio_ptr key_stream = read_only_stream(config_.server_private_key);
  const private_key_ptr key(PEM_read_bio_PrivateKey(key_stream.get(), nullptr, nullptr, nullptr));
  // SSL_CTX_check_private_key fails when the key does not belong to the loaded certificate.
  if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
      SSL_CTX_check_private_key(context) != 1)
    throw std::runtime_error("the server key does not load or does not match its certificate");

  const auto client_cas = read_certificates(config_.client_ca);
  if (client_cas.empty()) throw std::runtime_error("the client CA certificate does not load");
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // Every CA certificate in client_ca goes into the trust store used to verify client
  // certificates.
  for (const auto& ca : client_cas) X509_STORE_add_cert(store, ca.get());
  // With both flags, the handshake fails for a client that sends no certificate or one these CAs
  // do not verify.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("no socket");
  const int reuse = 1;
  // Lets a fixed port be bound again while connections from an earlier run still linger.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config_.port);
  // On failure the descriptor is closed here, because the destructor does not run when the
  // constructor throws.
  if (inet_pton(AF_INET, config_.bind_address.c_str(), &address.sin_addr) != 1 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on " + config_.bind_address + ":" +
                             std::to_string(config_.port) + ": " + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel chose the port, and getsockname reads back the port actually bound.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, so a throw anywhere above leaves no thread to join.
  acceptor_ = std::thread([this] { accept_loop(); });
}

service_standin::~service_standin() { stop(); }

std::vector<std::string> service_standin::envelopes() const {
  const std::lock_guard hold(lock_);
  // Returns a copy taken under lock_, so callers may read it while workers append.
  return envelopes_;
}

void service_standin::stop() {
  // Only the first call goes on; later calls, including the one from the destructor, return at
  // once.
  if (stopping_.exchange(true)) return;
  // The acceptor is joined first so that no worker is added after the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::list<connection_worker> workers;
  {
    const std::lock_guard hold(lock_);
    // The list is taken under lock_ but joined outside it, because workers lock lock_ to record
    // envelopes.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
  ::close(listen_fd_);
}

void service_standin::join_finished_workers() {
  const std::lock_guard hold(lock_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // done is set only after serve() returns, so this join waits at most for the thread to exit.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void service_standin::accept_loop() {
  hold_back_sigpipe_on_this_thread();
  while (!stopping_) {
    pollfd watched{listen_fd_, POLLIN, 0};
    // The poll timeout lets the loop see stopping_; timeouts and poll errors just go round again.
    if (::poll(&watched, 1, poll_interval_ms) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Reaping before each new worker keeps finished threads from piling up in workers_.
    join_finished_workers();
    // The flag is shared by the worker's lambda and the list entry, which may outlive each other.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::lock_guard hold(lock_);
    workers_.push_back({std::thread([this, fd, done] {
                          serve(fd);
                          // Set after every return path of serve(), early ones included.
                          done->store(true);
                        }),
                        done});
  }
}

void service_standin::write_reply(SSL* ssl, std::string_view reply) {
  // With 0, the whole reply goes to one SSL_write. For example, a 10-byte reply with 4-byte
  // records is sent as 4, 4 and 2 bytes, with pauses after the first two only, since 8 < 10 but 12
  // is not.
  const std::size_t record = config_.reply_record_bytes ? config_.reply_record_bytes : reply.size();
  for (std::size_t at = 0; at < reply.size() && !stopping_; at += record) {
    const std::string_view piece = reply.substr(at, record);
    if (SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) <= 0) return;
    if (config_.record_pause.count() > 0 && at + record < reply.size()) {
      // In short steps, so that stopping the stand-in does not wait for a long pause.
      const auto until = std::chrono::steady_clock::now() + config_.record_pause;
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min(config_.record_pause, std::chrono::milliseconds(poll_interval_ms)));
    }
  }
}

void service_standin::serve(int raw_fd) {
  hold_back_sigpipe_on_this_thread();
  const platform::open_file fd(raw_fd);
  const timeval limit{5, 0};
  // The 5-second send and receive timeouts bound every blocking read and write, including the
  // handshake and the envelope reading, which do not check stopping_.
  setsockopt(fd.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  const ssl_connection ssl(SSL_new(context_->context.get()));
  if (!ssl) return;
  SSL_set_fd(ssl.get(), fd.fd());
  if (SSL_accept(ssl.get()) != 1) {
    // A failed handshake, such as a client without an accepted certificate, ends the connection;
    // its OpenSSL errors are discarded.
    ERR_clear_error();
    return;
  }

  std::string envelope;
  char buffer[16384];
  while (envelope.size() < max_envelope_bytes) {
    const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    envelope.append(buffer, static_cast<std::size_t>(got));
    // The whole buffer is tested after each read, so an envelope split over several records, such
    // as `{"method":` followed by the rest, is read until it parses, the peer closes or the cap is
    // reached.
    if (nlohmann::json::accept(envelope)) break;
  }
  ERR_clear_error();
  // When nothing was read, nothing is recorded and no reply is sent.
  if (envelope.empty()) return;
  {
    const std::lock_guard hold(lock_);
    // Recorded before the script runs, so envelopes() also lists requests that get no answer.
    envelopes_.push_back(envelope);
  }

  // With no script configured, every connection behaves like the silent reply.
  const std::optional<std::string> reply = config_.reply ? config_.reply(envelope) : std::nullopt;
  if (!reply) {
    // Silent: keep the connection until the client gives up or the stand-in stops.
    while (!stopping_) {
      pollfd watched{fd.fd(), POLLIN, 0};
      const int ready = ::poll(&watched, 1, poll_interval_ms);
      if (ready < 0) break;
      // Any data the client sends is read and dropped; a read of zero or less means the peer
      // closed or failed.
      if (ready > 0 && SSL_read(ssl.get(), buffer, sizeof buffer) <= 0) break;
    }
    ERR_clear_error();
    return;
  }
  write_reply(ssl.get(), *reply);
  // Sends the TLS close notification after the full reply.
  SSL_shutdown(ssl.get());
  ERR_clear_error();
}

}  // namespace tools
