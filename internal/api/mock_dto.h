// The flat records of mock rules for the page, shared by the mocks service and the
// mock-server service (for endpoints).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/api/codec.h"
#include "internal/api/file_grants.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/mocks/store.h"

namespace vantrell::api {

struct MockHeaderDTO {
  std::string name;
  std::string value;
};

struct MockBodyDTO {
  std::string mode = "text";  // "text" or "file"
  std::string text;
  std::string file_name;  // "fileName"
  int64_t size = 0;
  std::string content_type;  // "contentType"
  bool missing = false;
  std::string source;  // a file-grant token from the page; empty in results
};

struct MockDTO {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string method;
  std::string host;
  std::string path;
  std::string folder;
  int64_t status = 0;
  std::vector<MockHeaderDTO> headers;
  MockBodyDTO body;
  int64_t delay_ms = 0;  // "delayMs"
};

json::Value ToJson(const MockHeaderDTO& d);
json::Value ToJson(const MockBodyDTO& d);
json::Value ToJson(const MockDTO& d);
base::Status FromJson(const json::Value& v, std::string_view path, MockHeaderDTO& out);
base::Status FromJson(const json::Value& v, std::string_view path, MockBodyDTO& out);
base::Status FromJson(const json::Value& v, std::string_view path, MockDTO& out);

// The body record of a body file (full path, empty for none): text mode for no body and
// for a small text file, file mode otherwise; a file that cannot be read is "missing".
MockBodyDTO ToMockBodyDTO(const std::string& body_path);
MockDTO ToMockDTO(const domain::mocks::Rule& rule);
// The unsaved template of a new rule: a fresh identifier, `name`, enabled, any method, path
// "/", status 200, a JSON Content-Type and the body text "{}".
MockDTO NewMockDTO(std::string name);

// The rule of a record without its body: a new identifier when it has none; "folder" is
// ignored.
domain::mocks::Rule RuleFromDTO(const MockDTO& d);

// The body change a record asks for: a chosen file (by its grant token) is copied, a named
// file kept, a file-mode body without either removed; a text body written, or removed when
// empty. A token that is not valid fails with ErrChooseAgain.
base::Result<domain::mocks::BodyChange> BodyChangeFrom(const MockBodyDTO& body,
                                                       const FileGrants& grants);

}  // namespace vantrell::api
