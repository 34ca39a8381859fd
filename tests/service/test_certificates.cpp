/*
 * Builds throwaway certificates for TLS tests with OpenSSL. test_authority makes a self-signed
 * authority with a P-256 key; issue makes a fresh key and a certificate signed by that authority,
 * with optional subject alternative names; both hand back the certificate and key as PEM texts.
 * The handle types from openssl_handles own each OpenSSL object, and every failing step that
 * require checks throws runtime_error.
 */
#include "tests/service/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "service/openssl_handles.h"

namespace test_support {

namespace {

using key_ptr = service::private_key_ptr;
using service::bio_ptr;
using service::certificate_ptr;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

key_ptr make_key() {
  key_ptr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

std::string pem_of(X509* certificate) {
  const bio_ptr out(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(out.get(), certificate) == 1, "certificate to PEM");
  char* data = nullptr;
  // The memory BIO's data is not zero-terminated, so the returned length bounds the copy, which is
  // made before out frees the buffer.
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string pem_of(EVP_PKEY* key) {
  const bio_ptr out(BIO_new(BIO_s_mem()));
  // With no cipher and no password, the key is written as unencrypted PEM.
  require(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key to PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& text) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are set so that "hash" and "keyid:always" can be computed; for the
  // authority both are itself.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const service::certificate_extension_ptr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, text.c_str()));
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension.get(), -1);
}

certificate_ptr make_certificate(const std::string& common_name, EVP_PKEY* subject_key,
                                 X509* issuer) {
  certificate_ptr certificate(X509_new());
  X509_set_version(certificate.get(), X509_VERSION_3);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive as an ASN.1 INTEGER.
  serial[0] &= 0x7F;
  const service::big_number_ptr number(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()));
  // Valid from one hour before now until one day after.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // With no issuer the certificate names itself as issuer, which makes it self-signed.
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(certificate.get(), subject_key);
  return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
  require(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
}

}  // namespace

struct test_authority::keys {
  key_ptr key;
  certificate_ptr certificate;
};

test_authority::test_authority(const std::string& common_name) : keys_(std::make_unique<keys>()) {
  keys_->key = make_key();
  keys_->certificate = make_certificate(common_name, keys_->key.get(), nullptr);
  X509* ca = keys_->certificate.get();
  // Marks the certificate as an authority that may sign certificates; its subject key identifier
  // lets the leaves' authority key identifiers point to it.
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  sign(ca, keys_->key.get());
  identity_ = {pem_of(ca), pem_of(keys_->key.get())};
}

test_authority::~test_authority() = default;

pem_identity test_authority::issue(const std::string& common_name,
                                   const std::string& extra_extensions) const {
  const key_ptr key = make_key();
  // Each issued identity gets its own new key.
  const certificate_ptr certificate =
      make_certificate(common_name, key.get(), keys_->certificate.get());
  X509* leaf = certificate.get();
  X509* issuer = keys_->certificate.get();
  add_extension(leaf, issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf, issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(leaf, issuer, NID_subject_key_identifier, "hash");
  add_extension(leaf, issuer, NID_authority_key_identifier, "keyid:always");
  if (!extra_extensions.empty())
    add_extension(leaf, issuer, NID_subject_alt_name, extra_extensions);
  // Signed with the authority's key, not the leaf's own key.
  sign(leaf, keys_->key.get());
  return {pem_of(leaf), pem_of(key.get())};
}

pem_identity test_authority::issue_server(const std::vector<std::string>& dns_names) const {
  std::string names;
  for (const auto& dns : dns_names) names += "DNS:" + dns + ",";
  names += "IP:127.0.0.1";
  return issue(dns_names.empty() ? "127.0.0.1" : dns_names.front(), names);
}

pem_identity test_authority::issue_client(const std::string& common_name) const {
  // A client certificate carries no subject alternative names.
  return issue(common_name, "");
}

// A key that belongs to no certificate issued here.
std::string unrelated_private_key() { return pem_of(make_key().get()); }

}  // namespace test_support
