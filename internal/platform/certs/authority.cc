#include "internal/platform/certs/authority.h"

#include <openssl/asn1.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/certs/x509_build.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::certs {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMaxFileSize = 1 << 20;
constexpr auto kRootLifetime = 43800h;  // 1825 days

base::Result<ossl::X509Ptr> DecodeCertificate(std::string_view text) {
  ossl::PemBlock block;
  if (!ossl::PemDecodeFirst(text, &block) || block.label != "CERTIFICATE") {
    return base::Fail("файл не содержит сертификата в формате PEM");
  }
  const auto* p = reinterpret_cast<const unsigned char*>(block.bytes.data());
  const unsigned char* end = p + block.bytes.size();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block.bytes.size())));
  if (!cert)
    return base::Fail(base::Wrap("разобрать сертификат", ossl::LastError("malformed certificate")));
  if (p != end) {
    return base::Fail(base::Wrap("разобрать сертификат", base::Error::New("trailing data")));
  }
  return cert;
}

// Whether `der` begins like an RFC 5915 ECPrivateKey: a SEQUENCE whose first element is the
// INTEGER 1 and whose second is an OCTET STRING. A PKCS#8 PrivateKeyInfo (version 0, then an
// algorithm SEQUENCE) does not.
bool LooksLikeSec1(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  long left = static_cast<long>(der.size());
  long len = 0;
  int tag = 0;
  int cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, left) & 0x80 || tag != V_ASN1_SEQUENCE) return false;
  const unsigned char* end = p + len;
  if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_INTEGER ||
      cls != V_ASN1_UNIVERSAL || len != 1 || *p != 1) {
    return false;
  }
  p += len;
  if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_OCTET_STRING ||
      cls != V_ASN1_UNIVERSAL) {
    return false;
  }
  return true;
}

// The key as SEC 1 (RFC 5915) DER only: a PKCS#8 key is refused.
base::Result<ossl::KeyPtr> DecodePrivateKey(std::string_view text) {
  ossl::PemBlock block;
  if (!ossl::PemDecodeFirst(text, &block)) {
    return base::Fail("файл не содержит ключа в формате PEM");
  }
  if (!LooksLikeSec1(block.bytes)) {
    ERR_clear_error();
    return base::Fail(base::Wrap("разобрать ключ", base::Error::New("not a SEC 1 EC private key")));
  }
  EVP_PKEY* raw = nullptr;
  OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "EC",
                                                         EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (dctx == nullptr) {
    return base::Fail(base::Wrap("разобрать ключ", ossl::LastError("no EC key decoder")));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(block.bytes.data());
  size_t len = block.bytes.size();
  int ok = OSSL_DECODER_from_data(dctx, &p, &len);
  OSSL_DECODER_CTX_free(dctx);
  ossl::KeyPtr key(raw);
  if (ok != 1 || !key) {
    return base::Fail(base::Wrap("разобрать ключ", ossl::LastError("malformed EC private key")));
  }
  ERR_clear_error();  // the decoder leaves notes of the formats it tried
  return key;
}

base::Result<std::string> EncodePrivateKey(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ectx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  if (ectx == nullptr) {
    return base::Fail(base::Wrap("сериализовать ключ", ossl::LastError("no EC key encoder")));
  }
  unsigned char* data = nullptr;
  size_t len = 0;
  int ok = OSSL_ENCODER_to_data(ectx, &data, &len);
  OSSL_ENCODER_CTX_free(ectx);
  if (ok != 1 || data == nullptr) {
    return base::Fail(base::Wrap("сериализовать ключ", ossl::LastError("cannot encode the key")));
  }
  std::string der(reinterpret_cast<const char*>(data), len);
  OPENSSL_clear_free(data, len);
  std::string pem = ossl::PemEncode("EC PRIVATE KEY", der);
  OPENSSL_cleanse(der.data(), der.size());
  return pem;
}

base::Status WriteFile(const std::string& directory, std::string_view name, std::string_view data,
                         unsigned mode) {
  std::string path = base::JoinPath(directory, name);
  auto written = safefs::WriteFile(path, data, mode);
  if (!written) return base::Fail(base::Wrapf(written.error(), "записать {}", name));
  return base::Ok();
}

}  // namespace

Authority::Authority(ossl::X509Ptr certificate, ossl::KeyPtr key, std::string certificate_pem,
                     std::string directory)
    : certificate_(std::move(certificate)),
      key_(std::move(key)),
      certificate_pem_(std::move(certificate_pem)),
      certificate_der_(ossl::ToDer(certificate_.get())),
      directory_(std::move(directory)),
      not_after_(ossl::ToTimePoint(X509_get0_notAfter(certificate_.get()))) {}

certs::Info Authority::Info() const {
  certs::Info info;
  info.common_name = x509::CommonName(certificate_.get());
  info.fingerprint = Fingerprint(certificate_der_);
  info.serial_number = ossl::SerialDecimal(certificate_.get());
  info.not_before =
      base::Time::FromSystem(ossl::ToTimePoint(X509_get0_notBefore(certificate_.get())));
  info.not_after = base::Time::FromSystem(not_after_);
  info.file_path = CertificatePath();
  return info;
}

