// Request building: a saved request and a resolver become the outgoing HTTP request with its
// exact body bytes and the names of the variables that could not be resolved. The address is
// completed (default scheme; its query kept as typed, the enabled pairs appended after it in
// their order), the headers and the authorisation are applied, the body is encoded by its mode
// (form pairs in their order), and Content-Type and User-Agent are added only where the user
// set none.
//
// Header names must be tokens and values may hold no control byte but TAB: a line feed that
// came from an imported command, a file or a variable would otherwise end up as a header line
// of its own on the wire.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/url.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::requester {

// The request as it goes out.
struct Outgoing {
  std::string method;  // upper case, one of the accepted methods
  base::Target url;    // the completed address; its query as typed, then the pairs
  // The Host header's value when the user set one: sent as Host while the connection goes to
  // the address's host.
  std::string host;
  domain::traffic::Header headers;  // canonical names, every value in order
  int64_t content_length = 0;       // the size of the body; 0 for an empty one
};

// One text field of a multipart body, resolved.
struct FormField {
  std::string name;
  std::string value;
};

struct Built {
  Outgoing request;
  std::string body;        // the body bytes, held once (it may be megabytes)
  bool multipart = false;  // the body is the multipart form of `form_fields`
  std::vector<FormField> form_fields;
  // The Content-Type the builder set for the body's mode; empty when the user set one.
  std::string body_type;
  std::vector<std::string> missing;  // sorted in byte order, without duplicates
};

// Builds `request` (normalised first) with `resolver`; `user_agent` is set when the request
// has none (an empty one sets nothing). On error nothing else is returned.
base::Result<Built> Build(const base::Context& ctx, const domain::apiclient::Resolver& resolver,
                          std::string_view user_agent, const domain::apiclient::Request& request);
// The same for a normal `request` whose body text is taken: a text without placeholders
// becomes the body as it is, so a body of megabytes is not copied. Everything else of
// `request` stays.
base::Result<Built> BuildTakingBody(const base::Context& ctx,
                                    const domain::apiclient::Resolver& resolver,
                                    std::string_view user_agent,
                                    domain::apiclient::Request& request);

// The resolved address parsed: trimmed, completed with the default scheme when it has none,
// with an http or https scheme and a host.
base::Result<base::Target> ParseAddress(std::string_view text);
// The scheme rule, then the host rule, of an address parsed from `as_written`.
base::Status CheckTarget(const base::Target& target, std::string_view as_written);
// "http" for an address beginning (ignoring case) with a local prefix, else "https".
std::string DefaultScheme(std::string_view address);

// A header name must be a token and its values free of control bytes other than TAB.
base::Status CheckHeaders(const domain::traffic::Header& headers);

}  // namespace vantrell::requester
