// Rule files: one JSON object per mock rule (suffix ".mock.json") or mock-server endpoint
// (".endpoint.json"), with its body in a file beside it. These routines read, write and
// delete such a file together with its body file; the stores that call them hold their own
// lock around each call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/mocks/store.h"

namespace vantrell::platform::storage::vault {

inline constexpr std::string_view kMockSuffix = ".mock.json";

// The rule file's JSON: keys id, name, enabled, match, response; "bodyFile" is the body
// file's bare name and is left out when empty.
base::json::Value EncodeRuleFile(const domain::mocks::Rule& rule);
// Every key EncodeRuleFile may write (and the older form's), as dotted paths.
const std::vector<std::string>& RuleFileKeys();
// Decodes a rule file as it stands (not normalised); `body_file` is the stored bare name.
base::Status DecodeRuleFile(const base::json::Value& v, domain::mocks::Rule* out);

// Reads a rule file: the rule as stored, with `body_file` as a full path (empty when the
// stored name is not acceptable). A file in the older form with its body inline is
// converted in place (a body file is written and "body" dropped).
base::Result<domain::mocks::Rule> ReadRuleFile(std::string_view path, std::string_view suffix);

// Writes the body file, then the rule file at `target`, then removes `previous` when it
// differs; returns the written rule with `body_file` as a full path. `previous` is empty for
// a new rule.
base::Result<domain::mocks::Rule> WriteRuleFile(std::string_view previous, std::string_view target,
                                                std::string_view suffix,
                                                const domain::mocks::Rule& rule,
                                                const domain::mocks::BodyChange& change);

// The full path of the body file that a rule file names, or empty.
base::Result<std::string> ReadStoredBody(std::string_view path);

// Deletes the rule file ("удалить NAME: ...") and then its body file.
base::Status DeleteRuleFile(std::string_view path, std::string_view suffix);

}  // namespace vantrell::platform::storage::vault
