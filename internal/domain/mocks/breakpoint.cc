#include "internal/domain/mocks/breakpoint.h"

#include <algorithm>

namespace vantrell::domain::mocks {

Rule Breakpoint::AsRule() const {
  Rule r;
  r.name = std::string(kBreakpointRuleName);
  r.enabled = enabled;
  r.match = match;
  r.response.status = 200;
  return r;
}

Breakpoint Breakpoint::Normalize() const {
  Breakpoint b = *this;
  b.match = AsRule().Normalize().match;
  return b;
}

base::Status Breakpoint::Validate() const {
  if (!request && !response) return base::Fail(ErrBreakpointStage);
  return AsRule().Validate();
}

bool Breakpoint::Matches(std::string_view method, std::string_view host,
                         std::string_view path) const {
  return AsRule().Matches(method, host, path);
}

PauseStages Breakpoints::Stages(std::string_view method, std::string_view host,
                                std::string_view path) const {
  PauseStages stages;
  if (!enabled) return stages;
  for (const Breakpoint& b : rules) {
    if (!b.Matches(method, host, path)) continue;
    stages.request = stages.request || b.request;
    stages.response = stages.response || b.response;
  }
  return stages;
}

Breakpoints Breakpoints::With(const Breakpoint& rule) const {
  Breakpoints out{enabled, {}};
  out.rules.reserve(rules.size() + 1);
  bool replaced = false;
  for (const Breakpoint& b : rules) {
    if (b.id == rule.id) {
      out.rules.push_back(rule);
      replaced = true;
    } else {
      out.rules.push_back(b);
    }
  }
  if (!replaced) out.rules.push_back(rule);
  return out;
}

base::Result<Breakpoints> Breakpoints::Without(const BreakpointID& id) const {
  Breakpoints out{enabled, {}};
  for (const Breakpoint& b : rules) {
    if (b.id != id) out.rules.push_back(b);
  }
  if (out.rules.size() == rules.size()) return base::Fail(ErrBreakpointNotFound);
  return out;
}

}  // namespace vantrell::domain::mocks
