// The update state the front end sees, its listeners and the errors of the update
// controller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace vantrell::app {

inline const base::Error ErrUpdatesDisabled =
    base::Error::Sentinel("обновления отключены: адрес сервера обновлений не задан");
inline const base::Error ErrUpdateBusy = base::Error::Sentinel("обновление уже выполняется");
inline const base::Error ErrNoUpdate = base::Error::Sentinel("обновление не найдено");
inline const base::Error ErrNotDownloaded = base::Error::Sentinel("обновление ещё не скачано");

// The offered release.
struct UpdateRelease {
  std::string version;
  std::string notes;        // Markdown
  base::Time published_at;  // "publishedAt"
  int64_t size = 0;
  bool required = false;
  bool skipped = false;
  friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

// How the last installation ended: "installed" (from the old version to this one) or
// "rolled-back" (from the failed version back to this one).
struct UpdateOutcome {
  std::string kind;
  std::string from;
  std::string version;
  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

// Statuses: "disabled", "idle", "checking", "current", "available", "failed", "downloading",
// "ready", "installing".
struct UpdateState {
  std::string status = "disabled";
  std::string current;
  std::optional<UpdateRelease> release;
  int64_t downloaded = 0;
  int64_t total = 0;
  std::optional<base::Time> checked_at;  // "checkedAt"
  std::string error;
  bool installable = false;
  std::string install_problem;  // "installProblem"
  std::optional<UpdateOutcome> outcome;
};

using UpdateListener = std::function<void(const UpdateState&)>;

// A state and the error of the operation that produced it.
struct UpdateResult {
  UpdateState state;
  base::Status status;
};

}  // namespace vantrell::app
