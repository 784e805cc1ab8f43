#include "internal/api/mock_draft_dto.h"

namespace vantrell::api {

json::Value ToJson(const EndpointRefDTO& d) {
  json::Object o;
  o.emplace("host", d.host);
  o.emplace("method", d.method);
  o.emplace("path", d.path);
  return o;
}

json::Value ToJson(const MockDraftDTO& d) {
  json::Object o;
  o.emplace("mock", ToJson(d.mock));
  o.emplace("warnings", ToJson(d.warnings));
  return o;
}

json::Value ToJson(const MocksBatchDTO& d) {
  json::Object o;
  o.emplace("mocks", ToJson(d.mocks));
  o.emplace("skipped", d.skipped);
  o.emplace("warnings", ToJson(d.warnings));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, EndpointRefDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("host", out.host));
  VT_RETURN_IF_ERROR(r.Read("method", out.method));
  VT_RETURN_IF_ERROR(r.Read("path", out.path));
  return base::Ok();
}

std::vector<app::EndpointRef> ToEndpointRefs(const std::vector<EndpointRefDTO>& refs) {
  std::vector<app::EndpointRef> out;
  out.reserve(refs.size());
  for (const EndpointRefDTO& r : refs) out.push_back({r.host, r.method, r.path});
  return out;
}

MockDraftDTO ToMockDraftDTO(const app::MockDraft& draft) {
  return {ToMockDTO(draft.rule), draft.warnings};
}

MocksBatchDTO ToMocksBatchDTO(const app::MocksBatch& batch) {
  MocksBatchDTO out;
  for (const domain::mocks::Rule& r : batch.created) out.mocks.push_back(ToMockDTO(r));
  out.skipped = batch.skipped;
  out.warnings = batch.warnings;
  return out;
}

}  // namespace vantrell::api
