// File steps shared by the settings store and the recent list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::config {

// A damaged file that was moved aside; found along an error chain with base::As.
// Its error's text is "файл <path> повреждён (<cause>) и отложен в <backup>, используются
// значения по умолчанию" and it wraps the cause.
struct RecoveredError {
  std::string path;
  std::string backup;
  base::Error cause;
};

base::Error NewRecoveredError(RecoveredError recovered);

namespace internal {

// Far above any settings file or recent list the program writes; the workspace's own JSON
// files are capped alike.
inline constexpr int64_t kMaxFile = 16 * 1024 * 1024;

// The whole file, read the ordinary way (a link is followed); a missing file gives the
// system's not-found error, one above kMaxFile safefs::ErrTooLarge behind its base name,
// decided before more than kMaxFile + 1 bytes are read.
base::Result<std::string> ReadWholeFile(const std::string& path);

// Writes a private file: its folder is created with mode 0700, the file replaced atomically
// with mode 0600 (an existing file keeps its permission bits).
base::Status WritePrivate(const std::string& path, std::string_view data);

// Moves a damaged file to "<path>.bad-<unix seconds>" and gives the RecoveredError; when that
// name is taken (an earlier backup of the same second) a counter is added, "-2", "-3"...,
// so no backup is ever replaced. When the move fails: "файл <path> повреждён, отложить его
// не удалось: <cause>\n<rename error>".
base::Error SetAside(const std::string& path, const base::Error& cause);
base::Error SetAsideAt(const std::string& path, const base::Error& cause, int64_t unix_seconds);

}  // namespace internal
}  // namespace vantrell::config
