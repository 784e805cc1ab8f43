#include "internal/config/store.h"

#include <mutex>

#include "internal/base/syserr.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::config {

Config Store::Current() const {
  std::shared_lock lock(mu_);
  return current_;
}

base::Result<Config> Store::Update(const std::function<void(Config&)>& change) {
  std::unique_lock lock(mu_);
  Config next = current_;
  change(next);
  VT_RETURN_IF_ERROR(next.Validate());
  current_ = std::move(next);
  VT_RETURN_IF_ERROR(Persist());
  return current_;
}

base::Status Store::Persist() const { return internal::WritePrivate(path_, Encode(current_)); }

Loaded<Store> Load(std::string_view path_view) {
  std::string path(path_view);
  std::unique_ptr<Store> store(new Store(path, Defaults()));
  base::Result<std::string> data = internal::ReadWholeFile(path);
  if (!data && base::Is(data.error(), platform::safefs::ErrTooLarge)) {
    // Nothing the program writes is that large: set it aside as a damaged file.
    return {std::move(store), internal::SetAside(path, data.error())};
  }
  if (!data) {
    if (!base::IsNotExist(data.error())) {
      return {nullptr, base::Wrapf(data.error(), "прочитать настройки {}", path)};
    }
    if (base::Status st = store->Persist(); !st) return {nullptr, st.error()};
    return {std::move(store), std::nullopt};
  }
  base::Result<Config> decoded = Decode(*data);
  base::Status valid = decoded ? decoded->Validate() : base::Fail(decoded.error());
  if (!valid) return {std::move(store), internal::SetAside(path, valid.error())};
  store->current_ = std::move(*decoded);
  return {std::move(store), std::nullopt};
}

}  // namespace vantrell::config
