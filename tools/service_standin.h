// A stand-in of the maker's service for tests and for trying the update check on one machine: TLS
// on a local port, a client certificate demanded and checked against one CA, one request envelope
// and one reply per connection, and the version query answered from a script.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_st;

namespace tools {

// How the version query is answered.
enum class version_reply {
  newer,         // status 200, a version above the program's, its package address and notes
  same,          // status 200, the program's own version
  older,         // status 200, a version below the program's
  no_data,       // status 200, data null
  other_status,  // status 500, data null
  notes_crlf,    // like newer, with notes whose lines end in "\r\n" and "\n"
  silent,        // the connection is taken and the handshake made, but no reply is ever sent
};

// Reads a reply name as the command line gives it ("newer", "no-data", ...).
std::optional<version_reply> version_reply_named(std::string_view name);

// What the stand-in answers one envelope with; nullopt keeps the connection open without a reply.
using reply_script = std::function<std::optional<std::string>(const std::string& envelope)>;

// The version query answered as `kind` says; other interface paths get status 404, a version query
// without its "Goods-Serial" header status 400. `package_url` is the address the newer reply names.
reply_script scripted_version_reply(version_reply kind, std::string package_url = {});

struct standin_config {
  std::string server_certificate;  // PEM; may be followed by intermediate certificates
  std::string server_private_key;  // PEM
  std::string client_ca;           // PEM of the CA whose client certificates are accepted
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port (see port())
  reply_script reply;
  // The reply goes out in TLS records of at most this many bytes (0: as the library cuts it),
  // with `record_pause` between them: a slow or dripping service.
  std::size_t reply_record_bytes = 0;
  std::chrono::milliseconds record_pause{0};
};

class service_standin {
 public:
  // Listens at once; throws std::runtime_error when a certificate or key does not load or the
  // port cannot be taken.
  explicit service_standin(standin_config config);
  ~service_standin();
  service_standin(const service_standin&) = delete;
  service_standin& operator=(const service_standin&) = delete;

  std::uint16_t port() const { return port_; }
  // The envelopes received so far, in the order they were read.
  std::vector<std::string> envelopes() const;
  // Stops listening and ends every open connection.
  void stop();

 private:
  struct connection_worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct context_holder;

  void accept_loop();
  void serve(int fd);
  void write_reply(ssl_st* ssl, std::string_view reply);
  void join_finished_workers();

  standin_config config_;
  std::shared_ptr<context_holder> context_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<std::string> envelopes_;
  std::list<connection_worker> workers_;
  std::thread acceptor_;
};

}  // namespace tools
