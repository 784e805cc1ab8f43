#include "internal/platform/storage/vault/mocks.h"

#include <algorithm>
#include <set>

#include "internal/base/crypto.h"
#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/file_index.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/rule_files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace json = base::json;
using domain::mocks::ErrMockNotFound;
using domain::mocks::ID;
using domain::mocks::Rule;

bool IsRuleFile(const base::DirEntry& e) { return !e.folder && e.name.ends_with(kMockSuffix); }

// The "id" of a rule file, or nothing when it cannot be read.
std::optional<std::string> ReadID(const std::string& path) {
  std::string id;
  base::Status st = ReadJSON(path, [&id](const json::Value& v) -> base::Status {
    VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
    return r.Read("id", id);
  });
  if (!st) return std::nullopt;
  return id;
}

std::optional<Rule> ReadListedRule(const std::string& path) {
  base::Result<Rule> read = ReadRuleFile(path, kMockSuffix);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

base::Result<std::vector<Rule>> Mocks::List(const base::Context&) {
  // Reading makes nothing: the folder appears with the first saved rule.
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(root_, true);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return std::vector<Rule>{};
    return base::Fail(base::Wrap("прочитать каталог моков", entries.error()));
  }

  std::vector<Rule> rules;
  {
    std::lock_guard lock(mu_);
    std::set<std::string> seen;
    for (const base::DirEntry& e : *entries) {
      if (!IsRuleFile(e)) continue;
      const std::string path = base::JoinPath(root_, e.name);
      std::shared_ptr<const Rule> read = read_.Get(path, ReadListedRule);
      if (!read || read->id.Empty()) continue;
      Rule rule = read->Normalize();
      if (!seen.insert(read->id.String()).second) {
        // A second file with a taken "id" is a copy (made in a file manager, say): the first
        // one is the rule that Get, Save and Delete act on, so the copy becomes a rule of its
        // own under a new identifier written into it, with its own copy of the body file.
        rule.id = ID(base::NewUuid());
        domain::mocks::BodyChange change;
        if (!rule.response.body_file.empty()) {
          change.mode = domain::mocks::BodyMode::kCopy;
          change.source = rule.response.body_file;
        }
        Rule stored = rule;
        stored.response.body_file.clear();
        // Written as a new file: what the copy names as its body belongs to the original.
        base::Result<Rule> written = WriteRuleFile("", path, kMockSuffix, stored, change);
        if (!written) continue;
        rule = written->Normalize();
        seen.insert(rule.id.String());
      }
      if (!rule.Validate()) continue;
      rules.push_back(std::move(rule));
    }
    read_.Sweep();
  }
  SortByLowerName(rules);
  return rules;
}

base::Result<std::string> Mocks::Locate(const ID& id) const {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(root_, true);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return base::Fail(ErrMockNotFound);
    return base::Fail(base::Wrap("прочитать каталог моков", entries.error()));
  }
  for (const base::DirEntry& e : *entries) {
    if (!IsRuleFile(e)) continue;
    std::string path = base::JoinPath(root_, e.name);
    std::optional<std::string> found = ReadID(path);
    if (found && *found == id.String()) return path;
  }
  return base::Fail(ErrMockNotFound);
}

base::Result<Rule> Mocks::Get(const base::Context&, const ID& id) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  VT_ASSIGN_OR_RETURN(Rule rule, ReadRuleFile(path, kMockSuffix));
  return rule.Normalize();
}

base::Result<Rule> Mocks::Save(const base::Context&, const Rule& input,
                               const domain::mocks::BodyChange& change) {
  Rule rule = input.Normalize();
  VT_RETURN_IF_ERROR(rule.Validate());
  if (rule.id.Empty()) return base::Fail(domain::mocks::ErrMockNoID);
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  std::string previous;
  if (base::Result<std::string> found = Locate(rule.id)) {
    previous = std::move(*found);
  } else if (!base::Is(found.error(), ErrMockNotFound)) {
    return base::Fail(std::move(found).error());
  }
  VT_ASSIGN_OR_RETURN(std::string target, UniquePath(root_, Slugify(rule.name), kMockSuffix,
                                                     [&previous](const std::string& p) {
                                                       return p == previous || FileIsFree(p);
                                                     }));
  return WriteRuleFile(previous, target, kMockSuffix, rule, change);
}

base::Status Mocks::Delete(const base::Context&, const ID& id) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  return DeleteRuleFile(path, kMockSuffix);
}

}  // namespace vantrell::platform::storage::vault
