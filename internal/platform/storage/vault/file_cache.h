// What a store took from its files at its last scan, kept with each file's stamp (device,
// inode, size, modification and change times) so that a rescan reads again only the files
// that changed since. A file changed shortly before it was read could change again within the
// same tick of the file system's clock and keep its stamp, so it is read again at every scan
// until it had been left alone for `settle` when it was read. Files that could not be read
// are never kept. Not locked: its owner calls it from one scan at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vantrell::platform::storage::vault {

struct FileStamp {
  int64_t dev = 0;
  int64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of what is at `path`, links not followed; nothing when it cannot be examined.
std::optional<FileStamp> StampOf(const std::string& path);
// Whether a file with this stamp had been left alone for `settle` by now.
bool Settled(const FileStamp& stamp, std::chrono::nanoseconds settle);

inline constexpr std::chrono::seconds kFileSettle{3};

template <typename T>
class FileCache {
 public:
  using Reader = std::function<std::optional<T>(const std::string& path)>;

  explicit FileCache(std::chrono::nanoseconds settle = kFileSettle) : settle_(settle) {}

  // The value kept for `path` while the file keeps the stamp it was read with and had
  // settled then; otherwise what `read` gives now (null for nothing), kept when it is a value.
  std::shared_ptr<const T> Get(const std::string& path, const Reader& read);
  // Drops every file not asked for since the previous sweep.
  void Sweep();
  size_t Size() const { return kept_.size(); }

 private:
  struct Kept {
    FileStamp stamp;
    bool settled = false;
    bool used = false;
    std::shared_ptr<const T> value;
  };

  std::chrono::nanoseconds settle_;
  std::unordered_map<std::string, Kept> kept_;
};

template <typename T>
std::shared_ptr<const T> FileCache<T>::Get(const std::string& path, const Reader& read) {
  // The stamp is taken before the read: a change in between leaves a newer file under an
  // older stamp, which the next scan reads again.
  const std::optional<FileStamp> stamp = StampOf(path);
  auto it = kept_.find(path);
  if (stamp && it != kept_.end() && it->second.settled && it->second.stamp == *stamp) {
    it->second.used = true;
    return it->second.value;
  }
  std::optional<T> fresh = read(path);
  if (!stamp || !fresh) {
    if (it != kept_.end()) kept_.erase(it);
    return fresh ? std::make_shared<const T>(std::move(*fresh)) : nullptr;
  }
  auto value = std::make_shared<const T>(std::move(*fresh));
  kept_.insert_or_assign(path, Kept{*stamp, Settled(*stamp, settle_), true, value});
  return value;
}

template <typename T>
void FileCache<T>::Sweep() {
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (!it->second.used) {
      it = kept_.erase(it);
      continue;
    }
    it->second.used = false;
    ++it;
  }
}

}  // namespace vantrell::platform::storage::vault
