// The settings store: the current record, handed out as copies, changed only through one
// validated and locked update that rewrites the file at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/config/files.h"

namespace vantrell::config {

// What a loader gives: the store (none when the start must stop) and an error. A store with
// an error whose chain holds a RecoveredError means a damaged file was moved aside and the
// store holds the defaults; any other error is fatal for the start.
template <typename S>
struct Loaded {
  std::unique_ptr<S> store;
  std::optional<base::Error> error;
};

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A copy of the current record; later changes never reach it.
  Config Current() const;

  // Runs `change` on a copy of the current record, validates the result, keeps it and writes
  // the file, all under the write lock. An invalid record changes nothing and returns the
  // validation error. When only the write fails, the validated record stays current and the
  // write error is returned. After a failure Current() gives the record in force.
  // `change` runs under the lock and must not call the store.
  base::Result<Config> Update(const std::function<void(Config&)>& change);

  const std::string& path() const { return path_; }

 private:
  friend Loaded<Store> Load(std::string_view path);
  Store(std::string path, Config current) : path_(std::move(path)), current_(std::move(current)) {}
  base::Status Persist() const;  // the caller holds the lock

  mutable std::shared_mutex mu_;
  const std::string path_;
  Config current_;
};

// Reads "settings.json" or, when it is missing, writes the defaults. A file that does not
// decode or validate is moved aside and the defaults are used (RecoveredError); nothing is
// written then until the next Update.
Loaded<Store> Load(std::string_view path);

}  // namespace vantrell::config
