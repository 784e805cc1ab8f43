// The signed envelope of a channel document and the Ed25519 keys that verify it (pure
// Ed25519 of RFC 8032: no context, no pre-hashing, over the exact payload bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/domain/update/manifest.h"

namespace vantrell::platform::updater {

inline const base::Error ErrNoKeys =
    base::Error::Sentinel("в приложении нет ключа проверки обновлений");
inline const base::Error ErrBadSignature =
    base::Error::Sentinel("подпись описания выпуска не подошла ни к одному ключу приложения");
inline const base::Error ErrBadKey =
    base::Error::Sentinel("ключ подписи обновлений записан с ошибкой");

// A raw Ed25519 public key. Any 32 bytes parse; a key that is no curve point never verifies.
using PublicKey = std::array<uint8_t, 32>;

// Each text trimmed and decoded as padded standard base64 to exactly 32 bytes; any failure
// fails the whole list with ErrBadKey. An empty list is no error.
base::Result<std::vector<PublicKey>> ParsePublicKeys(const std::vector<std::string>& texts);

// True when `signature` (64 bytes; any other length never verifies) signs `message`.
bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature);

// The envelope {"payload": base64 of the manifest's bytes, "signature": base64 of the
// signature}: parsed, verified with each key in turn, and only then its payload read.
base::Result<domain::update::Manifest> Open(std::string_view document,
                                            const std::vector<PublicKey>& keys);

}  // namespace vantrell::platform::updater
