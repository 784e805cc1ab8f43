#include "internal/domain/update/manifest.h"

#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_unique.h"

namespace vantrell::domain::update {
namespace json = base::json;
namespace {

// "%w: %w": the text of both, each recognisable.
base::Error WrapBoth(std::string text, const base::Error& outer, const base::Error& inner) {
  return base::Error::Wrapping(std::move(text), base::Error::Joined({outer, inner}));
}

bool LowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

base::Result<Artifact> ReadArtifact(const json::Value& v, std::string path) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::move(path)));
  Artifact a;
  VT_RETURN_IF_ERROR(r.Read("url", a.url));
  VT_RETURN_IF_ERROR(r.Read("size", a.size));
  VT_RETURN_IF_ERROR(r.Read("sha256", a.sha256));
  return a;
}

}  // namespace

bool ValidChannel(std::string_view channel) {
  return channel == kChannelStable || channel == kChannelBeta;
}

std::string PlatformKey(std::string_view os, std::string_view arch) {
  return std::string(os) + "-" + std::string(arch);
}

base::Result<Manifest> ParseManifest(std::string_view json_text) {
  // Signed bytes mean one thing only: a key given twice is refused, not read as its last.
  VT_ASSIGN_OR_RETURN(json::Value doc, json::ParseUniqueKeys(json_text));
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(doc));
  Manifest m;
  VT_RETURN_IF_ERROR(r.Read("product", m.product));
  VT_RETURN_IF_ERROR(r.Read("channel", m.channel));
  VT_RETURN_IF_ERROR(r.Read("version", m.version));
  if (const json::Value* v = r.Find("publishedAt")) {
    VT_ASSIGN_OR_RETURN(std::string text, json::AsString(*v, r.KeyPath("publishedAt")));
    VT_ASSIGN_OR_RETURN(m.published_at, base::ParseRfc3339(text));
  }
  VT_RETURN_IF_ERROR(r.Read("notes", m.notes));
  VT_RETURN_IF_ERROR(r.Read("critical", m.critical));
  VT_RETURN_IF_ERROR(r.Read("minimumVersion", m.minimum_version));
  if (const json::Value* v = r.Find("artifacts")) {
    std::string path = r.KeyPath("artifacts");
    VT_RETURN_IF_ERROR(json::ObjectReader::Of(*v, path));  // the type check
    for (const auto& entry : v->get_object()) {
      std::string key(entry.key());
      VT_ASSIGN_OR_RETURN(Artifact a, ReadArtifact(entry.value(), path + "." + key));
      m.artifacts[key] = std::move(a);
    }
  }
  return m;
}

std::string ManifestJson(const Manifest& m) {
  json::Object o;
  o["product"] = m.product;
  o["channel"] = m.channel;
  o["version"] = m.version;
  o["publishedAt"] = base::FormatRfc3339Nano(m.published_at);
  o["notes"] = m.notes;
  o["critical"] = m.critical;
  if (!m.minimum_version.empty()) o["minimumVersion"] = m.minimum_version;
  json::Object artifacts;
  for (const auto& [key, a] : m.artifacts) {
    json::Object ao;
    ao["url"] = a.url;
    ao["size"] = a.size;
    ao["sha256"] = a.sha256;
    artifacts[key] = std::move(ao);
  }
  o["artifacts"] = std::move(artifacts);
  return json::Write(o, json::Indent::kNone);
}

base::Status Validate(const Manifest& m, std::string_view asked) {
  if (m.product != kProduct || m.channel != asked) return base::Fail(ErrForeignManifest);
  if (auto v = ParseVersion(m.version); !v) {
    return base::Fail(WrapBoth(fmt::format("{}: {}", ErrBadManifest.Text(), v.error().Text()),
                               ErrBadManifest, v.error()));
  }
  if (!m.minimum_version.empty()) {
    if (auto v = ParseVersion(m.minimum_version); !v) {
      return base::Fail(WrapBoth(
          fmt::format("{}: минимальная версия: {}", ErrBadManifest.Text(), v.error().Text()),
          ErrBadManifest, v.error()));
    }
  }
  for (const auto& [key, a] : m.artifacts) {
    if (a.url.empty() || a.size < 1 || a.size > kMaxArtifactSize || !LowerHex64(a.sha256)) {
      return base::Fail(base::Error::Wrapping(
          fmt::format("{}: сборка {}", ErrBadManifest.Text(), key), ErrBadManifest));
    }
  }
  return base::Ok();
}

Offer Evaluate(const Version& current, std::string_view platform_key, const Manifest& m) {
  Offer offer;
  offer.manifest = m;
  auto v = ParseVersion(m.version);
  if (!v) return offer;
  offer.version = *v;
  if (!offer.version.Newer(current)) return offer;
  auto it = m.artifacts.find(std::string(platform_key));
  if (it == m.artifacts.end()) return offer;
  offer.artifact = it->second;
  offer.available = true;
  if (m.critical) {
    offer.required = true;
  } else if (!m.minimum_version.empty()) {
    if (auto min = ParseVersion(m.minimum_version); min && min->Newer(current)) {
      offer.required = true;
    }
  }
  return offer;
}

}  // namespace vantrell::domain::update
