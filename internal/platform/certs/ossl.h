// Small OpenSSL helpers shared by the authority and the issuer: owning pointers, error
// texts, serials, times and names.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::platform::certs {

using TimePoint = std::chrono::system_clock::time_point;

namespace ossl {

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

// An error whose text is OpenSSL's reason for the most recent failure on this thread
// ("asn1 encoding routines: wrong tag"), or `fallback` when OpenSSL recorded none. The
// thread's error queue is cleared either way.
base::Error LastError(std::string_view fallback);

// A fresh key on the NIST P-256 curve.
base::Result<KeyPtr> NewP256Key();
// The same, held in OpenSSL's older key form. Putting such a key into a certificate takes a
// few microseconds, where OpenSSL 3.0's provider encoders take a few hundred: the issuer
// uses it for the one key that goes into every leaf.
base::Result<KeyPtr> NewLegacyP256Key();

// Sets a uniformly random serial number below 2^128 that is not zero (a serial must be
// positive).
base::Status SetRandomSerial(X509* cert);

// The certificate's serial number in decimal digits.
std::string SerialDecimal(const X509* cert);

// An X.509 time as a point in time (UTC).
TimePoint ToTimePoint(const ASN1_TIME* t);
base::Status SetTime(ASN1_TIME* t, TimePoint at);

// The DER of a certificate.
std::string ToDer(const X509* cert);

// One PEM block: "-----BEGIN <label>-----", base64 in lines of 64 characters, the end line.
std::string PemEncode(std::string_view label, std::string_view der);

// The first PEM block of `text`, whatever its label.
struct PemBlock {
  std::string label;
  std::string bytes;
};
bool PemDecodeFirst(std::string_view text, PemBlock* out);

}  // namespace ossl
}  // namespace vantrell::platform::certs
