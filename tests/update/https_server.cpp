/*
 * Generates a throwaway P-256 CA and a server certificate it signs, writes both as PEM files, and
 * runs the test server program as a child process pointed at a root folder and those files. The
 * constructor spawns the program with its standard output sent into a pipe and reads the first
 * line to learn the port. It throws if no positive port arrives. stop() is called by the
 * destructor and on a failed start; it sends SIGTERM and reaps the child once, leaving pid_ at -1.
 * url() builds addresses from the learned port.
 */
#include "tests/update/https_server.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <stdexcept>

#include "platform/open_file.h"
#include "service/openssl_handles.h"

// Passed to posix_spawn so the server child inherits the test's environment.
extern char** environ;

namespace update_test {

namespace {

using pkey_ptr = service::private_key_ptr;
using x509_ptr = service::certificate_ptr;

// Turns any failed OpenSSL step into a runtime_error naming that step, so certificate set-up
// either completes or throws.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate set-up failed: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Giving the context both issuer and subject lets the "hash" and "keyid" values derive key
  // identifiers from the certificates' keys; for a self-signed CA both are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  const service::certificate_extension_ptr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  require(ext != nullptr, "extension");
  // Position -1 appends the extension after any already added.
  X509_add_ext(cert, ext.get(), -1);
}

x509_ptr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                          long serial, bool is_ca, const std::string& alt_names) {
  x509_ptr cert(X509_new());
  require(cert != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  // make_certificates passes 1 for the CA and 2 for the server, so the two certificates under the
  // CA's name differ in serial.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago, so the certificate is already in force even if clocks differ
  // slightly; it expires after 7 * 24 * 3600 = 604800 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  // With no issuer the certificate is self-signed: its issuer name is its own subject, it is its
  // own signer for the extensions, and it is signed with its own key.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // X509_sign returns the signature length on success and 0 or less on failure, hence the > 0
  // test.
  require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Either part may be null and is then skipped; the key is written unencrypted (no cipher, no
// passphrase), so the server can load it as is.
void write_pem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
  const platform::open_stream out(std::fopen(file.c_str(), "wb"));
  require(out != nullptr, "open PEM file");
  if (cert) require(PEM_write_X509(out.get(), cert) == 1, "PEM_write_X509");
  if (key) require(PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
}

}  // namespace

// Both keys are fresh on every call. The CA is built first because the server certificate is
// signed with its key and names it as issuer. Existing files of the same names are truncated by
// "wb".
test_certificates make_certificates(const std::filesystem::path& folder, const std::string& alt_names) {
  pkey_ptr ca_key(EVP_EC_gen("P-256"));
  pkey_ptr server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "EVP_EC_gen");
  x509_ptr ca = make_certificate(ca_key.get(), "update test CA", nullptr, nullptr, 1, true, {});
  x509_ptr server = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false, alt_names);
  std::filesystem::create_directories(folder);
  test_certificates files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  write_pem(files.ca_file, ca.get(), nullptr);
  write_pem(files.cert_file, server.get(), nullptr);
  write_pem(files.key_file, nullptr, server_key.get());
  return files;
}

https_server::https_server(const std::filesystem::path& root, const test_certificates& certificates,
                           const std::vector<std::string>& extra_arguments) {
  std::vector<std::string> args = {LTQ_HTTPS_TEST_SERVER, "--root", root.string(), "--cert",
                                   certificates.cert_file.string(), "--key", certificates.key_file.string()};
  args.insert(args.end(), extra_arguments.begin(), extra_arguments.end());
  std::vector<char*> argv;
  // The char pointers point into args, which stays alive until posix_spawn has copied them.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2 copy on its standard output
  // survives exec, because that copy does not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once, so read returns 0 when the child exits or closes its
  // output instead of waiting on a writer the parent holds itself.
  close(pipe_fds[1]);
  // On a failed spawn there is no child to stop, so pid_ is reset before throwing.
  if (spawned != 0) {
    close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start the test server");
  }
  // The server prints its port as its first line once it listens.
  std::string line;
  pollfd wait_for{pipe_fds[0], POLLIN, 0};
  // Reads until a newline arrives, a 10-second poll wait passes with no data, or read reports end
  // or error. Each poll restarts the wait, so a slow trickle can take longer in total.
  while (line.find('\n') == std::string::npos && poll(&wait_for, 1, 10000) > 0) {
    char buffer[64];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  // atoi stops at the first non-digit, so "8443\n" gives 8443. Empty or non-numeric output gives
  // 0, which stops the child and throws.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stop();
    throw std::runtime_error("the test server did not start");
  }
}

https_server::~https_server() { stop(); }

void https_server::stop() {
  // Guarded by pid_, so repeated calls, and a destructor after a failed start, do nothing.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Blocks until the child has exited and reaps it, so no zombie outlives the object.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string https_server::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace update_test