std::string Authority::CertificatePath() const {
  return base::JoinPath(directory_, kCertificateFile);
}

base::Status Authority::Remove() const {
  std::vector<base::Error> failures;
  for (std::string_view name : {kCertificateFile, kKeyFile}) {
    std::string path = base::JoinPath(directory_, name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      failures.push_back(base::Wrapf(base::PathError("remove", path, errno), "удалить {}", name));
    }
  }
  return base::Join(std::move(failures));
}

std::string Fingerprint(std::string_view der) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  base::Sha256Digest digest = base::Sha256(der);
  std::string out;
  out.reserve(digest.size() * 3 - 1);
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

base::Result<AuthorityPtr> Load(std::string_view directory) {
  std::string dir(directory);
  auto cert_text = safefs::ReadFile(base::JoinPath(dir, kCertificateFile), kMaxFileSize);
  if (!cert_text) {
    if (base::IsNotExist(cert_text.error())) return base::Fail(ErrNoAuthority);
    return base::Fail(base::Wrap("прочитать корневой сертификат", cert_text.error()));
  }
  auto key_text = safefs::ReadFile(base::JoinPath(dir, kKeyFile), kMaxFileSize);
  if (!key_text) {
    if (base::IsNotExist(key_text.error())) return base::Fail(ErrNoAuthority);
    return base::Fail(base::Wrap("прочитать ключ корневого сертификата", key_text.error()));
  }
  VT_ASSIGN_OR_RETURN(ossl::X509Ptr cert, DecodeCertificate(*cert_text));
  auto key = DecodePrivateKey(*key_text);
  OPENSSL_cleanse(key_text->data(), key_text->size());
  if (!key) return base::Fail(key.error());
  EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  if (cert_key == nullptr || EVP_PKEY_eq(cert_key, key->get()) != 1) {
    ERR_clear_error();
    return base::Fail(ErrKeyMismatch);
  }
  return std::make_shared<const Authority>(std::move(cert), std::move(*key), std::move(*cert_text),
                                           std::move(dir));
}

base::Result<AuthorityPtr> Create(std::string_view directory, TimePoint now) {
  std::string dir(directory);
  auto key = ossl::NewP256Key();
  if (!key) return base::Fail(base::Wrap("создать ключ корневого сертификата", key.error()));

  ossl::X509Ptr cert(X509_new());
  if (!cert)
    return base::Fail(
        base::Wrap("подписать корневой сертификат", ossl::LastError("out of memory")));
  if (auto serial = ossl::SetRandomSerial(cert.get()); !serial) {
    return base::Fail(base::Wrap("создать серийный номер", serial.error()));
  }
  x509::Template tmpl;
  tmpl.organization = "Vantrell";
  tmpl.common_name = "Vantrell Root CA";
  tmpl.not_before = now - 1h;
  tmpl.not_after = now + kRootLifetime;
  tmpl.is_ca = true;
  tmpl.key_usage = "digitalSignature,keyCertSign,cRLSign";
  if (auto signed_ok = x509::Sign(cert.get(), tmpl, key->get(), nullptr, key->get()); !signed_ok) {
    return base::Fail(base::Wrap("подписать корневой сертификат", signed_ok.error()));
  }

  std::string der = ossl::ToDer(cert.get());
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ossl::X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!parsed) {
    return base::Fail(
        base::Wrap("разобрать созданный сертификат", ossl::LastError("malformed certificate")));
  }
  std::string cert_pem = ossl::PemEncode("CERTIFICATE", der);
  VT_ASSIGN_OR_RETURN(std::string key_pem, EncodePrivateKey(key->get()));

  if (auto made = base::MkdirAll(dir, 0700); !made) {
    return base::Fail(base::Wrap("создать каталог сертификатов", made.error()));
  }
  // The file layer keeps the permission bits of a file it replaces. The private key must
  // never inherit a wider mode from an earlier file, so an old key file goes first and the
  // new one is always created with 0600.
  std::string key_path = base::JoinPath(dir, kKeyFile);
  if (::unlink(key_path.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    return base::Fail(
        base::Wrapf(base::PathError("remove", key_path, err), "записать {}", kKeyFile));
  }
  auto key_written = WriteFile(dir, kKeyFile, key_pem, 0600);
  OPENSSL_cleanse(key_pem.data(), key_pem.size());
  VT_RETURN_IF_ERROR(key_written);
  VT_RETURN_IF_ERROR(WriteFile(dir, kCertificateFile, cert_pem, 0644));
  return std::make_shared<const Authority>(std::move(parsed), std::move(*key), std::move(cert_pem),
                                           std::move(dir));
}

base::Result<AuthorityPtr> LoadOrCreate(std::string_view directory, TimePoint now) {
  auto loaded = Load(directory);
  if (!loaded) {
    if (base::Is(loaded.error(), ErrNoAuthority) || base::Is(loaded.error(), ErrKeyMismatch)) {
      return Create(directory, now);
    }
    return loaded;
  }
  if (now > (*loaded)->NotAfter()) return Create(directory, now);
  return loaded;
}

}  // namespace vantrell::platform::certs
