#include "internal/platform/updater/signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace vantrell::platform::updater {
namespace json = base::json;
namespace {

struct Envelope {
  std::string payload;
  std::string signature;
};

// A base64 field decoded while the envelope is read, as part of parsing.
base::Status ReadBytes(const json::ObjectReader& r, std::string_view key, std::string& out) {
  std::string text;
  VT_RETURN_IF_ERROR(r.Read(key, text));
  // One line, as the envelope is written: a field with line breaks is not the one signed.
  auto bytes = base::Base64Decode(text, base::LineBreaks::kRefused);
  if (!bytes) return base::Fail(base::Wrapf(bytes.error(), "поле «{}»", r.KeyPath(key)));
  out = std::move(*bytes);
  return base::Ok();
}

base::Result<Envelope> ParseEnvelope(std::string_view document) {
  VT_ASSIGN_OR_RETURN(json::Value doc, json::Parse(document));
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(doc));
  Envelope e;
  VT_RETURN_IF_ERROR(ReadBytes(r, "payload", e.payload));
  VT_RETURN_IF_ERROR(ReadBytes(r, "signature", e.signature));
  return e;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

base::Result<std::vector<PublicKey>> ParsePublicKeys(const std::vector<std::string>& texts) {
  std::vector<PublicKey> keys;
  for (const std::string& text : texts) {
    auto bytes = base::Base64Decode(base::TrimSpace(text), base::LineBreaks::kRefused);
    if (!bytes || bytes->size() != 32) return base::Fail(ErrBadKey);
    PublicKey k;
    std::memcpy(k.data(), bytes->data(), 32);
    keys.push_back(k);
  }
  return keys;
}

bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  bool ok =
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  // A refusal leaves its reasons queued; they are no one else's concern.
  if (!ok) ERR_clear_error();
  return ok;
}

base::Result<domain::update::Manifest> Open(std::string_view document,
                                            const std::vector<PublicKey>& keys) {
  if (keys.empty()) return base::Fail(ErrNoKeys);
  auto envelope = ParseEnvelope(document);
  if (!envelope) return base::Fail(base::Wrap("разобрать описание выпуска", envelope.error()));
  bool verified = false;
  for (const PublicKey& key : keys) {
    if (VerifyEd25519(key, envelope->payload, envelope->signature)) {
      verified = true;
      break;
    }
  }
  if (!verified) return base::Fail(ErrBadSignature);
  auto manifest = domain::update::ParseManifest(envelope->payload);
  if (!manifest) {
    return base::Fail(base::Wrap("разобрать подписанное описание выпуска", manifest.error()));
  }
  return manifest;
}

}  // namespace vantrell::platform::updater
