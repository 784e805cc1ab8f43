// The feed client: fetches the signed document of one channel from the update server (a
// folder of static files: stable.json, beta.json and the archives), verifies it with the
// built-in keys, validates the manifest against the asked channel and resolves the addresses
// of its artifacts. Every step fails closed; a failed fetch changes nothing on disk.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/http_client.h"
#include "internal/platform/updater/signing.h"

namespace vantrell::platform::updater {

// The whole exchange with the feed, body included.
inline constexpr std::chrono::milliseconds kFeedTimeout{30000};
// The largest channel document read.
inline constexpr size_t kMaxDocument = 1 << 20;

// "Vantrell/0.9.0 (linux-amd64)": the user agent of feed requests and downloads.
std::string UserAgent(std::string_view version, std::string_view platform_key);

// The accepted manifest and the full address of the channel document it came from.
struct Release {
  domain::update::Manifest manifest;
  std::string base;

  // The artifact's address resolved against Base, checked by the transport rule.
  base::Result<std::string> ArtifactURL(const domain::update::Artifact& artifact) const;
};

// Immutable after construction; may serve several checks at once.
struct Feed {
  std::string address;  // the folder address, as configured
  std::vector<PublicKey> keys;
  // The HTTP client; without one a client limited to kFeedTimeout is used.
  std::shared_ptr<const HttpClient> client;
  std::string user_agent;

  base::Result<Release> Fetch(const base::Context& ctx, std::string_view channel) const;
};

}  // namespace vantrell::platform::updater
