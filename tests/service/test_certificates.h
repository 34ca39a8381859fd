// Certificates made on the spot for TLS tests: a CA that issues server and client certificates
// (P-256 keys, valid from an hour ago for a day), all as PEM texts.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct pem_identity {
  std::string certificate;
  std::string private_key;
};

class test_authority {
 public:
  explicit test_authority(const std::string& common_name);
  ~test_authority();
  test_authority(const test_authority&) = delete;
  test_authority& operator=(const test_authority&) = delete;

  const std::string& certificate() const { return identity_.certificate; }

  // A server certificate for the given DNS names (and 127.0.0.1).
  pem_identity issue_server(const std::vector<std::string>& dns_names) const;
  // A client certificate.
  pem_identity issue_client(const std::string& common_name) const;

 private:
  struct keys;
  pem_identity issue(const std::string& common_name, const std::string& extra_extensions) const;

  std::unique_ptr<keys> keys_;
  pem_identity identity_;
};

// A private key that belongs to no certificate.
std::string unrelated_private_key();

}  // namespace test_support
