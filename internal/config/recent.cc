#include "internal/config/recent.h"

#include <mutex>

#include "internal/base/json.h"
#include "internal/base/syserr.h"
#include "internal/base/time.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::config {

namespace json = base::json;
using domain::workspace::Recent;

namespace internal {
namespace {

// RFC 3339 has four year digits: 0000-01-01T00:00:00 to 9999-12-31T23:59:59 in the time's
// own offset.
constexpr int64_t kFirstEncodable = -62167219200;
constexpr int64_t kLastEncodable = 253402300799;

}  // namespace

base::Result<std::string> EncodeRecent(const std::vector<Recent>& entries) {
  json::Array list;
  for (const Recent& r : entries) {
    int64_t local = r.opened_at.Unix() + r.opened_at.OffsetSeconds();
    if (local < kFirstEncodable || local > kLastEncodable) {
      return base::Fail(base::Wrap("сериализовать список пространств",
                                   base::Error::New("год вне диапазона 0–9999")));
    }
    json::Object e;
    e.emplace("directory", r.directory);
    e.emplace("name", r.name);
    e.emplace("openedAt", base::FormatRfc3339Nano(r.opened_at));
    list.emplace_back(std::move(e));
  }
  json::Object o;
  o.emplace("version", 1);
  o.emplace("workspaces", std::move(list));
  return json::Write(o, json::Indent::kTwoSpaces);
}

base::Result<std::vector<Recent>> DecodeRecent(std::string_view data) {
  VT_ASSIGN_OR_RETURN(json::Value v, json::Parse(data));
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
  int64_t version = 0;
  VT_RETURN_IF_ERROR(r.Read("version", version));
  VT_ASSIGN_OR_RETURN(std::vector<const json::Value*> items, r.Array("workspaces"));
  std::vector<Recent> out;
  for (size_t i = 0; i < items.size(); ++i) {
    VT_ASSIGN_OR_RETURN(
        json::ObjectReader e,
        json::ObjectReader::Of(*items[i], r.KeyPath(fmt::format("workspaces[{}]", i))));
    Recent entry;
    VT_RETURN_IF_ERROR(e.Read("directory", entry.directory));
    VT_RETURN_IF_ERROR(e.Read("name", entry.name));
    if (e.Find("openedAt") != nullptr) {
      std::string text;
      VT_RETURN_IF_ERROR(e.Read("openedAt", text));
      base::Result<base::Time> t = base::ParseRfc3339(text);
      if (!t) return base::Fail(base::Wrap(e.KeyPath("openedAt"), t.error()));
      entry.opened_at = *t;
    }
    if (!entry.directory.empty()) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace internal

std::vector<Recent> RecentStore::List() const {
  std::shared_lock lock(mu_);
  return entries_;
}

std::optional<Recent> RecentStore::Last() const {
  std::shared_lock lock(mu_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front();
}

base::Status RecentStore::Remember(const Recent& entry) {
  return Change([&](const std::vector<Recent>& list) {
    return domain::workspace::Remember(list, entry.directory, entry.name, entry.opened_at);
  });
}

base::Status RecentStore::Forget(std::string_view directory) {
  return Change(
      [&](const std::vector<Recent>& list) { return domain::workspace::Forget(list, directory); });
}

base::Status RecentStore::Rename(std::string_view directory, std::string_view name) {
  return Change([&](const std::vector<Recent>& list) {
    return domain::workspace::Rename(list, directory, name);
  });
}

base::Status RecentStore::Change(
    const std::function<std::vector<Recent>(const std::vector<Recent>&)>& rule) {
  std::unique_lock lock(mu_);
  std::vector<Recent> next = rule(entries_);
  VT_RETURN_IF_ERROR(Persist(next));
  entries_ = std::move(next);
  return base::Ok();
}

base::Status RecentStore::Persist(const std::vector<Recent>& entries) const {
  VT_ASSIGN_OR_RETURN(std::string data, internal::EncodeRecent(entries));
  return internal::WritePrivate(path_, data);
}

Loaded<RecentStore> LoadRecent(std::string_view path_view) {
  std::string path(path_view);
  std::unique_ptr<RecentStore> store(new RecentStore(path));
  base::Result<std::string> data = internal::ReadWholeFile(path);
  if (!data && base::Is(data.error(), platform::safefs::ErrTooLarge)) {
    return {std::move(store), internal::SetAside(path, data.error())};
  }
  if (!data) {
    if (base::IsNotExist(data.error())) return {std::move(store), std::nullopt};
    return {nullptr, base::Wrapf(data.error(), "прочитать список пространств {}", path)};
  }
  base::Result<std::vector<Recent>> entries = internal::DecodeRecent(*data);
  if (!entries) return {std::move(store), internal::SetAside(path, entries.error())};
  store->entries_ = std::move(*entries);
  return {std::move(store), std::nullopt};
}

}  // namespace vantrell::config
