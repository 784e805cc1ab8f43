#include "internal/api/legal.h"

#include "internal/api/codec.h"

namespace vantrell::api {

namespace legal_embed {
std::string_view LicenseAgreement();
std::string_view ThirdPartyDocument();
}  // namespace legal_embed

// Found by argument lookup from the list decoding, so not in an unnamed namespace.
static base::Status FromJson(const json::Value& v, std::string_view path, LicenseText& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("file", out.file));
  VT_RETURN_IF_ERROR(r.Read("text", out.text));
  return base::Ok();
}

static base::Status FromJson(const json::Value& v, std::string_view path, Component& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_RETURN_IF_ERROR(r.Read("version", out.version));
  VT_RETURN_IF_ERROR(r.Read("license", out.license));
  VT_RETURN_IF_ERROR(r.Read("usage", out.usage));
  if (const json::Value* texts = r.Find("texts")) {
    VT_RETURN_IF_ERROR(api::FromJson(*texts, r.KeyPath("texts"), out.texts));
  }
  return base::Ok();
}

std::string_view LicenseAgreementText() { return legal_embed::LicenseAgreement(); }

base::Result<std::vector<Component>> DecodeComponents(std::string_view document) {
  VT_ASSIGN_OR_RETURN(json::Value v, json::Parse(document));
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v));
  std::vector<Component> out;
  if (const json::Value* list = r.Find("components")) {
    VT_RETURN_IF_ERROR(api::FromJson(*list, "components", out));
  }
  return out;
}

base::Result<std::vector<Component>> ThirdPartyComponents() {
  return DecodeComponents(legal_embed::ThirdPartyDocument());
}

}  // namespace vantrell::api
