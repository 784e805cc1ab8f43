// Upstream failures and the sentence the user sees for each.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::proxy {

enum class FailureKind {
  kCertificate,  // the upstream's certificate failed verification
  kNotFound,     // a host name cannot be resolved (also carried as DnsError); detail: the name
  kTimeout,      // a time limit passed
  kNetwork,      // connecting, reading or writing failed; detail: the system's text
  kOther,        // anything else: the error's own text
};

struct UpstreamFailure {
  FailureKind kind = FailureKind::kOther;
  std::string detail;
};

base::Error UpstreamError(FailureKind kind, std::string detail, std::string text);
base::Error CertificateError(std::string text);
base::Error TimeoutError();
base::Error NetworkError(std::string cause);
base::Error OtherError(std::string text);

// The Russian text for an upstream failure, the first kind that applies: the certificate,
// an unresolvable name, a passed deadline, a failed network operation, else the error's text.
std::string DescribeUpstreamError(const base::Error& err);

// Fixed texts of failures that have no system text of their own.
inline constexpr std::string_view kTextClosedBeforeResponse =
    "сервер закрыл соединение, не прислав ответ";
inline constexpr std::string_view kTextMalformedResponse =
    "сервер прислал ответ не по протоколу HTTP/1.1";
inline constexpr std::string_view kTextResponseHeadTooLarge =
    "заголовки ответа сервера слишком большие";
inline constexpr std::string_view kTextResponseFieldTooLarge =
    "сервер прислал заголовок ответа длиннее 64 КиБ";
inline constexpr std::string_view kTextResponseHeadCut =
    "сервер закрыл соединение, не дослав заголовки ответа";
inline constexpr std::string_view kTextTrailerFieldTooLarge =
    "сервер прислал завершающий заголовок ответа длиннее 64 КиБ";
inline constexpr std::string_view kTextMalformedResponseBody =
    "сервер прислал тело ответа не по протоколу HTTP/1.1: {}";
inline constexpr std::string_view kTextResponseBodyCut =
    "сервер закрыл соединение, не передав тело ответа целиком";
inline constexpr std::string_view kTextResponseBodyBroken =
    "соединение с сервером оборвалось во время передачи тела ответа: {}";
inline constexpr std::string_view kTextClientWrite = "не удалось передать ответ клиенту: {}";
inline constexpr std::string_view kTextCanceled = "запрос отменён";
inline constexpr std::string_view kTextNoHost = "в адресе запроса не указан узел";
inline constexpr std::string_view kTextUnsupportedScheme = "схема «{}» не поддерживается";
inline constexpr std::string_view kTextTls =
    "не удалось установить защищённое соединение с сервером: {}";
inline constexpr std::string_view kTextInvalidMethod = "недопустимый метод запроса {}";
inline constexpr std::string_view kTextInvalidHeaderName = "недопустимое имя заголовка {}";
inline constexpr std::string_view kTextInvalidHeaderValue = "недопустимое значение заголовка {}";
inline constexpr std::string_view kTextRequestBodyFailed =
    "тело запроса оборвалось, сервер не получил запрос целиком";
inline constexpr std::string_view kTextMalformedRequestBody =
    "тело запроса не по протоколу HTTP/1.1";
inline constexpr std::string_view kTextBodyTooLong = "тело ответа длиннее объявленной длины";
inline constexpr std::string_view kTextBodyTooShort = "тело ответа короче объявленной длины";

}  // namespace vantrell::proxy
