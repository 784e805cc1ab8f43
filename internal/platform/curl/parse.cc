#include "internal/platform/curl/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/curl/draft_body.h"

namespace vantrell::platform::curl {

namespace apiclient = domain::apiclient;

namespace {

// Options with a value that only steer curl itself: the value is consumed and both dropped.
constexpr std::array<std::string_view, 43> kIgnoredValueOptions = {"-o",
                                                                   "--output",
                                                                   "-x",
                                                                   "--proxy",
                                                                   "--connect-timeout",
                                                                   "--retry",
                                                                   "--retry-delay",
                                                                   "--retry-max-time",
                                                                   "-w",
                                                                   "--write-out",
                                                                   "-c",
                                                                   "--cookie-jar",
                                                                   "--cacert",
                                                                   "--capath",
                                                                   "-E",
                                                                   "--cert",
                                                                   "--key",
                                                                   "-T",
                                                                   "--upload-file",
                                                                   "--resolve",
                                                                   "-r",
                                                                   "--range",
                                                                   "--limit-rate",
                                                                   "-y",
                                                                   "--speed-time",
                                                                   "-Y",
                                                                   "--speed-limit",
                                                                   "--interface",
                                                                   "--max-redirs",
                                                                   "--proxy-user",
                                                                   "-U",
                                                                   "--dns-servers",
                                                                   "--connect-to",
                                                                   "--trace",
                                                                   "--trace-ascii",
                                                                   "-D",
                                                                   "--dump-header",
                                                                   "--cert-type",
                                                                   "--key-type",
                                                                   "--ciphers",
                                                                   "--tls-max",
                                                                   "-K",
                                                                   "--config"};

// Every option of curl that takes an argument, so that skipping one never takes its argument
// for the address. Those the draft understands are handled in Flag; the rest are dropped,
// with a warning unless they only steer curl itself. Sorted for the binary search.
constexpr std::array<std::string_view, 170> kValueOptions = {
    "--abstract-unix-socket",
    "--alt-svc",
    "--aws-sigv4",
    "--cacert",
    "--capath",
    "--cert",
    "--cert-type",
    "--ciphers",
    "--config",
    "--connect-timeout",
    "--connect-to",
    "--continue-at",
    "--cookie",
    "--cookie-jar",
    "--create-file-mode",
    "--crlfile",
    "--curves",
    "--data",
    "--data-ascii",
    "--data-binary",
    "--data-raw",
    "--data-urlencode",
    "--delegation",
    "--dns-interface",
    "--dns-ipv4-addr",
    "--dns-ipv6-addr",
    "--dns-servers",
    "--doh-url",
    "--dump-header",
    "--ech",
    "--egd-file",
    "--engine",
    "--etag-compare",
    "--etag-save",
    "--expect100-timeout",
    "--form",
    "--form-string",
    "--ftp-account",
    "--ftp-alternative-to-user",
    "--ftp-method",
    "--ftp-port",
    "--ftp-ssl-ccc-mode",
    "--happy-eyeballs-timeout-ms",
    "--haproxy-clientip",
    "--header",
    "--hostpubmd5",
    "--hostpubsha256",
    "--hsts",
    "--interface",
    "--ip-tos",
    "--ipfs-gateway",
    "--json",
    "--keepalive-cnt",
    "--keepalive-time",
    "--key",
    "--key-type",
    "--knownhosts",
    "--krb",
    "--libcurl",
    "--limit-rate",
    "--local-port",
    "--login-options",
    "--mail-auth",
    "--mail-from",
    "--mail-rcpt",
    "--max-filesize",
    "--max-redirs",
    "--max-time",
    "--netrc-file",
    "--noproxy",
    "--oauth2-bearer",
    "--output",
    "--output-dir",
    "--parallel-max",
    "--pass",
    "--pinnedpubkey",
    "--preproxy",
    "--proto",
    "--proto-default",
    "--proto-redir",
    "--proxy",
    "--proxy-cacert",
    "--proxy-capath",
    "--proxy-cert",
    "--proxy-cert-type",
    "--proxy-ciphers",
    "--proxy-crlfile",
    "--proxy-header",
    "--proxy-key",
    "--proxy-key-type",
    "--proxy-pass",
    "--proxy-pinnedpubkey",
    "--proxy-service-name",
    "--proxy-tls13-ciphers",
    "--proxy-tlsauthtype",
    "--proxy-tlspassword",
    "--proxy-tlsuser",
    "--proxy-user",
    "--proxy1.0",
    "--pubkey",
    "--quote",
    "--random-file",
    "--range",
    "--rate",
    "--referer",
    "--request",
    "--request-target",
    "--resolve",
    "--retry",
    "--retry-delay",
    "--retry-max-time",
    "--sasl-authzid",
    "--service-name",
    "--sigalgs",
    "--socks4",
    "--socks4a",
    "--socks5",
    "--socks5-gssapi-service",
    "--socks5-hostname",
    "--speed-limit",
    "--speed-time",
    "--ssl-sessions",
    "--stderr",
    "--telnet-option",
    "--tftp-blksize",
    "--time-cond",
    "--tls-max",
    "--tls13-ciphers",
    "--tlsauthtype",
    "--tlspassword",
    "--tlsuser",
    "--trace",
    "--trace-ascii",
    "--trace-config",
    "--unix-socket",
    "--upload-file",
    "--upload-flags",
    "--url",
    "--url-query",
    "--user",
    "--user-agent",
    "--variable",
    "--vlan-priority",
    "--write-out",
    "-A",
    "-C",
    "-D",
    "-E",
    "-F",
    "-H",
    "-K",
    "-P",
    "-Q",
    "-T",
    "-U",
    "-X",
    "-Y",
    "-b",
    "-c",
    "-d",
    "-e",
    "-m",
    "-o",
    "-r",
    "-t",
    "-u",
    "-w",
    "-x",
    "-y",
    "-z",
};

// Options without a value that change nothing in the request.
constexpr std::array<std::string_view, 23> kSilentOptions = {"-s",
                                                             "--silent",
                                                             "-S",
                                                             "--show-error",
                                                             "-v",
                                                             "--verbose",
                                                             "-q",
                                                             "-f",
                                                             "--fail",
                                                             "-g",
                                                             "--globoff",
                                                             "-i",
                                                             "--include",
                                                             "-L",
                                                             "--location",
                                                             "-N",
                                                             "--no-buffer",
                                                             "-#",
                                                             "--progress-bar",
                                                             "--compressed",
                                                             "--http1.1",
                                                             "--http2",
                                                             "--http2-prior-knowledge"};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool TakesValue(std::string_view name) {
  // "--expand-data" and the like take what the option without "expand-" takes.
  constexpr std::string_view kExpand = "--expand-";
  if (name.starts_with(kExpand)) return TakesValue("--" + std::string(name.substr(kExpand.size())));
  return std::binary_search(kValueOptions.begin(), kValueOptions.end(), name) ||
         In(kIgnoredValueOptions, name);
}

// A positive, finite number of seconds whose milliseconds fit in 64 bits, else nothing.
std::optional<int64_t> TimeoutMs(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  double ms = std::floor(seconds * 1000);
  // 32.3 * 1000 is 32299.999… in binary: when the next whole millisecond is the same number
  // of seconds as written, the text meant it.
  if ((ms + 1) / 1000 == seconds) ms += 1;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (ms >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(ms);
}

apiclient::Auth NoAuth() {
  apiclient::Auth auth;
  auth.type = apiclient::kAuthNone;
  return auth;
}

class Draft {
 public:
  base::Status Consume(const std::vector<std::string>& words, size_t first) {
    for (size_t i = first; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word.size() < 2 || word[0] != '-') {
        Address(word);
        continue;
      }
      // The value of an option that takes one: the rest of its word, else the next word.
      auto next_value = [&](const std::string& name) -> base::Result<std::string> {
        if (i + 1 >= words.size()) {
          return base::Fail(base::Error::Wrapping(
              fmt::format("{}: {}", ErrCurlMissingValue.Text(), name), ErrCurlMissingValue));
        }
        return words[++i];
      };
      if (word.starts_with("--")) {
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
          Flag(word.substr(0, eq), word.substr(eq + 1));
        } else if (TakesValue(word)) {
          VT_ASSIGN_OR_RETURN(std::string value, next_value(word));
          Flag(word, value);
        } else {
          Flag(word, "");
        }
        continue;
      }
      // As curl reads a cluster of short options (-sSL, -sd, -sXPOST): each letter is an
      // option; the first one that takes a value takes the rest of the word, or the next word
      // when nothing follows it.
      for (size_t pos = 1; pos < word.size();) {
        size_t width = std::max<size_t>(base::DecodeRune(word, pos, nullptr), 1);
        std::string one = "-" + word.substr(pos, width);
        pos += width;
        if (!TakesValue(one)) {
          Flag(one, "");
          continue;
        }
        if (pos < word.size()) {
          Flag(one, word.substr(pos));
        } else {
          VT_ASSIGN_OR_RETURN(std::string value, next_value(one));
          Flag(one, value);
        }
        break;
      }
    }
    return base::Ok();
  }

