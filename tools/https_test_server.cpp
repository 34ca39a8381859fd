// A small HTTPS file server for tests of downloads: serves the files of one folder over HTTP/1.1
// (HEAD and GET, one request per connection) on a free loopback port, which it prints as its
// first line on standard output. It runs until it is stopped by a signal.
//
//   https_test_server --root DIR --cert PEM --key PEM
//                     [--no-length /NAME]...        answer NAME without Content-Length
//                     [--stall /NAME]...            send half of NAME, then nothing more
//                     [--silent /NAME]...           read the request for NAME, answer nothing
//                     [--drip /NAME]...             send NAME ten bytes a second
//                     [--redirect /FROM LOCATION]...  answer FROM with 302 and LOCATION
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/open_file.h"
#include "service/openssl_handles.h"

namespace {

struct options {
  std::filesystem::path root;
  std::string cert_file;
  std::string key_file;
  std::set<std::string> no_length;
  std::set<std::string> stall;
  std::set<std::string> silent;
  std::set<std::string> drip;
  std::map<std::string, std::string> redirects;
};

bool parse_options(int argc, char** argv, options& opts) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--root" && has_value) opts.root = argv[++i];
    else if (arg == "--cert" && has_value) opts.cert_file = argv[++i];
    else if (arg == "--key" && has_value) opts.key_file = argv[++i];
    else if (arg == "--no-length" && has_value) opts.no_length.insert(argv[++i]);
    else if (arg == "--stall" && has_value) opts.stall.insert(argv[++i]);
    else if (arg == "--silent" && has_value) opts.silent.insert(argv[++i]);
    else if (arg == "--drip" && has_value) opts.drip.insert(argv[++i]);
    else if (arg == "--redirect" && i + 2 < argc) {
      const std::string from = argv[++i];
      opts.redirects[from] = argv[++i];
    } else return false;
  }
  return !opts.root.empty() && !opts.cert_file.empty() && !opts.key_file.empty();
}

bool send_all(SSL* ssl, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, 16384));
    const int n = SSL_write(ssl, data.data() + sent, chunk);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The request head, up to the blank line; empty when the peer sent none.
std::string read_head(SSL* ssl) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// The file that a request path names inside the root; empty for a path that would leave it.
std::filesystem::path file_for(const options& opts, const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  const auto relative = std::filesystem::path(path.substr(1)).lexically_normal();
  if (relative.empty() || *relative.begin() == "..") return {};
  return opts.root / relative;
}

// Waits until the client gives up and closes the connection.
void wait_for_client_to_leave(SSL* ssl) {
  char ignored[256];
  while (SSL_read(ssl, ignored, sizeof ignored) > 0) {
  }
}

void answer(SSL* ssl, const options& opts) {
  const std::string head = read_head(ssl);
  std::istringstream line(head.substr(0, head.find("\r\n")));
  std::string method, path, version;
  line >> method >> path >> version;
  if (opts.silent.count(path)) {
    wait_for_client_to_leave(ssl);
    return;
  }
  const bool is_head = method == "HEAD";
  if (!is_head && method != "GET") {
    send_all(ssl, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (const auto redirect = opts.redirects.find(path); redirect != opts.redirects.end()) {
    send_all(ssl, "HTTP/1.1 302 Found\r\nLocation: " + redirect->second +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const auto file = file_for(opts, path);
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
    const std::string body = "not found\n";
    send_all(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + (is_head ? "" : body));
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n";
  if (!opts.no_length.count(path)) response += "Content-Length: " + std::to_string(content.size()) + "\r\n";
  response += "\r\n";
  if (!send_all(ssl, response) || is_head) return;
  if (opts.stall.count(path)) {
    send_all(ssl, content.substr(0, content.size() / 2));
    wait_for_client_to_leave(ssl);
    return;
  }
  if (opts.drip.count(path)) {
    // Never still for long, never getting anywhere: until the client gives up.
    for (const char byte : content) {
      if (!send_all(ssl, std::string(1, byte))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return;
  }
  send_all(ssl, content);
}

void serve_connection(int fd, SSL_CTX* ctx, const options& opts) {
  const platform::open_file connection(fd);
  const service::ssl_connection ssl(SSL_new(ctx));
  if (!ssl || SSL_set_fd(ssl.get(), connection.fd()) != 1 || SSL_accept(ssl.get()) != 1) return;
  answer(ssl.get(), opts);
  SSL_shutdown(ssl.get());
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  if (!parse_options(argc, argv, opts)) {
    std::cerr << "usage: https_test_server --root DIR --cert PEM --key PEM [--no-length /NAME]... "
                 "[--stall /NAME]... [--silent /NAME]... [--drip /NAME]... [--redirect /FROM LOCATION]...\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const service::ssl_context ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), opts.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), opts.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  const platform::open_file listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener.fd() < 0 || bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.fd(), 16) != 0 ||
      getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::cout << ntohs(address.sin_port) << std::endl;
  for (;;) {
    const int fd = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve_connection, fd, ctx.get(), std::cref(opts)).detach();
  }
}
