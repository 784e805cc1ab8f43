// The mock rules of one workspace as the services and the session see them: a store that
// lists, finds, saves and deletes rules, and the body change that a save carries. The file
// implementation lives in the workspace vault.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/workspace/unreadable.h"

namespace vantrell::domain::mocks {

inline const base::Error ErrMockNoID = base::Error::Sentinel("у мока нет идентификатора");

// A stream of body bytes handed to a save (a captured body).
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to `n` bytes into `buf`; 0 means the end of the data (for n > 0).
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// What a save does with the rule's body file. Any other value keeps the file.
enum class BodyMode : int {
  kKeep = 0,    // keep the current file (moved along with a new rule file name)
  kBytes = 1,   // write `content`
  kCopy = 2,    // copy the file at `source`
  kRemove = 3,  // remove the body file
  kStream = 4,  // write from `reader`
};

// The body part of a save. The zero value keeps the body file.
struct BodyChange {
  BodyMode mode = BodyMode::kKeep;
  std::string content;
  std::string source;
  BodyReader* reader = nullptr;  // not owned; read during the save only
};

// The mock rules of one workspace. Rules come back normalised, with `Response.body_file`
// as a full path (or empty). The context is not consulted.
class Store {
 public:
  virtual ~Store() = default;
  virtual const std::string& Root() const = 0;
  // Every valid rule, sorted by lower-cased name (stable).
  virtual base::Result<std::vector<Rule>> List(const base::Context& ctx) = 0;
  // ErrMockNotFound when no rule file holds `id`.
  virtual base::Result<Rule> Get(const base::Context& ctx, const ID& id) = 0;
  // Normalises, validates and stores the rule with its body change.
  virtual base::Result<Rule> Save(const base::Context& ctx, const Rule& rule,
                                  const BodyChange& change) = 0;
  // Deletes the rule file and its body file; ErrMockNotFound when there is none.
  virtual base::Status Delete(const base::Context& ctx, const ID& id) = 0;
  // The rule files the last List could not take, in file-name order.
  virtual std::vector<workspace::UnreadableFile> Unreadable() const { return {}; }
};

}  // namespace vantrell::domain::mocks
