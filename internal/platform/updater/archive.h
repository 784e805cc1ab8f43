// Unpacking a verified release archive (gzip-compressed tar) into an empty staging folder.
// Defensive although the archive's digest was checked: every entry must stay inside the
// folder (no "..", no absolute names, no backslashes, nothing through a link the archive made),
// only files, folders and symbolic links are accepted, and the declared sizes of all entries
// may add up to at most 4 GiB.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace vantrell::platform::updater {

inline const base::Error ErrUnsafeArchive =
    base::Error::Sentinel("архив сборки содержит пути за пределами каталога распаковки");

inline constexpr int64_t kMaxUnpacked = int64_t{1} << 32;  // 4 GiB

// Unpacks `archive` into `dest`, which should exist, be a real folder and be empty. Files get
// the entry's permission bits plus owner read and write (setuid, setgid and sticky dropped),
// folders 0755, both less the umask. Stops at the first bad entry and leaves what it wrote;
// the caller removes the staging folder on failure.
base::Status Extract(const std::string& archive, const std::string& dest);

}  // namespace vantrell::platform::updater