  bool HasUrl() const { return url_.has_value(); }
  std::vector<std::string> TakeWarnings() { return std::move(warnings_); }
  apiclient::Request Request();

 private:
  void Address(const std::string& word) {
    if (!url_) {
      url_ = word;
      return;
    }
    warnings_.push_back(fmt::format(
        "Команда содержит несколько адресов — взят первый, {} пропущен.", base::Quote(word)));
  }

  void Flag(std::string_view name, const std::string& value) {
    if (name == "-X" || name == "--request") {
      method_ = std::string(base::TrimSpace(value));
    } else if (name == "-L" || name == "--location" || name == "--location-trusted") {
      follow_ = true;
    } else if (name == "-I" || name == "--head") {
      method_ = "HEAD";
    } else if (name == "-G" || name == "--get") {
      get_ = true;
    } else if (name == "--url") {
      Address(value);
    } else if (name == "-H" || name == "--header") {
      if (value.starts_with('@')) {
        warnings_.push_back(
            fmt::format("Заголовки из файла {} не читаются при импорте — добавьте их вручную.",
                        std::string_view(value).substr(1)));
      } else {
        Header(value);
      }
    } else if (name == "-b" || name == "--cookie") {
      Cookie(value);
    } else if (name == "-e" || name == "--referer") {
      // ";auto" asks curl to set the Referer on redirects; the address before it is sent.
      std::string_view referer = base::TrimSpace(value);
      if (referer.ends_with(";auto")) {
        referer = base::TrimSpace(referer.substr(0, referer.size() - 5));
        if (!auto_referer_warned_) {
          auto_referer_warned_ = true;
          warnings_.push_back(
              "Указание ;auto у Referer не переносится: при перенаправлениях клиент не ставит "
              "Referer сам.");
        }
      }
      if (!referer.empty()) headers_.push_back(Pair("Referer", std::string(referer)));
    } else if (name == "-A" || name == "--user-agent") {
      std::string_view agent = base::TrimSpace(value);
      if (agent.empty()) {
        Header("User-Agent:");
      } else {
        headers_.push_back(Pair("User-Agent", std::string(agent)));
      }
    } else if (name == "-u" || name == "--user") {
      size_t colon = value.find(':');
      auth_ = apiclient::Auth();
      auth_.type = apiclient::kAuthBasic;
      auth_.username = value.substr(0, colon);
      auth_.password = colon == std::string::npos ? "" : value.substr(colon + 1);
    } else if (name == "--oauth2-bearer") {
      auth_ = apiclient::Auth();
      auth_.type = apiclient::kAuthBearer;
      auth_.token = value;
    } else if (name == "-d" || name == "--data" || name == "--data-ascii" ||
               name == "--data-binary") {
      AddData(value, false, false);
    } else if (name == "--data-raw") {
      AddData(value, true, false);
    } else if (name == "--data-urlencode") {
      std::optional<std::string> file;
      std::string encoded = UrlencodeData(value, file);
      AddData(file ? "@" + *file : encoded, !file, false);
    } else if (name == "--json") {
      // curl reads "@file" here too, and joins several --json parts without a separator.
      AddData(value, false, true);
      json_ = true;
    } else if (name == "--url-query") {
      std::optional<std::string> file;
      std::string encoded = value.starts_with('+') ? value.substr(1) : UrlencodeData(value, file);
      // curl writes the escapes of --url-query in lower case.
      for (size_t at = encoded.find('%'); at != std::string::npos && at + 2 < encoded.size();
           at = encoded.find('%', at + 1)) {
        encoded[at + 1] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[at + 1])));
        encoded[at + 2] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[at + 2])));
      }
      if (file) {
        warnings_.push_back(fmt::format(
            "Параметр адреса из файла {} не читается при импорте — добавьте его вручную.", *file));
      } else if (!encoded.empty()) {
        url_queries_.push_back(std::move(encoded));
      }
    } else if (name == "-F" || name == "--form") {
      AddForm(value, false);
    } else if (name == "--form-string") {
      AddForm(value, true);
    } else if (name == "-k" || name == "--insecure") {
      insecure_ = true;
    } else if (name == "-m" || name == "--max-time") {
      if (auto ms = TimeoutMs(value)) timeout_ms_ = *ms;
    } else if (name == "--max-redirs") {
      // The form in which an exported request says that it follows no redirect.
      if (base::TrimSpace(value) == "0") no_redirects_ = true;
    } else if (name == "-T" || name == "--upload-file") {
      warnings_.push_back(
          fmt::format("Загрузка файла {} не переносится — вставьте тело вручную.", value));
    } else if (!In(kSilentOptions, name) && !In(kIgnoredValueOptions, name)) {
      warnings_.push_back(fmt::format("Параметр {} не переносится в запрос и пропущен.", name));
    }
  }

  void Header(std::string_view line) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = base::TrimSpace(line.substr(0, colon));
      if (name.empty()) return;
      if (name.size() != colon) {
        warnings_.push_back(fmt::format(
            "Имя заголовка {} записано с пробелами вокруг: curl отправит их как есть, клиент — "
            "без них.",
            base::Quote(name)));
      }
      std::string_view value = base::TrimSpace(line.substr(colon + 1));
      if (value.empty()) {
        // "Name:" with nothing after it is curl's way of removing a header: none is sent.
        std::erase_if(headers_,
                      [&](const apiclient::KeyValue& h) { return base::EqualFold(h.key, name); });
        removed_.emplace_back(name);
        return;
      }
      headers_.push_back(Pair(std::string(name), std::string(value)));
      return;
    }
    // "Name;" is curl's way of sending a header with an empty value.
    std::string_view name = base::TrimSpace(line);
    if (!name.ends_with(';')) return;
    name = base::TrimSpace(name.substr(0, name.size() - 1));
    if (name.empty()) return;
    headers_.push_back(Pair(std::string(name), ""));
  }

  // curl reads a value without "=" as the name of a cookie file, which is not read here.
  void Cookie(const std::string& value) {
    if (value.find('=') != std::string::npos) {
      std::string_view cookie = base::TrimSpace(value);
      if (!cookie.empty()) cookies_.emplace_back(cookie);
    } else if (!value.empty()) {
      warnings_.push_back(fmt::format(
          "Cookie из файла {} не читаются при импорте — добавьте заголовок Cookie вручную.",
          value));
    }
  }

  // Whether the command names the header, to send it or to remove it.
  bool Names(std::string_view name) const {
    auto same = [&](std::string_view other) { return base::EqualFold(other, name); };
    return std::any_of(headers_.begin(), headers_.end(),
                       [&](const apiclient::KeyValue& h) { return same(h.key); }) ||
           std::any_of(removed_.begin(), removed_.end(), same);
  }

  void SetDefaultHeader(std::string_view name, std::string_view value) {
    if (!Names(name)) headers_.push_back(Pair(std::string(name), std::string(value)));
  }

  // `json`: a --json part, joined to the one before without "&".
  void AddData(const std::string& value, bool literal, bool json) {
    data_seen_ = true;
    if (!literal && value.starts_with('@')) {
      warnings_.push_back(
          fmt::format("Тело из файла {} не читается при импорте — вставьте его содержимое вручную.",
                      std::string_view(value).substr(1)));
      return;
    }
    if (!data_.empty() && !json) data_ += '&';
    data_ += value;
  }

  // "name=content" and, unless literal, curl's ";type=…", ";filename=…", ";headers=…" and
  // ";encoder=…" after the content, which may be in double quotes to hold a ";".
  void AddForm(std::string_view value, bool literal) {
    size_t eq = value.find('=');
    std::string name(value.substr(0, eq));
    std::string_view rest = eq == std::string_view::npos ? "" : value.substr(eq + 1);
    if (literal) {
      form_.push_back(Pair(std::move(name), std::string(rest)));
      form_seen_ = true;
      return;
    }
    form_seen_ = true;
    if (rest.starts_with('@') || rest.starts_with('<')) {
      warnings_.push_back(fmt::format(
          "Поле формы {} ссылается на файл — клиент пока отправляет только текстовые поля, поле "
          "пропущено.",
          name));
      return;
    }
    size_t pos = 0;
    std::string content = FormWord(rest, pos);
    while (pos < rest.size() && rest[pos] == ';') {
      ++pos;
      while (pos < rest.size() && rest[pos] == ' ') ++pos;
      size_t key_end = rest.find('=', pos);
      std::string key(
          rest.substr(pos, key_end == std::string_view::npos ? rest.size() - pos : key_end - pos));
      if (key_end == std::string_view::npos) {
        pos = rest.size();
      } else {
        pos = key_end + 1;
      }
      std::string param = FormWord(rest, pos);
      if (key == "type") {
        warnings_.push_back(fmt::format(
            "Тип {} поля формы {} не переносится: поля составной формы уходят без своего типа.",
            param, name));
      } else {
        warnings_.push_back(fmt::format(
            "Параметр {} поля формы {} не переносится в запрос и пропущен.", key, name));
      }
    }
    form_.push_back(Pair(std::move(name), std::move(content)));
    form_seen_ = true;
  }

  // A word of a form value from `pos`: a double-quoted text with \" and \\ escapes, or the text
  // up to the next ";".
  static std::string FormWord(std::string_view text, size_t& pos) {
    std::string out;
    if (pos < text.size() && text[pos] == '"') {
      size_t i = pos + 1;
      for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        out.push_back(text[i]);
      }
      if (i < text.size()) {
        // a closed quote: the word ends there unless more text follows before the ";"
        size_t next = text.find(';', i + 1);
        pos = next == std::string_view::npos ? text.size() : next;
        return out;
      }
      // no closing quote: the text is taken as written
      out.clear();
    }
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(pos, end - pos));
    pos = end;
    return out;
  }

  std::string ContentType() const {
    for (const auto& h : headers_) {
      if (base::EqualFold(h.key, "Content-Type")) return base::ToLower(h.value);
    }
    return "";
  }

  std::string method_;
  std::optional<std::string> url_;
  std::vector<apiclient::KeyValue> headers_;
  std::string data_;  // the data parts joined as curl joins them
  std::vector<apiclient::KeyValue> form_;
  bool get_ = false;
  apiclient::Auth auth_ = NoAuth();
  bool insecure_ = false;
  int64_t timeout_ms_ = 0;
  std::vector<std::string> warnings_;
  bool data_seen_ = false;
  bool form_seen_ = false;
  bool no_redirects_ = false;
  bool follow_ = false;
  bool json_ = false;
  bool auto_referer_warned_ = false;
  std::vector<std::string> cookies_;      // the -b values, joined into one Cookie header
  std::vector<std::string> removed_;      // header names removed with "Name:"
  std::vector<std::string> url_queries_;  // --url-query parts, appended to the query
};

