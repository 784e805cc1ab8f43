// NewLegacyP256Key uses the EC_KEY functions that OpenSSL 3 marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "internal/platform/certs/ossl.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <ctime>

#include "internal/base/crypto.h"

namespace vantrell::platform::certs::ossl {

base::Error LastError(std::string_view fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return base::Error::New(std::string(fallback));
  const char* lib = ERR_lib_error_string(last);
  const char* reason = ERR_reason_error_string(last);
  std::string text;
  if (lib != nullptr) text.append(lib).append(": ");
  if (reason != nullptr) {
    text.append(reason);
  } else {
    text.append(fallback);
  }
  return base::Error::New(std::move(text));
}

base::Result<KeyPtr> NewP256Key() {
  KeyPtr key(EVP_EC_gen(SN_X9_62_prime256v1));
  if (!key) return base::Fail(LastError("key generation failed"));
  return key;
}

base::Result<KeyPtr> NewLegacyP256Key() {
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (ec == nullptr || EC_KEY_generate_key(ec) != 1) {
    EC_KEY_free(ec);
    return base::Fail(LastError("key generation failed"));
  }
  KeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return base::Fail(LastError("out of memory"));
  }
  return key;
}

base::Status SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  std::unique_ptr<BIGNUM, Free> bn;
  do {
    base::RandomBytes(bytes, sizeof bytes);
    bn.reset(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!bn) return base::Fail(LastError("out of memory"));
  } while (BN_is_zero(bn.get()));
  if (BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
    return base::Fail(LastError("cannot set the serial number"));
  }
  return base::Ok();
}

std::string SerialDecimal(const X509* cert) {
  std::unique_ptr<BIGNUM, Free> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) return "";
  char* text = BN_bn2dec(bn.get());
  if (text == nullptr) return "";
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

TimePoint ToTimePoint(const ASN1_TIME* t) {
  struct tm parts {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &parts) != 1) return TimePoint{};
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

base::Status SetTime(ASN1_TIME* t, TimePoint at) {
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  if (ASN1_TIME_set(t, secs) == nullptr) return base::Fail(LastError("cannot set a time"));
  return base::Ok();
}

std::string ToDer(const X509* cert) {
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return "";
  std::string out(static_cast<size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(cert, &p);
  return out;
}

std::string PemEncode(std::string_view label, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  std::string name(label);
  if (PEM_write_bio(bio.get(), name.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<long>(der.size())) <= 0) {
    ERR_clear_error();
    return "";
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

bool PemDecodeFirst(std::string_view text, PemBlock* out) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return false;
  }
  out->label = name;
  out->bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return true;
}

}  // namespace vantrell::platform::certs::ossl
