// Resumable, verified downloads of release archives into the cache folder "updates": the
// bytes received so far wait in TARGET.part, a later download resumes them with a Range
// request, and only a file whose size and SHA-256 match the signed manifest ever takes the
// target's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/http_client.h"

namespace vantrell::platform::updater {

inline const base::Error ErrChecksumMismatch =
    base::Error::Sentinel("скачанная сборка не совпала с описанием выпуска");

// (bytes done, bytes total), on the downloading task, after every piece written.
using Progress = std::function<void(int64_t done, int64_t total)>;

// "Vantrell-1.2.0-linux-amd64.tar.gz".
std::string ArchiveFileName(std::string_view version, std::string_view platform_key);
// The partial file of a target: its name followed by ".part".
std::string PartialPath(std::string_view target);

// The SHA-256 of a file's contents as 64 lower-case hexadecimal digits; open and read errors
// are returned unchanged.
base::Result<std::string> FileSHA256(const std::string& path);

// Removes every entry of `folder` other than `target` and its partial file (folders whole,
// links not followed). A folder that cannot be listed is left alone; failures are ignored.
void RemoveStaleDownloads(const std::string& folder, const std::string& target);

// A download that receives nothing for this long fails; its bytes stay for the next attempt.
inline constexpr std::chrono::milliseconds kDownloadStall{std::chrono::seconds(30)};

struct Downloader {
  // The HTTP client; without one a client without a time-out (only the caller's context or
  // a stall of kDownloadStall ends a transfer).
  std::shared_ptr<const HttpClient> client;
  std::string user_agent;

  // Brings the archive at `url` to `target` (folder created 0700, partial file 0600).
  base::Status Fetch(const base::Context& ctx, const std::string& url,
                     const domain::update::Artifact& artifact, const std::string& target,
                     const Progress& progress) const;
};

}  // namespace vantrell::platform::updater
