// The one request model of the program: the HTTP request the user edits and saves in a
// collection, that monitors embed, that curl commands are read into and rendered from, and
// that the request executor sends. Its JSON form is the content of every ".request.json"
// file and of the "request" member of monitor files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::domain::apiclient {

inline const base::Error ErrBadMethod = base::Error::Sentinel("метод запроса указан неверно");
inline const base::Error ErrNoURL = base::Error::Sentinel("адрес запроса не указан");
inline const base::Error ErrNameEmpty = base::Error::Sentinel("имя не может быть пустым");
inline constexpr size_t kMaxNameLength = 128;
extern const base::Error ErrNameTooLong;  // "имя длиннее 128 символов"

inline constexpr int64_t kDefaultTimeoutMs = 30000;

inline constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE", "CONNECT"};

// Body modes and authorisation types as the files spell them.
inline constexpr std::string_view kBodyNone = "none";
inline constexpr std::string_view kBodyJSON = "json";
inline constexpr std::string_view kBodyXML = "xml";
inline constexpr std::string_view kBodyText = "text";
inline constexpr std::string_view kBodyForm = "form";
inline constexpr std::string_view kBodyMultipart = "multipart";
inline constexpr std::string_view kAuthNone = "none";
inline constexpr std::string_view kAuthBasic = "basic";
inline constexpr std::string_view kAuthBearer = "bearer";
inline constexpr std::string_view kAuthAPIKey = "apikey";
inline constexpr std::string_view kAPIKeyInQuery = "query";

// One query parameter, header or form field; only enabled pairs are sent.
struct KeyValue {
  std::string key;
  std::string value;
  bool enabled = false;
  std::string description;
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

struct Body {
  std::string mode;
  std::string text;            // for "json", "xml" and "text"
  std::vector<KeyValue> form;  // for "form" and "multipart"
  friend bool operator==(const Body&, const Body&) = default;
};

struct Auth {
  std::string type;
  std::string token;     // bearer
  std::string username;  // basic
  std::string password;  // basic
  std::string key;       // apikey: parameter or header name
  std::string value;     // apikey
  std::string in;        // apikey: "query", anything else means the header
  friend bool operator==(const Auth&, const Auth&) = default;
};

struct Settings {
  int64_t timeout_ms = 0;  // the whole exchange, redirects and body included
  bool follow_redirects = false;
  bool insecure_tls = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Request {
  std::string id;
  std::string name;
  std::string method;
  std::string url;  // as typed: may lack the scheme and hold placeholders
  std::vector<KeyValue> query;
  std::vector<KeyValue> headers;
  Body body;
  Auth auth;
  Settings settings;
  std::string notes;  // never sent

  // Trimmed name, method and address, upper-cased method ("GET" when empty), "none" for an
  // empty body mode and auth type, 30000 for a timeout of zero or less. Never fails.
  Request Normalize() const&;
  // The same, taking this request's strings (a body of megabytes) instead of copying them.
  Request Normalize() &&;
  // Whether Normalize would change nothing, so a caller can use the request as it is.
  bool IsNormal() const;
  // The name rule, then the method rule.
  base::Status Validate() const;
  // The method rule, then the address rule; the name is not checked.
  base::Status ValidateForSending() const;

  friend bool operator==(const Request&, const Request&) = default;
};

// Trimmed, not empty, at most 128 characters. Also the rule of environment and collection
// folder names.
base::Status ValidateName(std::string_view name);
// Whether the method, upper-cased, is one of the nine accepted.
bool IsMethod(std::string_view method);
// The pairs that count: enabled, with a key that is not blank, unchanged and in order.
std::vector<KeyValue> EnabledPairs(const std::vector<KeyValue>& pairs);

// The file form, keys in record order, empty optional keys left out.
base::json::Value ToJson(const Request& r);
// Every key ToJson of a request may write, as dotted paths ("auth", "auth.token", the pairs'
// "headers[key]" and "headers[].value"; the notation of vault's KnownKeys): the keys a
// rewrite of a request file owns, all others being the user's own.
const std::vector<std::string>& RequestKeys();
base::json::Value ToJson(const KeyValue& kv);
// Lenient: unknown keys ignored, missing keys empty; a value of the wrong type is an error
// naming its key below `path`.
base::Status FromJson(const base::json::Value& v, std::string_view path, Request& out);
base::Status FromJson(const base::json::Value& v, std::string_view path, KeyValue& out);

}  // namespace vantrell::domain::apiclient
