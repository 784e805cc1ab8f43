// Breakpoint rules: which exchanges of the open workspace the proxy pauses before the request
// goes upstream, after the response came back, or both. A rule selects requests with the
// match part of the mock rules, so a breakpoint and a mock written for the same method, host
// and path select the same exchanges.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/domain/mocks/rule.h"

namespace vantrell::domain::mocks {

inline const base::Error ErrBreakpointStage =
    base::Error::Sentinel("точка останова должна срабатывать на запросе, ответе или на обоих");
inline const base::Error ErrBreakpointNotFound = base::Error::Sentinel("точка останова не найдена");

// The name of the mock rule that stands for a breakpoint while it is checked and matched.
inline constexpr std::string_view kBreakpointRuleName = "точка останова";

class BreakpointID {
 public:
  BreakpointID() = default;
  explicit BreakpointID(std::string value) : value_(std::move(value)) {}
  const std::string& String() const { return value_; }
  bool Empty() const { return value_.empty(); }
  friend bool operator==(const BreakpointID&, const BreakpointID&) = default;

 private:
  std::string value_;
};

struct Breakpoint {
  BreakpointID id;
  bool enabled = false;  // a disabled rule matches nothing
  Match match;
  bool request = false;   // pause before the request goes upstream
  bool response = false;  // pause after the response arrived

  // Only the match is cleaned, as a mock rule's match is; the identifier (not trimmed), the
  // switch and the stages stay.
  Breakpoint Normalize() const;
  // A rule must pause at least one stage; then its path and method are judged as a mock
  // rule's. The host is not judged.
  base::Status Validate() const;
  bool Matches(std::string_view method, std::string_view host, std::string_view path) const;
  // The mock rule the three operations above delegate to.
  Rule AsRule() const;

  friend bool operator==(const Breakpoint&, const Breakpoint&) = default;
};

struct PauseStages {
  bool request = false;
  bool response = false;
  friend bool operator==(const PauseStages&, const PauseStages&) = default;
};

// The rule set of one workspace on this machine. A default-constructed set is what a missing
// file means: the master switch on and no rules.
struct Breakpoints {
  bool enabled = true;
  std::vector<Breakpoint> rules;  // in the order the user created them

  // The union of the stages of every matching rule; nothing while the master switch is off.
  PauseStages Stages(std::string_view method, std::string_view host, std::string_view path) const;
  // Every rule with the rule's identifier replaced in its place, or the rule appended.
  Breakpoints With(const Breakpoint& rule) const;
  // The set without every rule of the identifier; ErrBreakpointNotFound when there is none.
  base::Result<Breakpoints> Without(const BreakpointID& id) const;

  friend bool operator==(const Breakpoints&, const Breakpoints&) = default;
};

}  // namespace vantrell::domain::mocks