apiclient::Request Draft::Request() {
  apiclient::Request r;
  r.method = "GET";
  r.body.mode = apiclient::kBodyNone;
  r.settings.timeout_ms = timeout_ms_ > 0 ? timeout_ms_ : apiclient::kDefaultTimeoutMs;
  // curl follows a redirect only when told to: the first 302 is what the user asked to see.
  r.settings.follow_redirects = follow_ && !no_redirects_;
  r.settings.insecure_tls = insecure_;
  r.auth = auth_;

  // curl never sends the fragment. The query stays in the address as typed: its order and
  // its escapes are what a signed address or an order-sensitive server reads.
  std::string url = url_.value_or("");
  url.resize(std::min(url.size(), url.find('#')));
  auto append_query = [&url](std::string_view part) {
    if (part.empty()) return;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += part;
  };
  for (const std::string& part : url_queries_) append_query(part);

  bool data_seen = data_seen_;
  if (get_ && data_seen) {
    append_query(data_);
    data_seen = false;
  }
  if (!cookies_.empty()) {
    std::string joined;
    for (const std::string& c : cookies_) joined += (joined.empty() ? "" : ";") + c;
    headers_.push_back(Pair("Cookie", std::move(joined)));
  }
  if (json_) {
    // curl adds these only when the command names neither, wherever its -H stands.
    SetDefaultHeader("Content-Type", "application/json");
    SetDefaultHeader("Accept", "application/json");
  }
  if (form_seen_ && !get_) {
    r.body.mode = apiclient::kBodyMultipart;
    r.body.form = form_;
  } else if (data_seen) {
    std::string type = ContentType();
    if (type.empty() && !Names("Content-Type")) {
      // curl sends every -d body as a form; the body goes as typed either way.
      r.body = FormOrText(data_);
      if (r.body.mode != apiclient::kBodyForm) {
        headers_.push_back(Pair("Content-Type", "application/x-www-form-urlencoded"));
      }
    } else {
      r.body = BodyFor(data_, type);
    }
  }
  bool has_body = data_seen || (form_seen_ && !get_);
  for (const std::string& name : removed_) {
    bool own = base::EqualFold(name, "User-Agent") || base::EqualFold(name, "Host") ||
               (has_body && base::EqualFold(name, "Content-Type"));
    bool sent_after = std::any_of(headers_.begin(), headers_.end(),
                                  [&](const auto& h) { return base::EqualFold(h.key, name); });
    if (own && !sent_after) {
      warnings_.push_back(fmt::format(
          "Команда убирает заголовок {}, а клиент отправляет его всегда: он уйдёт со значением "
          "клиента.",
          name));
    }
  }
  r.headers = headers_;
  r.url = std::move(url);

  if (!method_.empty()) {
    r.method = base::ToUpper(method_);
    if (!apiclient::IsMethod(method_)) {
      warnings_.push_back(fmt::format(
          "Метод {} клиент отправить не может: он отправляет только GET, POST, PUT, PATCH, "
          "DELETE, HEAD, OPTIONS, TRACE и CONNECT.",
          base::Quote(method_)));
    } else if (r.method != method_) {
      warnings_.push_back(
          fmt::format("curl отправляет метод {} как написано, а клиент — заглавными буквами: {}.",
                      base::Quote(method_), r.method));
    }
  } else if (data_seen || (form_seen_ && !get_)) {
    r.method = "POST";
  }
  if (!has_body && (r.method == "POST" || r.method == "PUT" || r.method == "PATCH")) {
    warnings_.push_back(fmt::format(
        "Запрос {} без тела клиент отправляет с заголовком Content-Length: 0, а curl — без него.",
        r.method));
  }
  r.name = CurlRequestName(r.method, r.url.substr(0, r.url.find('?')));
  return r;
}

