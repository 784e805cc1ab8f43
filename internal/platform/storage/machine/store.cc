#include "internal/platform/storage/machine/store.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/time.h"
#include "internal/platform/safefs/aside.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/breakpoints.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::machine {
namespace {

namespace json = base::json;

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

base::Status DecodeState(const json::Value& v, State* s) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
  VT_RETURN_IF_ERROR(r.Read("trusted", s->trusted));
  VT_RETURN_IF_ERROR(r.Read("activeEnvironment", s->active_environment));
  return vault::DecodeLocalMockServers(r, "mockServers", &s->mock_servers);
}

json::Value EncodeState(const State& s) {
  json::Object o;
  o["directory"] = s.directory;
  o["trusted"] = s.trusted;
  if (!s.active_environment.empty()) o["activeEnvironment"] = s.active_environment;
  if (!s.mock_servers.empty()) {
    json::Object servers;  // std::map order: ascending bytes
    for (const auto& [id, flags] : s.mock_servers) {
      json::Object entry;
      if (flags.running) entry["running"] = true;
      if (flags.network) entry["network"] = true;
      servers[id] = std::move(entry);
    }
    o["mockServers"] = std::move(servers);
  }
  return o;
}

}  // namespace

std::string StateKey(std::string_view directory) {
  const base::Sha256Digest digest = base::Sha256(base::CleanPath(directory));
  return base::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size() / 2));
}

Store::Store(std::string root) : root_(std::move(root)), mu_(std::make_shared<std::mutex>()) {}

Workspace Store::For(std::string_view directory) const {
  std::string clean = base::CleanPath(directory);
  std::string folder = base::JoinPath(root_, StateKey(clean));
  return Workspace(mu_, std::move(clean), std::move(folder));
}

std::string Workspace::File(std::string_view name) const { return base::JoinPath(folder_, name); }

bool Workspace::Known() const {
  struct stat st;
  return ::stat(File(kStateFile).c_str(), &st) == 0;
}

base::Status Workspace::ReadLocked(State* out, bool* damaged) const {
  *out = State{};
  out->directory = directory_;
  if (damaged != nullptr) *damaged = false;
  const std::string path = File(kStateFile);
  base::Result<std::string> data = safefs::ReadFile(path, vault::kMaxJSONFile);
  if (!data) {
    // A file in place of a folder above the record means there is no record either.
    if (base::IsNotExist(data.error()) || base::Errno(data.error()) == ENOTDIR) {
      return base::Ok();
    }
    // A record too large for any state is as damaged as one that does not parse, and so is
    // a link or a special file in its place (never followed, so never a record); every other
    // failure (no descriptor left, no access, an I/O error) says nothing about it.
    if (damaged != nullptr) {
      *damaged = base::Is(data.error(), safefs::ErrTooLarge) ||
                 base::Is(data.error(), safefs::ErrSymlink) ||
                 base::Is(data.error(), safefs::ErrNotRegular);
    }
    return base::Fail(data.error());
  }
  State read;
  base::Status st = [&]() -> base::Status {
    VT_ASSIGN_OR_RETURN(json::Value v, json::Parse(*data));
    return DecodeState(v, &read);
  }();
  if (!st) {
    if (damaged != nullptr) *damaged = true;
    return base::Fail(base::Wrapf(st.error(), "разобрать {}", base::BaseName(path)));
  }
  read.directory = directory_;
  *out = std::move(read);
  return base::Ok();
}

base::Status Workspace::Read(State* out) const {
  std::lock_guard<std::mutex> lock(*mu_);
  return ReadLocked(out, nullptr);
}

base::Status Workspace::EnsureFolder() const {
  if (base::Status st = base::MkdirAll(folder_, kFolderMode); !st) {
    return base::Fail(base::Wrap("создать каталог состояния пространства", st.error()));
  }
  return base::Ok();
}

base::Status Workspace::Update(const std::function<void(State&)>& change, State* out) const {
  std::lock_guard<std::mutex> lock(*mu_);
  State state;
  bool damaged = false;
  if (base::Status read = ReadLocked(&state, &damaged); !read) {
    // Only a record that was read and is not one is set aside and replaced; a read that
    // failed for any other reason (too many open files, no access) changes nothing, so a
    // passing failure never forgets that the folder was trusted.
    if (!damaged) {
      if (out != nullptr) *out = std::move(state);
      return read;
    }
    if (auto moved = safefs::MoveAside(File(kStateFile), base::Time::Now().Unix()); !moved) {
      if (out != nullptr) *out = std::move(state);
      return base::Join({read.error(), moved.error()});
    }
  }
  change(state);
  base::Status st = EnsureFolder();
  if (st) st = vault::WriteJSON(File(kStateFile), EncodeState(state));
  if (out != nullptr) *out = std::move(state);
  return st;
}

base::Status Workspace::UpdateMockServer(std::string_view id,
                                         const std::function<bool(LocalMockServer&)>& change,
                                         State* out) const {
  return Update(
      [&](State& s) {
        auto it = s.mock_servers.find(std::string(id));
        LocalMockServer flags = it == s.mock_servers.end() ? LocalMockServer{} : it->second;
        if (change(flags)) {
          s.mock_servers.insert_or_assign(std::string(id), flags);
        } else if (it != s.mock_servers.end()) {
          s.mock_servers.erase(it);
        }
      },
      out);
}

base::Status Workspace::Breakpoints(domain::mocks::Breakpoints* out) const {
  base::Status st = vault::ReadBreakpointsFile(File(kBreakpointsFile), out);
  if (!st && base::IsNotExist(st.error())) return base::Ok();
  return st;
}

base::Status Workspace::SaveBreakpoints(const domain::mocks::Breakpoints& set) const {
  VT_RETURN_IF_ERROR(EnsureFolder());
  return vault::WriteJSON(File(kBreakpointsFile), vault::EncodeBreakpoints(set));
}

base::Status Workspace::WritePrivateJSON(std::string_view name, const json::Value& value) const {
  VT_RETURN_IF_ERROR(EnsureFolder());
  std::string data = json::Write(value, json::Indent::kTwoSpaces);
  data += '\n';
  return safefs::Replace(File(name), kPrivateFileMode, [&](safefs::File& tmp) -> base::Status {
    // The replacement would take over the bits of an earlier file; a secret never does.
    if (::fchmod(tmp.fd(), kPrivateFileMode) != 0) {
      return base::Fail(base::PathError("chmod", tmp.path(), errno));
    }
    return tmp.Write(data);
  });
}

}  // namespace vantrell::platform::storage::machine
