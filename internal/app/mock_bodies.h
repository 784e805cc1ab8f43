// The small body routines shared by the mock answers in the proxy, the mocks service and the
// mock servers: the body opener, the answer's headers with a Content-Type taken from the
// body file, the description of a body for the editor and the image preview.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/domain/mocks/rule.h"
#include "internal/platform/storage/vault/mock_body.h"
#include "internal/proxy/server.h"

namespace vantrell::app {

inline constexpr int64_t kMaxBodyPreview = 5 * 1024 * 1024;

// Opens the body file at `path` each time it is called (once per answer); no opener for an
// empty path.
proxy::BodyOpener OpenBodyFile(std::string path);

// The rule's headers in order, with "Content-Type" from the body file's extension appended
// when the rule has a body file and no Content-Type with a value.
std::vector<domain::mocks::Header> ResponseHeaders(const domain::mocks::Response& response);

// A body file described for the editor. A file that cannot be read is reported as not
// present with only its name; an empty path is a present, empty body.
struct DescribedBody {
  platform::storage::vault::BodyInfo info;
  bool present = true;
};
DescribedBody DescribeBody(std::string_view path);

// "data:<type>;base64,..." of an image body file of at most 5 MiB; "" for a body that is not
// an image by its extension (not opened) or one that is larger.
base::Result<std::string> BodyPreview(std::string_view path);

}  // namespace vantrell::app
