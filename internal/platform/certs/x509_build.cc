#include "internal/platform/certs/x509_build.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "internal/base/format.h"

namespace vantrell::platform::certs::x509 {
namespace {

base::Status AddNameEntry(X509_NAME* name, int nid, const std::string& value) {
  // A plain UTF8String, without OpenSSL's per-attribute length table: a host name may be
  // longer than the 64 characters that table allows a common name.
  if (X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1) {
    return base::Fail(ossl::LastError("cannot set the subject"));
  }
  return base::Ok();
}

base::Status AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  std::unique_ptr<X509_EXTENSION, ossl::Free> ext(
      X509V3_EXT_nconf_nid(nullptr, ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return base::Fail(ossl::LastError("cannot add an extension"));
  }
  return base::Ok();
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

base::Status AddAltNames(X509* cert, const std::vector<std::string>& names) {
  std::unique_ptr<GENERAL_NAMES, ossl::Free> list(sk_GENERAL_NAME_new_null());
  if (!list) return base::Fail(ossl::LastError("out of memory"));
  for (const std::string& name : names) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (entry == nullptr) return base::Fail(ossl::LastError("out of memory"));
    std::string ip = IpBytes(name);
    ASN1_STRING* value = nullptr;
    int type = 0;
    if (!ip.empty()) {
      type = GEN_IPADD;
      value = ASN1_OCTET_STRING_new();
      if (value != nullptr)
        ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(ip.data()),
                              static_cast<int>(ip.size()));
    } else {
      if (!IsAscii(name)) {
        GENERAL_NAME_free(entry);
        return base::Fail(
            fmt::format("имя {} нельзя записать в сертификат: допустимы только символы ASCII",
                        base::Quote(name)));
      }
      type = GEN_DNS;
      value = ASN1_IA5STRING_new();
      if (value != nullptr) ASN1_STRING_set(value, name.data(), static_cast<int>(name.size()));
    }
    if (value == nullptr) {
      GENERAL_NAME_free(entry);
      return base::Fail(ossl::LastError("out of memory"));
    }
    GENERAL_NAME_set0_value(entry, type, value);
    if (sk_GENERAL_NAME_push(list.get(), entry) <= 0) {
      GENERAL_NAME_free(entry);
      return base::Fail(ossl::LastError("out of memory"));
    }
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return base::Fail(ossl::LastError("cannot add the alternative names"));
  }
  return base::Ok();
}

}  // namespace

std::string IpBytes(const std::string& text) {
  unsigned char buf[16];
  if (text.find('\0') != std::string::npos) return "";
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    return std::string(reinterpret_cast<const char*>(buf), 4);
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(buf, kMapped, sizeof kMapped) == 0) {
      return std::string(reinterpret_cast<const char*>(buf + 12), 4);
    }
    return std::string(reinterpret_cast<const char*>(buf), 16);
  }
  return "";
}

base::Status Sign(X509* cert, const Template& tmpl, EVP_PKEY* subject_key, X509* issuer,
                  EVP_PKEY* signer) {
  if (X509_set_version(cert, X509_VERSION_3) != 1)
    return base::Fail(ossl::LastError("bad version"));

  std::unique_ptr<X509_NAME, ossl::Free> subject(X509_NAME_new());
  if (!subject) return base::Fail(ossl::LastError("out of memory"));
  VT_RETURN_IF_ERROR(AddNameEntry(subject.get(), NID_organizationName, tmpl.organization));
  VT_RETURN_IF_ERROR(AddNameEntry(subject.get(), NID_commonName, tmpl.common_name));
  if (X509_set_subject_name(cert, subject.get()) != 1) {
    return base::Fail(ossl::LastError("cannot set the subject"));
  }
  X509_NAME* issuer_name = issuer != nullptr ? X509_get_subject_name(issuer) : subject.get();
  if (X509_set_issuer_name(cert, issuer_name) != 1) {
    return base::Fail(ossl::LastError("cannot set the issuer"));
  }
  VT_RETURN_IF_ERROR(ossl::SetTime(X509_getm_notBefore(cert), tmpl.not_before));
  VT_RETURN_IF_ERROR(ossl::SetTime(X509_getm_notAfter(cert), tmpl.not_after));
  if (subject_key != nullptr && X509_set_pubkey(cert, subject_key) != 1) {
    return base::Fail(ossl::LastError("cannot set the public key"));
  }

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  if (tmpl.is_ca) {
    VT_RETURN_IF_ERROR(
        AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
    VT_RETURN_IF_ERROR(AddExtension(cert, &ctx, NID_key_usage, "critical," + tmpl.key_usage));
    VT_RETURN_IF_ERROR(AddExtension(cert, &ctx, NID_subject_key_identifier, "hash"));
  } else {
    VT_RETURN_IF_ERROR(AddExtension(cert, &ctx, NID_key_usage, "critical," + tmpl.key_usage));
    VT_RETURN_IF_ERROR(AddExtension(cert, &ctx, NID_ext_key_usage, "serverAuth"));
    VT_RETURN_IF_ERROR(AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE"));
    VT_RETURN_IF_ERROR(AddExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always"));
    if (!tmpl.names.empty()) VT_RETURN_IF_ERROR(AddAltNames(cert, tmpl.names));
  }
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) {
    return base::Fail(ossl::LastError("signing failed"));
  }
  return base::Ok();
}

std::string CommonName(const X509* cert) {
  const X509_NAME* name = X509_get_subject_name(cert);
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return "";
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) {
    ERR_clear_error();
    return "";
  }
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace vantrell::platform::certs::x509
