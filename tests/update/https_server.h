// A loopback HTTPS server for download tests: tools/https_test_server, started with certificates
// made for the test (a CA of its own and a server certificate for 127.0.0.1), stopped at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace update_test {

// Writes ca.pem, server.pem and server-key.pem into `folder`: a fresh CA and a server certificate
// that it signed for the names of `alt_names` (127.0.0.1 and localhost unless told otherwise).
struct test_certificates {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};
test_certificates make_certificates(const std::filesystem::path& folder,
                                    const std::string& alt_names = "IP:127.0.0.1,DNS:localhost");

class https_server {
 public:
  // Serves `root`; `extra_arguments` are the server's per-file options (--no-length /NAME ...).
  https_server(const std::filesystem::path& root, const test_certificates& certificates,
               const std::vector<std::string>& extra_arguments = {});
  ~https_server();
  https_server(const https_server&) = delete;
  https_server& operator=(const https_server&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;

 private:
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace update_test
