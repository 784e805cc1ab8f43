// The front end the window shows: the files of frontend/dist embedded at build time (or,
// when the build found none, a minimal page of our own), looked up by request path.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vantrell::desktop {

// (path relative to the front end's root, contents), sorted by path.
using FileTable = std::span<const std::pair<std::string_view, std::string_view>>;

// The embedded front end of this build.
FileTable FrontendFiles();

struct Asset {
  std::string_view bytes;
  std::string_view content_type;
};

class Assets {
 public:
  explicit Assets(FileTable files) : files_(files) {}
  // "/" and "" are "index.html"; a path is taken as written (no "..", no escapes, no
  // query). Nothing for an unknown path.
  std::optional<Asset> Find(std::string_view path) const;
  bool empty() const { return files_.empty(); }

 private:
  FileTable files_;
};

}  // namespace vantrell::desktop
