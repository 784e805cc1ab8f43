#include "internal/proxy/setup_page.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/ossl.h"

namespace vantrell::proxy {
namespace certs = platform::certs;
namespace {

constexpr std::string_view kNotFound = "Страница не найдена. Сертификат Vantrell — по адресу /";
constexpr std::string_view kNoCertificate = "Сертификат Vantrell ещё не создан";
constexpr std::string_view kRenderFailed = "Не удалось подготовить страницу";

constexpr std::string_view kTemplate = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Vantrell — сертификат для устройства</title>
<style>
  :root { color-scheme: light dark; --bg: #ffffff; --fg: #1b1d21; --muted: #5b616e; --accent: #2f6fed; --card: #f4f6fa; }
  @media (prefers-color-scheme: dark) {
    :root { --bg: #15171b; --fg: #e8eaee; --muted: #a0a6b2; --accent: #6d9bff; --card: #1f2228; }
  }
  body { margin: 0; padding: 24px 16px 40px; background: var(--bg); color: var(--fg);
         font: 16px/1.5 -apple-system, system-ui, "Segoe UI", Roboto, sans-serif; }
  main { max-width: 640px; margin: 0 auto; }
  h1 { font-size: 1.6em; margin: 0 0 12px; }
  h2 { font-size: 1.15em; margin: 28px 0 8px; }
  p, li { color: var(--fg); }
  .lead { color: var(--muted); }
  .buttons { display: flex; flex-wrap: wrap; gap: 12px; margin: 20px 0; }
  .button { display: inline-block; padding: 12px 18px; border-radius: 10px; text-decoration: none;
            background: var(--accent); color: #ffffff; font-weight: 600; }
  .button.secondary { background: var(--card); color: var(--fg); }
  section { background: var(--card); border-radius: 12px; padding: 4px 16px 12px; margin-top: 16px; }
  .note { color: var(--muted); font-size: 0.9em; }
  .fingerprint { font-family: ui-monospace, Menlo, monospace; word-break: break-all; overflow-wrap: anywhere; }
</style>
</head>
<body>
<main>
<h1>Сертификат Vantrell</h1>
<p class="lead">Установите этот сертификат на устройство, чтобы Vantrell мог показывать содержимое защищённых запросов. Сертификат создан на компьютере «{{Host}}» и действует только для этой установки программы.</p>
<div class="buttons">
  <a class="button" href="/vantrell-ca.crt">Скачать сертификат</a>
  <a class="button secondary" href="/vantrell-ca.pem">В формате PEM</a>
</div>
<section>
<h2>iPhone и iPad</h2>
<ol>
  <li>Откройте эту страницу в Safari и нажмите «Скачать сертификат», затем разрешите загрузку профиля.</li>
  <li>Откройте «Настройки» → «Профиль загружен» и установите профиль.</li>
  <li>Откройте «Настройки» → «Основные» → «Об этом устройстве» → «Доверие сертификатам» и включите полное доверие для сертификата «{{CommonName}}».</li>
</ol>
</section>
<section>
<h2>Android</h2>
<ol>
  <li>Нажмите «Скачать сертификат».</li>
  <li>Откройте «Настройки» → «Безопасность» → «Шифрование и учётные данные» → «Установить сертификат» → «Сертификат ЦС» и выберите загруженный файл.</li>
</ol>
<p class="note">Начиная с Android 7 приложения не доверяют сертификатам, установленным пользователем, если отладочная сборка приложения не разрешает этого в своей конфигурации сетевой безопасности (network security config) с пользовательскими сертификатами в качестве источника доверия.</p>
</section>
<section>
<h2>Когда закончите отладку</h2>
<p>Удалите сертификат и уберите прокси из настроек Wi-Fi. Пока сертификат установлен, тот, у кого есть его закрытый ключ, может читать защищённый трафик устройства. Ключ хранится только на компьютере, где работает Vantrell.</p>
</section>
<p class="note">Отпечаток SHA-256: <span class="fingerprint">{{Fingerprint}}</span></p>
</main>
</body>
</html>
)HTML";

// The template as literal pieces and field references.
enum class Field { kHost, kCommonName, kFingerprint };
using Piece = std::variant<std::string_view, Field>;

base::Result<std::vector<Piece>> ParseTemplate(std::string_view text) {
  std::vector<Piece> pieces;
  while (!text.empty()) {
    size_t open = text.find("{{");
    if (open == std::string_view::npos) {
      pieces.emplace_back(text);
      break;
    }
    if (open > 0) pieces.emplace_back(text.substr(0, open));
    size_t close = text.find("}}", open);
    if (close == std::string_view::npos) return base::Fail("шаблон страницы: незакрытое поле");
    std::string_view name = text.substr(open + 2, close - open - 2);
    if (name == "Host") {
      pieces.emplace_back(Field::kHost);
    } else if (name == "CommonName") {
      pieces.emplace_back(Field::kCommonName);
    } else if (name == "Fingerprint") {
      pieces.emplace_back(Field::kFingerprint);
    } else {
      return base::Fail(base::Errorf("шаблон страницы: неизвестное поле {}", name));
    }
    text.remove_prefix(close + 2);
  }
  return pieces;
}

// Parsed once; the embedded template always parses, and a broken one stops the program.
const std::vector<Piece>& Template() {
  static const std::vector<Piece> pieces = [] {
    auto parsed = ParseTemplate(kTemplate);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().Text().c_str());
      std::abort();
    }
    return *parsed;
  }();
  return pieces;
}

SetupReply PlainText(int status, std::string_view text, bool no_store) {
  SetupReply r;
  r.status = status;
  if (no_store) r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

std::string CommonNameOf(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  certs::ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return "";
  X509_NAME* subject = X509_get_subject_name(cert.get());
  int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (idx < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return "";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

base::Result<std::string> RenderSetupPage(const SetupFields& fields) {
  std::string out;
  for (const Piece& piece : Template()) {
    if (const auto* lit = std::get_if<std::string_view>(&piece)) {
      out.append(*lit);
      continue;
    }
    switch (std::get<Field>(piece)) {
      case Field::kHost:
        out += EscapeHtml(fields.host);
        break;
      case Field::kCommonName:
        out += EscapeHtml(fields.common_name);
        break;
      case Field::kFingerprint:
        out += EscapeHtml(fields.fingerprint);
        break;
    }
  }
  return out;
}

SetupReply ServeSetup(std::string_view path, std::string_view certificate_der,
                      std::string_view system_hostname) {
  if (certificate_der.empty()) return PlainText(503, kNoCertificate, false);
  if (path == "/" || path == "/cert") {
    SetupFields fields;
    std::string_view host = system_hostname;
    if (host.size() >= 6 && host.substr(host.size() - 6) == ".local") {
      host.remove_suffix(6);
    }
    fields.host = host.empty() ? std::string("этот компьютер") : std::string(host);
    fields.common_name = CommonNameOf(certificate_der);
    fields.fingerprint = certs::Fingerprint(certificate_der);
    auto page = RenderSetupPage(fields);
    if (!page) return PlainText(500, kRenderFailed, true);
    SetupReply r;
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.body = std::move(*page);
    return r;
  }
  if (path == "/vantrell-ca.crt") {
    SetupReply r;
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"vantrell-ca.crt\"");
    r.headers.emplace_back("Content-Type", "application/x-x509-ca-cert");
    r.body = std::string(certificate_der);
    return r;
  }
  if (path == "/vantrell-ca.pem") {
    SetupReply r;
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"vantrell-ca.pem\"");
    r.headers.emplace_back("Content-Type", "application/x-pem-file");
    r.body = certs::ossl::PemEncode("CERTIFICATE", certificate_der);
    return r;
  }
  return PlainText(404, kNotFound, true);
}

}  // namespace vantrell::proxy