// Where the draft holds text that is not UTF-8 ("Тело", "Адрес", …), or "" when nowhere. A
// request's texts are Unicode, so such bytes cannot reach the server as they were.
std::string NotUtf8(const apiclient::Request& r) {
  auto pairs = [](const std::vector<apiclient::KeyValue>& list) {
    return std::any_of(list.begin(), list.end(), [](const apiclient::KeyValue& kv) {
      return !base::ValidUtf8(kv.key) || !base::ValidUtf8(kv.value);
    });
  };
  if (!base::ValidUtf8(r.url) || pairs(r.query)) return "Адрес";
  if (pairs(r.headers)) return "Заголовок";
  if (!base::ValidUtf8(r.body.text) || pairs(r.body.form)) return "Тело";
  if (!base::ValidUtf8(r.auth.username) || !base::ValidUtf8(r.auth.password) ||
      !base::ValidUtf8(r.auth.token)) {
    return "Авторизация";
  }
  return "";
}

}  // namespace

base::Result<Imported> ParseCurl(std::string_view command) {
  bool zero_cut = false;
  VT_ASSIGN_OR_RETURN(std::vector<std::string> words, ShellWords(command, &zero_cut));
  size_t first = 0;
  if (!words.empty() && words[0] == "$") first = 1;
  if (first >= words.size() || words[first] != "curl") return base::Fail(ErrNotCurl);
  Draft draft;
  VT_RETURN_IF_ERROR(draft.Consume(words, first + 1));
  if (!draft.HasUrl()) return base::Fail(ErrCurlNoURL);
  Imported out;
  out.request = draft.Request();
  out.warnings = draft.TakeWarnings();
  if (zero_cut) {
    out.warnings.push_back(
        "В строке $'…' есть нулевой байт: как и bash, импорт обрывает строку на нём.");
  }
  if (std::string where = NotUtf8(out.request); !where.empty()) {
    out.warnings.push_back(fmt::format(
        "{} содержит байты, которые не являются текстом UTF-8: в запросе они заменены знаком "
        "«\uFFFD», и двоичные данные уйдут искажёнными.",
        where));
  }
  return out;
}

}  // namespace vantrell::platform::curl
