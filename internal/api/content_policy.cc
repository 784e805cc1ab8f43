#include "internal/api/content_policy.h"

namespace vantrell::api {

std::string ContentSecurityPolicyWith(std::string_view connect_src) {
  std::string policy(kContentSecurityPolicy);
  if (connect_src.empty()) return policy;
  policy += "; connect-src 'self' ";
  policy += connect_src;
  return policy;
}

}  // namespace vantrell::api
