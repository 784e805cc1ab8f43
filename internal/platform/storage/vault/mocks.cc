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

// The "id" and "name" of a rule file, or nothing when it cannot be read.
std::optional<std::pair<std::string, std::string>> ReadIDAndName(const std::string& path) {
  std::string id;
  std::string name;
  base::Status st = ReadJSON(path, [&id, &name](const json::Value& v) -> base::Status {
    VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
    VT_RETURN_IF_ERROR(r.Read("id", id));
    return r.Read("name", name);
  });
  if (!st) return std::nullopt;
  return std::pair{std::move(id), std::move(name)};
}

}  // namespace

std::optional<Mocks::Listed> Mocks::ReadListed(const std::string& path) {
  base::Result<Rule> read = ReadRuleFile(path, kMockSuffix);
  Listed out;
  if (!read) {
    out.problem = read.error().Text();
  } else if (read->id.Empty()) {
    out.problem = domain::mocks::ErrMockNoID.Text();
  } else {
    out.rule = std::move(*read);
  }
  return out;
}

namespace {}  // namespace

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
    std::vector<std::pair<std::string, Rule>> read;
    std::vector<KnownFiles::Claim> claims;
    unreadable_.clear();
    for (const base::DirEntry& e : *entries) {
      if (!IsRuleFile(e)) continue;
      std::string path = base::JoinPath(root_, e.name);
      std::shared_ptr<const Listed> got = read_.Get(path, ReadListed);
      if (!got) continue;
      if (!got->problem.empty()) {
        unreadable_.push_back({e.name, got->problem});
        continue;
      }
      Rule rule = got->rule.Normalize();
      const std::string base = e.name.substr(0, e.name.size() - kMockSuffix.size());
      claims.push_back({rule.id.String(), path, base == Slugify(rule.name)});
      read.emplace_back(std::move(path), std::move(rule));
    }
    const std::vector<bool> keeps = known_.Settle(claims);
    for (size_t i = 0; i < read.size(); ++i) {
      auto& [path, rule] = read[i];
      if (!keeps[i]) {
        // A file whose "id" another file keeps is a copy (made in a file manager, say): it
        // becomes a rule of its own under a new identifier written into it, with its own
        // copy of the body file.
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
        known_.Remember(rule.id.String(), path);
      }
      if (base::Status valid = rule.Validate(); !valid) {
        // Kept out of the proxy, but listed with its reason (a hand-written 1xx status, say).
        unreadable_.push_back({base::BaseName(path), valid.error().Text()});
        continue;
      }
      rules.push_back(std::move(rule));
    }
    read_.Sweep();
    std::sort(unreadable_.begin(), unreadable_.end(),
              [](const auto& a, const auto& b) { return a.file < b.file; });
  }
  SortByLowerName(rules);
  return rules;
}

std::vector<domain::workspace::UnreadableFile> Mocks::Unreadable() const {
  std::lock_guard lock(mu_);
  return unreadable_;
}

base::Result<std::string> Mocks::Locate(const ID& id) {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(root_, true);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return base::Fail(ErrMockNotFound);
    return base::Fail(base::Wrap("прочитать каталог моков", entries.error()));
  }
  std::vector<KnownFiles::Claim> claims;
  for (const base::DirEntry& e : *entries) {
    if (!IsRuleFile(e)) continue;
    std::string path = base::JoinPath(root_, e.name);
    std::optional<std::pair<std::string, std::string>> found = ReadIDAndName(path);
    if (!found || found->first != id.String()) continue;
    const std::string base = e.name.substr(0, e.name.size() - kMockSuffix.size());
    claims.push_back({found->first, std::move(path), base == Slugify(found->second)});
  }
  const int keeper = known_.Keeper(id.String(), claims);
  if (keeper < 0) return base::Fail(ErrMockNotFound);
  return claims[static_cast<size_t>(keeper)].path;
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
  VT_ASSIGN_OR_RETURN(Rule saved, WriteRuleFile(previous, target, kMockSuffix, rule, change));
  known_.Remember(saved.id.String(), target);
  return saved;
}

base::Status Mocks::Delete(const base::Context&, const ID& id) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  VT_RETURN_IF_ERROR(DeleteRuleFile(path, kMockSuffix));
  known_.Forget(id.String());
  return base::Ok();
}

}  // namespace vantrell::platform::storage::vault
