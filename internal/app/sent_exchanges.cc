#include "internal/app/sent_exchanges.h"

#include <algorithm>
#include <utility>

#include "internal/app/session.h"
#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/base/query.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/platform/storage/bodyfiles/store.h"
#include "internal/requester/dynamic.h"

namespace vantrell::app {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones as %XX, as encodeURIComponent and curl's
// --data-urlencode write it.
std::string EscapeAll(std::string_view s, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// The text inside the quotes of the JSON string that holds `s`.
std::string JsonInner(std::string_view s) {
  std::string quoted = base::json::Write(base::json::Value(s), base::json::Indent::kNone);
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string(s);
}

bool IsBasic(std::string_view name, std::string_view value) {
  constexpr std::string_view kBasic = "Basic ";
  return (base::AsciiEqualFold(name, "Authorization") ||
          base::AsciiEqualFold(name, "Proxy-Authorization")) &&
         value.size() > kBasic.size() &&
         base::AsciiEqualFold(value.substr(0, kBasic.size()), kBasic);
}

// How much a body file is read at a time while it is masked.
constexpr size_t kFileChunk = 64 * 1024;

}  // namespace

SecretMask::SecretMask(const std::vector<apiclient::Variable>& variables) {
  apiclient::Resolver resolver(variables, &requester::Dynamic);
  for (const apiclient::Variable& v : variables) {
    const std::string key(base::TrimSpace(v.key));
    if (!v.secret || !v.enabled || key.empty()) continue;
    const std::string placeholder = "{{" + key + "}}";
    apiclient::Resolution r = resolver.Resolve(placeholder);
    if (r.too_long || r.text.empty() || r.text == placeholder) continue;
    const std::string& value = r.text;
    base::Target as_path;
    as_path.path = value;
    for (std::string form :
         {value, base::QueryEscape(value), as_path.EscapedPath(), EscapeAll(value, false),
          EscapeAll(value, true), JsonInner(value), base::Base64Encode(value)}) {
      Add(std::move(form), placeholder);
    }
    // A value inserted raw into a query is cut at "&" and "=" by whoever parses it, and its
    // pieces may come back apart and in another order.
    if (value.find_first_of("&=") != std::string::npos) {
      size_t from = 0;
      while (from <= value.size()) {
        size_t to = value.find_first_of("&=", from);
        if (to == std::string::npos) to = value.size();
        const std::string piece = value.substr(from, to - from);
        if (piece.size() >= kMinSecretPiece) {
          Add(piece, placeholder);
          Add(base::QueryEscape(piece), placeholder);
          Add(EscapeAll(piece, false), placeholder);
        }
        from = to + 1;
      }
    }
  }
  Index();
}

void SecretMask::Add(std::string value, const std::string& placeholder) {
  if (value.empty()) return;
  const bool seen = std::any_of(forms_.begin(), forms_.end(),
                                [&value](const Form& f) { return f.value == value; });
  if (!seen) forms_.push_back({std::move(value), placeholder});
}

void SecretMask::Index() {
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const Form& a, const Form& b) { return a.value.size() > b.value.size(); });
  for (auto& list : by_first_) list.clear();
  longest_ = 0;
  for (uint32_t i = 0; i < forms_.size(); ++i) {
    by_first_[static_cast<unsigned char>(forms_[i].value.front())].push_back(i);
    longest_ = std::max(longest_, forms_[i].value.size());
  }
}

namespace {

// The masking scan over `text` up to (not including) the place `until`, appending to `out`;
// returns where it stopped (a form that begins before `until` is replaced whole, so the
// scan may stop past it).
template <typename Forms, typename Index>
size_t Scan(std::string_view text, size_t until, const Forms& forms, const Index& by_first,
            std::string& out) {
  size_t i = 0, copied = 0;
  while (i < until) {
    bool replaced = false;
    for (uint32_t f : by_first[static_cast<unsigned char>(text[i])]) {
      const auto& form = forms[f];
      if (text.compare(i, form.value.size(), form.value) == 0) {
        out.append(text, copied, i - copied);
        out += form.placeholder;
        i += form.value.size();
        copied = i;
        replaced = true;
        break;
      }
    }
    if (!replaced) ++i;
  }
  out.append(text, copied, i - copied);
  return i;
}

}  // namespace

void SecretMask::Mask(std::string& text) const {
  if (forms_.empty() || text.empty()) return;
  std::string out;
  out.reserve(text.size());
  Scan(text, text.size(), forms_, by_first_, out);
  text = std::move(out);
}

