#include "internal/app/mock_bodies.h"

#include "internal/base/base64.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace vantrell::app {
namespace {

namespace vault = platform::storage::vault;

// An opened body file handed to the proxy; closed with it.
class FileBody final : public proxy::StubBody {
 public:
  explicit FileBody(platform::safefs::File f) : f_(std::move(f)) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return f_.Read(buf, n); }

 private:
  platform::safefs::File f_;
};

}  // namespace

proxy::BodyOpener OpenBodyFile(std::string path) {
  if (path.empty()) return nullptr;
  return [path = std::move(path)]() -> base::Result<proxy::OpenedBody> {
    VT_ASSIGN_OR_RETURN(vault::OpenedBodyFile opened, vault::OpenBody(path));
    proxy::OpenedBody out;
    out.size = opened.size;
    out.body = std::make_unique<FileBody>(std::move(opened.file));
    return out;
  };
}

std::vector<domain::mocks::Header> ResponseHeaders(const domain::mocks::Response& response) {
  std::vector<domain::mocks::Header> headers = response.headers;
  if (!response.body_file.empty() && response.ContentType().empty()) {
    if (std::string type = vault::BodyContentType(response.body_file); !type.empty()) {
      headers.push_back({"Content-Type", std::move(type)});
    }
  }
  return headers;
}

DescribedBody DescribeBody(std::string_view path) {
  DescribedBody out;
  if (path.empty()) return out;
  base::Result<vault::BodyInfo> info = vault::ReadBody(path);
  if (!info) {
    out.info.name = base::BaseName(path);
    out.present = false;
    return out;
  }
  out.info = std::move(*info);
  return out;
}

base::Result<std::string> BodyPreview(std::string_view path) {
  std::string type = vault::BodyContentType(path);
  if (!type.starts_with("image/")) return std::string();
  VT_ASSIGN_OR_RETURN(vault::OpenedBodyFile opened, vault::OpenBody(path));
  if (opened.size > kMaxBodyPreview) return std::string();
  std::string bytes;
  std::string chunk(64 * 1024, '\0');
  while (bytes.size() < static_cast<size_t>(kMaxBodyPreview)) {
    size_t room = std::min(chunk.size(), static_cast<size_t>(kMaxBodyPreview) - bytes.size());
    base::Result<size_t> n = opened.file.Read(chunk.data(), room);
    if (!n) return base::Fail(base::Wrap("прочитать файл тела", n.error()));
    if (*n == 0) break;
    bytes.append(chunk.data(), *n);
  }
  return "data:" + type + ";base64," + base::Base64Encode(bytes);
}

}  // namespace vantrell::app
