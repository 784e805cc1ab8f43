// Building and signing the two kinds of certificate this program makes: its root and the
// server leaves the root signs.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/certs/ossl.h"

namespace vantrell::platform::certs::x509 {

struct Template {
  std::string organization;
  std::string common_name;
  TimePoint not_before;
  TimePoint not_after;
  // A CA: basic constraints CA with path length 0 and a subject key identifier. Otherwise
  // an end entity: CA false, server authentication only, an authority key identifier.
  bool is_ca = false;
  // Key usage names as OpenSSL spells them ("digitalSignature,keyCertSign").
  std::string key_usage;
  // Subject alternative names: an IP address literal becomes an IP entry, any other name a
  // DNS entry (end entities only).
  std::vector<std::string> names;
};

// Fills `cert` (whose serial is already set) from the template with `subject_key`'s public
// half (nullptr: `cert` already holds its public key), issued by `issuer` (nullptr:
// self-signed) and signed with `signer` (ECDSA-SHA256). Basic constraints and key usage are
// critical.
base::Status Sign(X509* cert, const Template& tmpl, EVP_PKEY* subject_key, X509* issuer,
                  EVP_PKEY* signer);

// The subject's common name, or "" when it has none.
std::string CommonName(const X509* cert);

// The 4 or 16 bytes of an IP address literal in the strict form (dotted IPv4 without
// leading zeros, IPv6 without a zone); an IPv4-mapped IPv6 address gives its 4 IPv4 bytes.
// Empty when the text is not such a literal.
std::string IpBytes(const std::string& text);

}  // namespace vantrell::platform::certs::x509
