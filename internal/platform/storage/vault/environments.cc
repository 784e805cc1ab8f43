#include "internal/platform/storage/vault/environments.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/dir.h"
#include "internal/base/format.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/platform/storage/vault/file_index.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace apiclient = domain::apiclient;
namespace json = base::json;
using apiclient::Environment;
using apiclient::ErrEnvironmentNotFound;

bool IsEnvironmentFile(const base::DirEntry& e) {
  return !e.folder && e.name.ends_with(kEnvironmentSuffix);
}

base::Result<Environment> ReadEnvironmentFile(const std::string& path) {
  Environment env;
  VT_RETURN_IF_ERROR(ReadJSON(path, [&env, &path](const json::Value& v) {
    return apiclient::FromJson(v, base::BaseName(path), env);
  }));
  if (env.id.empty()) return base::Fail(apiclient::ErrEnvironmentNoID);
  return env;
}

// The secret values of `env` by trimmed key (a later variable wins).
std::map<std::string, std::string> SecretValues(const Environment& env) {
  std::map<std::string, std::string> out;
  for (const apiclient::Variable& v : env.variables) {
    std::string key(base::TrimSpace(v.key));
    if (v.secret && !key.empty()) out[key] = v.value;
  }
  return out;
}

}  // namespace

Environments::Environments(std::string root, PrivateFile secrets)
    : root_(std::move(root)), secrets_(std::move(secrets)), known_(root_) {}

base::Result<Environments::Secrets> Environments::ReadSecrets() const {
  Secrets out;
  base::Result<json::Value> v = ReadJSON(secrets_.path);
  if (!v) {
    if (base::IsNotExist(v.error())) return out;
    return base::Fail(std::move(v).error());
  }
  base::Status st = [&]() -> base::Status {
    VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(*v));
    const json::Value* envs = r.Find("environments");
    if (envs == nullptr) return base::Ok();
    VT_ASSIGN_OR_RETURN(json::ObjectReader all, json::ObjectReader::Of(*envs, "environments"));
    for (const auto& [id, values] : envs->as_object()) {
      (void)values;
      VT_RETURN_IF_ERROR(all.Read(id, out[std::string(id)]));
    }
    return base::Ok();
  }();
  if (!st) {
    return base::Fail(base::Wrapf(st.error(), "разобрать {}", base::BaseName(secrets_.path)));
  }
  return out;
}

base::Result<Environments::Secrets> Environments::SecretsForChange() const {
  base::Result<Secrets> all = ReadSecrets();
  if (all) return all;
  std::string aside = fmt::format("{}.damaged-{}", secrets_.path, base::Time::Now().Unix());
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    aside = fmt::format("{}.damaged-{}-{}", secrets_.path, base::Time::Now().Unix(), n);
  }
  if (::rename(secrets_.path.c_str(), aside.c_str()) != 0) return all;
  return Secrets{};
}

base::Status Environments::WriteSecrets(const Secrets& secrets) const {
  json::Object envs;
  for (const auto& [id, values] : secrets) {
    if (values.empty()) continue;
    json::Object o;
    for (const auto& [key, value] : values) o.emplace(key, value);
    envs.emplace(id, std::move(o));
  }
  json::Object root;
  root.emplace("version", 1);
  root.emplace("environments", std::move(envs));
  return secrets_.write(root);
}

void Environments::FillSecrets(Environment& env) const {
  bool wanted = false;
  for (const apiclient::Variable& v : env.variables)
    wanted = wanted || (v.secret && v.value.empty());
  if (!wanted) return;
  base::Result<Secrets> all = ReadSecrets();
  if (!all) return;
  auto it = all->find(env.id);
  if (it == all->end()) return;
  for (apiclient::Variable& v : env.variables) {
    if (!v.secret || !v.value.empty()) continue;
    if (auto found = it->second.find(std::string(base::TrimSpace(v.key)));
        found != it->second.end()) {
      v.value = found->second;
    }
  }
}

base::Result<std::vector<Environments::Read>> Environments::ReadAll() {
  // Reading makes nothing: the folder appears with the first saved environment.
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(root_, true);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return std::vector<Read>{};
    return base::Fail(base::Wrap("прочитать каталог окружений", entries.error()));
  }
  std::vector<Read> read;
  std::vector<domain::workspace::UnreadableFile> unreadable;
  for (const base::DirEntry& e : *entries) {
    if (!IsEnvironmentFile(e)) continue;
    std::string path = base::JoinPath(root_, e.name);
    base::Result<Environment> env = ReadEnvironmentFile(path);
    if (!env) {
      unreadable.push_back({e.name, env.error().Text()});
      continue;
    }
    read.push_back({std::move(path), std::move(*env)});
  }
  std::lock_guard lock(mu_);
  unreadable_ = std::move(unreadable);
  return read;
}

