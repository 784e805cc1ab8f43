// The records of mocks drafted from captured traffic: the picked endpoints (also taken by
// the mock-server service) and the drafts and batches sent back to the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/api/codec.h"
#include "internal/api/mock_dto.h"
#include "internal/app/mocks_from_traffic.h"

namespace vantrell::api {

struct EndpointRefDTO {
  std::string host;
  std::string method;
  std::string path;
};

struct MockDraftDTO {
  MockDTO mock;
  std::vector<std::string> warnings;
};

struct MocksBatchDTO {
  std::vector<MockDTO> mocks;
  int64_t skipped = 0;
  std::vector<std::string> warnings;
};

json::Value ToJson(const EndpointRefDTO& d);
json::Value ToJson(const MockDraftDTO& d);
json::Value ToJson(const MocksBatchDTO& d);
base::Status FromJson(const json::Value& v, std::string_view path, EndpointRefDTO& out);

std::vector<app::EndpointRef> ToEndpointRefs(const std::vector<EndpointRefDTO>& refs);
MockDraftDTO ToMockDraftDTO(const app::MockDraft& draft);
MocksBatchDTO ToMocksBatchDTO(const app::MocksBatch& batch);

}  // namespace vantrell::api
