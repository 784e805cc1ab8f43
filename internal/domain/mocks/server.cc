#include "internal/domain/mocks/server.h"

#include <set>

#include "internal/base/names.h"
#include "internal/base/text.h"

namespace vantrell::domain::mocks {
namespace {

std::string_view TrimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

Endpoint Endpoint::Normalize() const {
  Endpoint out;
  static_cast<Rule&>(out) = Rule::Normalize();
  out.match.host.clear();
  out.folder = std::string(TrimSlashes(base::TrimSpace(folder)));
  return out;
}

Server Server::Normalize() const {
  Server out;
  out.id = id;
  out.name = std::string(base::TrimSpace(name));
  out.port = port;
  out.folders = folders;
  out.endpoints.reserve(endpoints.size());
  for (const Endpoint& e : endpoints) out.endpoints.push_back(e.Normalize());
  return out;
}

base::Status Server::Validate() const {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrServerNameEmpty);
  if (base::RuneCount(trimmed) > kMaxServerNameLength) return base::Fail(ErrServerNameTooLong);
  VT_RETURN_IF_ERROR(base::CheckNameCharacters(trimmed));
  if (port < 1 || port > kMaxPort) return base::Fail(ErrPortOutOfRange);
  std::set<std::string_view> seen;
  for (const Endpoint& e : endpoints) {
    if (!seen.insert(e.id.String()).second) return base::Fail(ErrDuplicateEndpointID);
    if (base::Status st = e.Rule::Validate(); !st) {
      return base::Fail(base::Wrapf(st.error(), "ручка «{}»", e.name));
    }
  }
  return base::Ok();
}

std::optional<Rule> Server::Respond(std::string_view method, std::string_view path) const {
  return SelectAt(
      endpoints.size(), [this](size_t i) -> const Rule& { return endpoints[i]; }, method, "", path);
}

std::optional<Endpoint> Server::FindEndpoint(const ID& wanted) const {
  for (const Endpoint& e : endpoints) {
    if (e.id == wanted) return e;
  }
  return std::nullopt;
}

std::vector<Endpoint> Server::EndpointsIn(std::string_view folder) const {
  std::string_view f = TrimSlashes(folder);
  if (f.empty()) return endpoints;
  std::vector<Endpoint> out;
  for (const Endpoint& e : endpoints) {
    std::string_view ef = e.folder;
    if (ef == f || (ef.size() > f.size() && ef.starts_with(f) && ef[f.size()] == '/')) {
      out.push_back(e);
    }
  }
  return out;
}

base::Status ValidateFolderName(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrFolderNameEmpty);
  if (base::RuneCount(trimmed) > kMaxFolderNameLength) return base::Fail(ErrFolderNameTooLong);
  return base::CheckNameCharacters(trimmed);
}

std::string PortConflictError::Text() const {
  return fmt::format("порт {} уже занят: {}", port, owner);
}

base::Error PortConflictError::ToError() const { return base::Error::Typed(*this, Text()); }

std::string ServerPortOwner(std::string_view name) { return fmt::format("мок-сервер «{}»", name); }

}  // namespace vantrell::domain::mocks
