// The service of the breakpoint screens: the open workspace's breakpoint rules and the
// exchanges paused now. Every pause is announced as "breakpoint:paused" and its end, for
// whatever reason, as "breakpoint:resolved".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/api/dispatch.h"
#include "internal/app/pauses.h"
#include "internal/domain/mocks/breakpoint.h"

namespace vantrell::app {
class Runtime;

// The records of pauses as the page sends and receives them (beside the records, so that
// the codec's lists and optionals find them).
base::json::Value ToJson(const HeaderPair& h);
base::json::Value ToJson(const PausedExchange& p);
base::Status FromJson(const base::json::Value& v, std::string_view path, HeaderPair& out);
base::Status FromJson(const base::json::Value& v, std::string_view path, PauseDecision& out);
}  // namespace vantrell::app

namespace vantrell::api {

// A breakpoint rule with its match flattened.
struct BreakpointDTO {
  std::string id;
  bool enabled = false;
  std::string method;
  std::string host;
  std::string path;
  bool request = false;
  bool response = false;
};

struct BreakpointsDTO {
  bool enabled = true;
  std::vector<BreakpointDTO> rules;  // always a list
};

json::Value ToJson(const BreakpointDTO& d);
json::Value ToJson(const BreakpointsDTO& d);
base::Status FromJson(const json::Value& v, std::string_view path, BreakpointDTO& out);

BreakpointsDTO ToDTO(const domain::mocks::Breakpoints& set);

class BreakpointService final : public Service {
 public:
  // Subscribes to the breakpoint controller at once.
  BreakpointService(app::Runtime& runtime, Broadcaster& broadcaster);

  std::string_view ServiceName() const override { return "BreakpointService"; }
  void Bind(Binder& b) override;

  // Null without an open workspace.
  base::Result<std::optional<BreakpointsDTO>> Rules();
  base::Result<BreakpointsDTO> SaveRule(BreakpointDTO rule);
  base::Result<BreakpointsDTO> DeleteRule(std::string id);
  base::Result<BreakpointsDTO> SetEnabled(bool enabled);
  // A rule for the stored exchange's method, host and path, pausing both stages.
  base::Result<BreakpointsDTO> FromExchange(const base::Context& ctx, std::string exchange_id);
  std::vector<app::PausedExchange> Pending();
  base::Status Resolve(std::string id, app::PauseDecision decision);
  void ReleaseAll();

 private:
  void Publish(const std::optional<app::PausedExchange>& paused, const std::string& id);

  app::Runtime& runtime_;
  Broadcaster& broadcaster_;
};

}  // namespace vantrell::api
