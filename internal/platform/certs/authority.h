// The local root certificate authority: a self-signed ECDSA P-256 certificate and its key,
// kept as two PEM files in one folder. It signs the leaf certificates that the proxy and
// the mock servers present.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/platform/certs/ossl.h"

namespace vantrell::platform::certs {

inline const base::Error ErrNoAuthority =
    base::Error::Sentinel("корневой сертификат ещё не создан");
inline const base::Error ErrKeyMismatch =
    base::Error::Sentinel("ключ корневого сертификата не соответствует сертификату");

inline constexpr std::string_view kCertificateFile = "vantrell-ca.pem";
inline constexpr std::string_view kKeyFile = "vantrell-ca-key.pem";

// What the user is shown about the root certificate.
struct Info {
  std::string common_name;
  std::string fingerprint;    // Fingerprint() of the certificate
  std::string serial_number;  // decimal digits
  base::Time not_before;      // UTC
  base::Time not_after;       // UTC
  std::string file_path;      // the full path of "vantrell-ca.pem"
};

// Immutable once built; share it freely between threads.
class Authority {
 public:
  Authority(ossl::X509Ptr certificate, ossl::KeyPtr key, std::string certificate_pem,
            std::string directory);

  // The root certificate and its private key; owned by the authority.
  X509* Certificate() const { return certificate_.get(); }
  EVP_PKEY* PrivateKey() const { return key_.get(); }
  // The certificate file's content as read or written.
  const std::string& CertificatePEM() const { return certificate_pem_; }
  // The certificate's raw DER: what is fingerprinted, served to devices and compared by the
  // trust test.
  const std::string& CertificateDER() const { return certificate_der_; }
  const std::string& Directory() const { return directory_; }
  TimePoint NotAfter() const { return not_after_; }

  certs::Info Info() const;
  // The full path of "vantrell-ca.pem".
  std::string CertificatePath() const;
  // Deletes both files; a missing file is no error; both deletions are always attempted.
  base::Status Remove() const;

 private:
  ossl::X509Ptr certificate_;
  ossl::KeyPtr key_;
  std::string certificate_pem_;
  std::string certificate_der_;
  std::string directory_;
  TimePoint not_after_;
};

using AuthorityPtr = std::shared_ptr<const Authority>;

// Reads and checks the two files of `directory`; never writes. ErrNoAuthority when either
// file is missing, ErrKeyMismatch when the key is not the certificate's.
base::Result<AuthorityPtr> Load(std::string_view directory);
// Makes a new key and root certificate valid from `now` less an hour for 1825 days, and
// writes both files (the folder is created with mode 0700), replacing any that exist.
base::Result<AuthorityPtr> Create(std::string_view directory,
                                  TimePoint now = std::chrono::system_clock::now());
// Loads the authority; creates a new one when a file is missing, the key does not match or
// the certificate has expired at `now`. Files that exist but cannot be read or decoded are
// never overwritten: their error is returned.
base::Result<AuthorityPtr> LoadOrCreate(std::string_view directory,
                                        TimePoint now = std::chrono::system_clock::now());

// SHA-256 of the DER as 32 upper-case hexadecimal pairs joined by ":".
std::string Fingerprint(std::string_view der);

}  // namespace vantrell::platform::certs
