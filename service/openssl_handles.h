// OpenSSL objects, each released with its owner: one set for the request client and for the
// tools and tests that speak TLS with it or make its certificates.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace service {

// Calls OpenSSL's own release function for the object.
template <auto release>
struct openssl_release {
  template <class Object>
  void operator()(Object* object) const {
    release(object);
  }
};

using ssl_context = std::unique_ptr<SSL_CTX, openssl_release<SSL_CTX_free>>;
using ssl_connection = std::unique_ptr<SSL, openssl_release<SSL_free>>;
using certificate_ptr = std::unique_ptr<X509, openssl_release<X509_free>>;
using certificate_extension_ptr = std::unique_ptr<X509_EXTENSION, openssl_release<X509_EXTENSION_free>>;
using private_key_ptr = std::unique_ptr<EVP_PKEY, openssl_release<EVP_PKEY_free>>;
using bio_ptr = std::unique_ptr<BIO, openssl_release<BIO_free>>;
using big_number_ptr = std::unique_ptr<BIGNUM, openssl_release<BN_free>>;

}  // namespace service
