// The release description served by the signed update feed: channels, artifacts, the
// manifest with its validation, and the offer a manifest makes to the running build.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/update/version.h"

namespace vantrell::domain::update {

inline const base::Error ErrForeignManifest =
    base::Error::Sentinel("описание выпуска относится к другому продукту или каналу");
inline const base::Error ErrBadManifest =
    base::Error::Sentinel("описание выпуска заполнено с ошибкой");

// The name of a release stream.
using Channel = std::string;
inline constexpr std::string_view kChannelStable = "stable";
inline constexpr std::string_view kChannelBeta = "beta";
// Exactly "stable" or "beta".
bool ValidChannel(std::string_view channel);

inline constexpr std::string_view kProduct = "vantrell";
inline constexpr int64_t kMaxArtifactSize = int64_t{1} << 30;  // 1 GiB

// One downloadable build of a release.
struct Artifact {
  std::string url;     // "url": absolute, or relative to the channel document
  int64_t size = 0;    // "size": exact archive size in bytes
  std::string sha256;  // "sha256": 64 lower-case hexadecimal digits
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct Manifest {
  std::string product;                        // "product"
  Channel channel;                            // "channel"
  std::string version;                        // "version"
  base::Time published_at;                    // "publishedAt"
  std::string notes;                          // "notes"
  bool critical = false;                      // "critical"
  std::string minimum_version;                // "minimumVersion", left out when empty
  std::map<std::string, Artifact> artifacts;  // "artifacts", by platform key
};

// What a manifest offers the running build.
struct Offer {
  Version version;  // the manifest's version, parsed (zero when it does not parse)
  Manifest manifest;
  Artifact artifact;  // the build for this platform; empty when nothing is available
  bool available = false;
  bool required = false;
};

// The platform key of a build: the system name, "-", the processor name ("linux-amd64").
std::string PlatformKey(std::string_view os, std::string_view arch);

// Reads a manifest from its JSON text (unknown keys ignored, keys matched ignoring case when
// no exact match exists, a missing or null key keeps its default; the whole text must be one
// JSON value; a key given twice in one object is refused). Errors are the JSON reader's texts.
base::Result<Manifest> ParseManifest(std::string_view json_text);
// The manifest as compact JSON in field order ("minimumVersion" left out when empty).
std::string ManifestJson(const Manifest& m);

// The first failure of: product and channel (ErrForeignManifest), the version, the minimum
// version, then every artifact (ErrBadManifest + ": сборка KEY").
base::Status Validate(const Manifest& m, std::string_view asked);

Offer Evaluate(const Version& current, std::string_view platform_key, const Manifest& m);

}  // namespace vantrell::domain::update
