#include "internal/proxy/upstream_error.h"

#include <fmt/format.h>

#include "internal/proxy/guard.h"

namespace vantrell::proxy {

base::Error UpstreamError(FailureKind kind, std::string detail, std::string text) {
  return base::Error::Typed(UpstreamFailure{kind, std::move(detail)}, std::move(text));
}

base::Error CertificateError(std::string text) {
  return UpstreamError(FailureKind::kCertificate, "", std::move(text));
}

base::Error TimeoutError() { return UpstreamError(FailureKind::kTimeout, "", "i/o timeout"); }

base::Error NetworkError(std::string cause) {
  std::string text = cause;
  return UpstreamError(FailureKind::kNetwork, std::move(cause), std::move(text));
}

base::Error OtherError(std::string text) {
  return UpstreamError(FailureKind::kOther, "", std::move(text));
}

std::string DescribeUpstreamError(const base::Error& err) {
  if (const auto* dns = base::As<DnsError>(err)) {
    return fmt::format("узел {} не найден", dns->name);
  }
  if (const auto* f = base::As<UpstreamFailure>(err)) {
    switch (f->kind) {
      case FailureKind::kCertificate:
        return "сервер предъявил сертификат, которому нельзя доверять";
      case FailureKind::kNotFound:
        return fmt::format("узел {} не найден", f->detail);
      case FailureKind::kTimeout:
        return "сервер не ответил за отведённое время";
      case FailureKind::kNetwork:
        return fmt::format("не удалось соединиться с сервером: {}", f->detail);
      case FailureKind::kOther:
        break;
    }
  }
  return err.Text();
}

}  // namespace vantrell::proxy