base::Status SecretMask::MaskFile(platform::storage::bodyfiles::Store& bodies,
                                  traffic::Body& body) const {
  auto source = bodies.Open(body.ref);
  if (!source) {
    if (base::Is(source.error(), platform::storage::bodyfiles::ErrBodyFileNotFound)) {
      return base::Ok();
    }
    bodies.Remove(body.ref);
    return base::Fail(source.error());
  }
  // The open descriptor keeps the old bytes readable while a new file takes the name.
  auto target = bodies.Create(body.ref);
  if (!target) {
    bodies.Remove(body.ref);
    return base::Fail(target.error());
  }
  std::string pending, out;
  std::string chunk(kFileChunk, '\0');
  int64_t written = 0;
  base::Status st = base::Ok();
  for (bool end = false; !end && st;) {
    auto n = source->Read(chunk.data(), chunk.size());
    if (!n) {
      st = base::Fail(n.error());
      break;
    }
    end = *n == 0;
    pending.append(chunk, 0, *n);
    // A form may run past what has been read: the scan stops where the longest could still
    // begin, and those bytes wait for the next read.
    const size_t until =
        end ? pending.size() : (pending.size() >= longest_ ? pending.size() - longest_ + 1 : 0);
    out.clear();
    const size_t stopped = Scan(pending, until, forms_, by_first_, out);
    pending.erase(0, stopped);
    if (!out.empty()) st = (*target)->Write(out);
    written += static_cast<int64_t>(out.size());
  }
  if (base::Status closed = (*target)->Close(); st && !closed) st = closed;
  if (!st) {
    bodies.Remove(body.ref);
    return st;
  }
  body.size = written;
  return base::Ok();
}

base::Status SecretMask::MaskExchange(traffic::Exchange& exchange,
                                      platform::storage::bodyfiles::Store* bodies) const {
  if (forms_.empty()) return base::Ok();
  // The Basic credentials as they went out: their base64 text holds the secret in a form no
  // base64 of the value alone matches, and an echo returns it whole.
  SecretMask mask = *this;
  for (const auto& [name, values] : exchange.request.headers) {
    for (const std::string& value : values) {
      if (!IsBasic(name, value)) continue;
      const std::string_view token = std::string_view(value).substr(6);
      auto decoded = base::Base64Decode(token);
      if (!decoded) continue;
      const std::string masked = Masked(*decoded);
      if (masked != *decoded)
        mask.forms_.push_back({std::string(token), base::Base64Encode(masked)});
    }
  }
  if (mask.forms_.size() != forms_.size()) mask.Index();

  std::vector<base::Error> failures;
  auto mask_body = [&](traffic::Body& body) {
    const bool whole = body.size == static_cast<int64_t>(body.inline_bytes.size());
    mask.Mask(body.inline_bytes);
    if (body.storage == traffic::kStorageFile && !body.ref.empty() && bodies != nullptr) {
      if (base::Status st = mask.MaskFile(*bodies, body); !st) {
        failures.push_back(st.error());
        body = traffic::Body{};
      }
    } else if (whole) {
      body.size = static_cast<int64_t>(body.inline_bytes.size());
    }
  };
  auto mask_headers = [&](traffic::Header& headers) {
    traffic::Header masked;
    for (auto& [name, values] : headers) {
      for (std::string& value : values) mask.Mask(value);
      std::vector<std::string>& slot = masked[mask.Masked(name)];
      slot.insert(slot.end(), std::make_move_iterator(values.begin()),
                  std::make_move_iterator(values.end()));
    }
    headers = std::move(masked);
  };

  traffic::Request& req = exchange.request;
  if (req.url) {
    mask.Mask(req.url->host);
    mask.Mask(req.url->escaped_path);
    mask.Mask(req.url->raw_query);
  }
  mask_headers(req.headers);
  mask_body(req.body);
  if (exchange.response) {
    mask_headers(exchange.response->headers);
    mask_body(exchange.response->body);
  }
  if (exchange.failure) mask.Mask(exchange.failure->message);
  if (failures.empty()) return base::Ok();
  return base::Fail(base::Wrap("скрыть секреты в файле тела", base::Error::Joined(failures)));
}

base::Result<std::vector<traffic::Record>> SaveSent(const base::Context& ctx,
                                                    const Session& session,
                                                    std::vector<traffic::Exchange>& batch,
                                                    const SecretMask& mask) {
  for (traffic::Exchange& exchange : batch) {
    if (base::Status st = mask.MaskExchange(exchange, session.Bodies().get()); !st) {
      session.Logger()->Warn("скрыть секреты отправленного запроса", {{"error", st.error()}});
    }
  }
  return session.Exchanges()->SavePrepared(ctx, batch, {});
}

}  // namespace vantrell::app