std::vector<KnownFiles::Claim> Environments::Claims(const std::vector<Read>& read) {
  std::vector<KnownFiles::Claim> claims;
  claims.reserve(read.size());
  for (const Read& r : read) {
    std::string file = base::BaseName(r.path);
    file.resize(file.size() - kEnvironmentSuffix.size());
    claims.push_back({r.env.id, r.path, file == Slugify(r.env.name)});
  }
  return claims;
}

base::Result<std::vector<Environment>> Environments::List(const base::Context&) {
  VT_ASSIGN_OR_RETURN(std::vector<Read> read, ReadAll());
  const std::vector<bool> keeps = known_.Settle(Claims(read));
  std::vector<Environment> envs;
  for (size_t i = 0; i < read.size(); ++i) {
    Environment& env = read[i].env;
    if (!keeps[i]) {
      // A copy of another environment's file: an environment of its own from now on, under
      // a new identifier written into it (its secret values stay with the original).
      base::Result<json::Value> doc = ReadJSON(read[i].path);
      if (!doc || !doc->is_object()) continue;
      env.id = base::NewUuid();
      doc->get_object()["id"] = env.id;
      if (!WriteJSON(read[i].path, *doc)) continue;
      known_.Remember(env.id, read[i].path);
    }
    Environment normal = env.Normalize();
    FillSecrets(normal);
    envs.push_back(std::move(normal));
  }
  SortByLowerName(envs);
  return envs;
}

base::Result<std::string> Environments::Locate(std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::vector<Read> read, ReadAll());
  const int keeper = known_.Keeper(id, Claims(read));
  if (keeper < 0) return base::Fail(ErrEnvironmentNotFound);
  return read[static_cast<size_t>(keeper)].path;
}

std::vector<domain::workspace::UnreadableFile> Environments::Unreadable() const {
  std::lock_guard lock(mu_);
  return unreadable_;
}

base::Result<Environment> Environments::Get(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  Environment env;
  VT_RETURN_IF_ERROR(ReadJSON(path, [&env, &path](const json::Value& v) {
    return apiclient::FromJson(v, base::BaseName(path), env);
  }));
  env = env.Normalize();
  FillSecrets(env);
  return env;
}

base::Result<Environment> Environments::Save(const base::Context&, const Environment& input) {
  Environment env = input.Normalize();
  VT_RETURN_IF_ERROR(env.Validate());
  if (env.id.empty()) return base::Fail(apiclient::ErrEnvironmentNoID);
  std::string current;
  if (base::Result<std::string> found = Locate(env.id)) {
    current = std::move(*found);
  } else if (!base::Is(found.error(), ErrEnvironmentNotFound)) {
    return base::Fail(std::move(found).error());
  }
  VT_ASSIGN_OR_RETURN(std::string target, UniquePath(root_, Slugify(env.name), kEnvironmentSuffix,
                                                     [&current](const std::string& p) {
                                                       return p == current || FileIsFree(p);
                                                     }));
  const std::map<std::string, std::string> secret = SecretValues(env);
  Environment stored = env;
  for (apiclient::Variable& v : stored.variables) {
    if (v.secret) v.value.clear();
  }

  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(Secrets all, SecretsForChange());
  // First the union: until the environment file is written, the old values stay needed.
  std::map<std::string, std::string>& mine = all[env.id];
  for (const auto& [key, value] : secret) mine[key] = value;
  VT_RETURN_IF_ERROR(WriteSecrets(all));
  VT_RETURN_IF_ERROR(
      RewriteJSON(target, apiclient::ToJson(stored), apiclient::EnvironmentKeys(), current));
  if (mine != secret) {
    mine = secret;
    VT_RETURN_IF_ERROR(WriteSecrets(all));
  }
  known_.Remember(env.id, target);
  if (!current.empty() && current != target && ::unlink(current.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(
        base::Wrap("удалить прежний файл окружения", base::PathError("remove", current, errno)));
  }
  return env;
}

base::Status Environments::Delete(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  if (::unlink(path.c_str()) != 0) {
    return base::Fail(base::Wrap("удалить окружение", base::PathError("remove", path, errno)));
  }
  known_.Forget(id);
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(Secrets all, SecretsForChange());
  auto it = all.find(std::string(id));
  if (it == all.end()) return base::Ok();
  all.erase(it);
  return WriteSecrets(all);
}

}  // namespace vantrell::platform::storage::vault
