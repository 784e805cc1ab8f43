#include "internal/platform/updater/feed.h"

#include <boost/url/parse.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/updater/transport.h"

namespace vantrell::platform::updater {
namespace urls = boost::urls;

std::string UserAgent(std::string_view version, std::string_view platform_key) {
  return fmt::format("Vantrell/{} ({})", version, platform_key);
}

base::Result<std::string> Release::ArtifactURL(const domain::update::Artifact& artifact) const {
  auto ref = ParseReference(artifact.url);
  if (!ref) return base::Fail(base::Wrap("адрес сборки записан с ошибкой", ref.error()));
  auto base_url = urls::parse_uri(base);
  if (!base_url) return base::Fail(ErrInsecureURL);
  auto resolved = Resolve(*base_url, *ref);
  if (!resolved) return base::Fail(base::Wrap("адрес сборки записан с ошибкой", resolved.error()));
  VT_RETURN_IF_ERROR(CheckTransport(*resolved));
  return std::string(resolved->buffer());
}

base::Result<Release> Feed::Fetch(const base::Context& ctx, std::string_view channel) const {
  // The folder address: trimmed, with exactly one trailing "/".
  std::string folder(base::TrimSpace(address));
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  folder += '/';
  auto folder_url = ParseReference(folder);
  if (!folder_url || !folder_url->has_authority() || folder_url->encoded_host().empty()) {
    return base::Fail(
        base::Errorf("адрес сервера обновлений {} записан с ошибкой", base::Quote(address)));
  }
  VT_RETURN_IF_ERROR(CheckTransport(*folder_url));
  auto channel_ref = ParseReference(std::string(channel) + ".json");
  if (!channel_ref) return base::Fail(channel_ref.error());
  auto channel_url = Resolve(*folder_url, *channel_ref);
  if (!channel_url) return base::Fail(channel_url.error());
  std::string channel_address(channel_url->buffer());

  static const HttpClient kDefault(ClientOptions{kFeedTimeout, ""});
  const HttpClient& http = client ? *client : kDefault;
  Headers headers = {{"User-Agent", user_agent}, {"Cache-Control", "no-cache"}};
  std::string status_line;
  bool ok_status = false;
  auto on_response = [&](const Response& r) -> base::Result<bool> {
    status_line = r.status_line;
    ok_status = r.status == 200;
    return ok_status;
  };
  std::string body;
  auto sink = [&](std::string_view chunk) -> base::Result<bool> {
    size_t room = kMaxDocument + 1 - body.size();
    body.append(chunk.substr(0, room));
    return body.size() <= kMaxDocument;
  };
  auto got = http.Get(ctx, channel_address, headers, CheckTransportText, on_response, sink);
  if (!got) {
    switch (got.error().at) {
      case FailedAt::kResponse:
        return base::Fail(base::Wrap("сервер обновлений недоступен", got.error().error));
      case FailedAt::kBody:
        return base::Fail(base::Wrap("прочитать описание выпуска", got.error().error));
      default:
        return base::Fail(got.error().error);
    }
  }
  if (!ok_status) return base::Fail(base::Errorf("сервер обновлений ответил {}", status_line));
  if (body.size() > kMaxDocument) return base::Fail("описание выпуска слишком большое");

  VT_ASSIGN_OR_RETURN(domain::update::Manifest manifest, Open(body, keys));
  VT_RETURN_IF_ERROR(domain::update::Validate(manifest, channel));
  return Release{std::move(manifest), std::move(channel_address)};
}

}  // namespace vantrell::platform::updater
