// Mock-server definitions: a named server on one port with a tree of endpoints, each a
// request-match rule with its canned response. Pure values: the cleaning and validation
// applied around storage, the choice of the endpoint that answers a request, lookups by
// identifier and folder, the folder-name check and the port-conflict error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/domain/mocks/rule.h"

namespace vantrell::domain::mocks {

inline constexpr size_t kMaxServerNameLength = 128;
inline constexpr int64_t kMaxPort = 65535;
inline constexpr size_t kMaxFolderNameLength = 128;

inline const base::Error ErrServerNotFound = base::Error::Sentinel("мок-сервер не найден");
inline const base::Error ErrEndpointNotFound = base::Error::Sentinel("ручка не найдена");
inline const base::Error ErrNoFreePort =
    base::Error::Sentinel("не осталось свободных портов для мок-сервера");
inline const base::Error ErrServerNameEmpty =
    base::Error::Sentinel("имя мок-сервера не может быть пустым");
inline const base::Error ErrServerNameTooLong =
    base::Error::Sentinel(fmt::format("имя мок-сервера длиннее {} символов", kMaxServerNameLength));
inline const base::Error ErrPortOutOfRange =
    base::Error::Sentinel(fmt::format("порт должен быть числом от 1 до {}", kMaxPort));
inline const base::Error ErrDuplicateEndpointID =
    base::Error::Sentinel("у двух ручек сервера одинаковый идентификатор");
inline const base::Error ErrFolderNameEmpty =
    base::Error::Sentinel("имя папки не может быть пустым");
inline const base::Error ErrFolderNameTooLong =
    base::Error::Sentinel(fmt::format("имя папки длиннее {} символов", kMaxFolderNameLength));
inline const base::Error ErrFolderExists = base::Error::Sentinel("папка с таким именем уже есть");
inline const base::Error ErrFolderNotFound = base::Error::Sentinel("папка не найдена");
inline const base::Error ErrOutsideServer =
    base::Error::Sentinel("путь выходит за пределы мок-сервера");
inline const base::Error ErrFolderIntoItself =
    base::Error::Sentinel("папку нельзя перенести в саму себя или во вложенную в неё папку");

// The identifier of a mock server: a random UUID for new ones, any non-empty text when read.
class ServerID {
 public:
  ServerID() = default;
  explicit ServerID(std::string value) : value_(std::move(value)) {}
  const std::string& String() const { return value_; }
  bool Empty() const { return value_.empty(); }
  friend bool operator==(const ServerID&, const ServerID&) = default;
  friend auto operator<=>(const ServerID&, const ServerID&) = default;

 private:
  std::string value_;
};

// One endpoint: a rule and the server-relative folder ("a/b", "" for the server's own
// folder) that holds its file.
struct Endpoint : Rule {
  std::string folder;

  // The rule cleaned, the match host emptied, the folder trimmed of blanks and of "/".
  Endpoint Normalize() const;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Server {
  ServerID id;
  std::string name;
  int64_t port = 0;
  std::vector<Endpoint> endpoints;   // by folder, then case-insensitive name, as stored
  std::vector<std::string> folders;  // every visible folder, server-relative, byte order

  // The name trimmed and every endpoint normalised; id, port and folders stay.
  Server Normalize() const;
  // Name, port, then per endpoint: a repeated identifier, then the rule's own checks
  // ("ручка «NAME»: ..."). Does not normalise.
  base::Status Validate() const;
  // The enabled endpoint that answers (method, path), host and folders ignored.
  std::optional<Rule> Respond(std::string_view method, std::string_view path) const;
  // The first endpoint with this identifier.
  std::optional<Endpoint> FindEndpoint(const ID& id) const;
  // The endpoints of `folder` and of every folder below it ("" selects all), in list order.
  std::vector<Endpoint> EndpointsIn(std::string_view folder) const;

  friend bool operator==(const Server&, const Server&) = default;
};

// The name check of every folder a user creates or renames.
base::Status ValidateFolderName(std::string_view name);

// A port already taken by someone else: "порт N уже занят: OWNER".
struct PortConflictError {
  int64_t port = 0;
  std::string owner;
  std::string Text() const;
  base::Error ToError() const;
};

inline constexpr std::string_view kProxyPortOwner = "прокси Vantrell";
// The owner text of a port that another definition uses.
std::string ServerPortOwner(std::string_view name);

}  // namespace vantrell::domain::mocks
