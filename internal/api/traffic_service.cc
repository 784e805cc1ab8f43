#include "internal/api/traffic_service.h"

#include "internal/api/filename.h"
#include "internal/app/exchange_bodies.h"
#include "internal/app/retention.h"
#include "internal/app/session.h"

namespace vantrell::api {

namespace traffic = domain::traffic;

namespace {

// A failure that says the database is damaged is recorded with the session's store, so that
// the page says so and offers to start anew; the failure itself goes on unchanged.
template <typename T>
T Noted(const std::shared_ptr<app::Session>& session, T result) {
  if (!result) (void)session->Traffic().NoteDamage(result.error());
  return result;
}

}  // namespace

TrafficService::TrafficService(const app::Sessions& sessions, FileSaver& saver,
                               const MimeTypes& types)
    : sessions_(sessions), saver_(saver), types_(types) {}

void TrafficService::Bind(Binder& b) {
  VT_BIND(b, TrafficService, Clear);
  VT_BIND(b, TrafficService, Count);
  VT_BIND(b, TrafficService, Endpoints);
  VT_BIND(b, TrafficService, Get);
  VT_BIND(b, TrafficService, List);
  VT_BIND(b, TrafficService, Messages);
  VT_BIND(b, TrafficService, SaveBody);
  VT_BIND(b, TrafficService, Storage);
}

base::Result<ExchangePage> TrafficService::List(const base::Context& ctx, ExchangeQuery query) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  auto& repo = *session->Exchanges();
  VT_ASSIGN_OR_RETURN(auto items,
                      Noted(session, repo.List(ctx, ToFilter(query, traffic::kOriginProxy))));
  VT_ASSIGN_OR_RETURN(int64_t total,
                      Noted(session, repo.Count(ctx, std::string(traffic::kOriginProxy))));
  return ExchangePage{ToSummaryDTOs(items), total};
}

base::Result<std::vector<EndpointDTO>> TrafficService::Endpoints(const base::Context& ctx,
                                                                 ExchangeQuery query) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(
      auto endpoints,
      Noted(session, session->Exchanges()->Endpoints(ctx, ToFilter(query, traffic::kOriginProxy))));
  return ToEndpointDTOs(endpoints);
}

base::Result<ExchangeDetailDTO> TrafficService::Get(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(traffic::Detail detail, Noted(session, session->Exchanges()->Get(ctx, id)));
  return ToDetailDTOWithBodies(session.get(), detail);
}

base::Result<std::vector<ExchangeMessageDTO>> TrafficService::Messages(const base::Context& ctx,
                                                                       std::string id,
                                                                       int64_t after,
                                                                       int32_t limit) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(auto messages, session->Exchanges()->Messages(ctx, id, after, limit));
  return ToMessageDTOs(messages);
}

base::Result<std::optional<SavedFile>> TrafficService::SaveBody(const base::Context& ctx,
                                                                std::string id, std::string part) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(traffic::Detail detail, session->Exchanges()->Get(ctx, id));
  VT_ASSIGN_OR_RETURN(app::BodySource source, app::BodyOf(part, detail));
  bool request = part == "request";
  int64_t size = request ? detail.request_size : detail.response_size;
  if (size == 0) return base::Fail(ErrNothingToSave);
  // The name follows the decoded bytes; raw bytes that failed to decode are no document of
  // the recorded type.
  const bool raw = !source.undecoded.empty();
  std::string name = SuggestFileName(detail.path,
                                     raw       ? std::string()
                                     : request ? detail.request_media_type
                                               : detail.response_media_type,
                                     raw       ? std::string(traffic::kKindBinary)
                                     : request ? detail.request_kind
                                               : detail.response_kind,
                                     types_);
  int64_t copied = 0;
  bool cut = source.truncated;
  const std::string_view title = request ? "Сохранить тело запроса" : "Сохранить тело ответа";
  auto saved = saver_.Save(name, title, [&](FileWriter& out) -> base::Status {
    VT_ASSIGN_OR_RETURN(std::unique_ptr<app::BodyStream> body, session->OpenBody(source));
    cut = cut || body->Short();
    std::string buf(64 * 1024, '\0');
    base::Status status = base::Ok();
    for (;;) {
      auto got = body->Read(buf.data(), buf.size());
      if (!got) {
        status = base::Fail(std::move(got).error());
        break;
      }
      if (*got == 0) break;
      status = out.Write(std::string_view(buf.data(), *got));
      if (!status) break;
      copied += static_cast<int64_t>(*got);
    }
    // Known only once read to its end: a decoded body cut at its limit.
    cut = cut || body->Short();
    base::Status closed = body->Close();
    if (!status) return status;
    return closed;
  });
  if (!saved) {
    if (base::Is(saved.error(), ErrSaveCancelled)) return std::optional<SavedFile>();
    return base::Fail(std::move(saved).error());
  }
  return std::optional<SavedFile>(SavedFile{*saved, copied, cut});
}

base::Status TrafficService::Clear(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  return Noted(session, session->ClearTraffic(ctx, std::string(traffic::kOriginProxy)));
}

base::Result<std::optional<json::Value>> TrafficService::Storage(const base::Context& ctx) {
  auto session = sessions_.Session();
  if (!session) {
    if (base::Is(session.error(), app::ErrNoWorkspace)) return std::optional<json::Value>();
    return base::Fail(std::move(session).error());
  }
  VT_ASSIGN_OR_RETURN(app::TrafficStorage storage, (*session)->Storage(ctx));
  return std::optional<json::Value>(ToJson(storage));
}

base::Result<int64_t> TrafficService::Count(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  return Noted(session, session->Exchanges()->Count(ctx, std::string(traffic::kOriginProxy)));
}

}  // namespace vantrell::api
