// The records of the API client page: requests, environments and the collection tree as the
// front end exchanges them. Unlike the files, every key is always written and every list is
// an array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/api/codec.h"
#include "internal/api/traffic_dto.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/apiclient/store.h"

namespace vantrell::api {

// A request field for field. Read leniently; the service normalises what it reads.
struct RequestDTO {
  domain::apiclient::Request request;
  // Read only: the key of a body uploaded beside the call ("body"."upload"), which then takes
  // the place of the body's text.
  std::string body_upload = {};
  // Written only: which credentials a request made from traffic left out or moved into
  // secret variables, and why ("withheld", left out when empty).
  std::string withheld = {};
};

struct EnvironmentDTO {
  domain::apiclient::Environment environment;
};

struct CollectionNodeDTO {
  domain::apiclient::Node node;
};

struct SendResultDTO {
  ExchangeDetailDTO exchange;
  std::vector<std::string> missing;
};

struct BranchImportDTO {
  std::string folder_path;
  int64_t created = 0;
  std::string withheld;  // "withheld", left out when empty
};

struct CurlDTO {
  std::string command;
  std::vector<std::string> warnings;
};

struct CurlImportDTO {
  RequestDTO request;
  std::vector<std::string> warnings;
};

json::Value ToJson(const RequestDTO& d);
json::Value ToJson(const EnvironmentDTO& d);
json::Value ToJson(const CollectionNodeDTO& d);
json::Value ToJson(const SendResultDTO& d);
json::Value ToJson(const BranchImportDTO& d);
json::Value ToJson(const CurlDTO& d);
json::Value ToJson(const CurlImportDTO& d);
base::Status FromJson(const json::Value& v, std::string_view path, RequestDTO& out);
base::Status FromJson(const json::Value& v, std::string_view path, EnvironmentDTO& out);

std::vector<CollectionNodeDTO> ToCollectionNodeDTOs(std::vector<domain::apiclient::Node> nodes);

}  // namespace vantrell::api
