// Writing a request as a curl command line that a user pastes into bash or zsh: every part
// after the first on its own indented line, texts in single quotes, a body that is not
// printable text in the $'…' form, a multipart form as its fields. Every header of a client
// send goes along but Content-Length (curl counts the body itself) and a Host equal to the
// address's; a captured request leaves its hop-by-hop headers out too;
// Accept-Encoding of a captured request becomes "--compressed". A header with an empty value
// is written "Name;" and HEAD as "-I", the forms in which curl sends what was asked; "-g"
// keeps brackets and braces of the address from being read as curl's globs, and
// "--path-as-is" keeps its "." and ".." segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::platform::curl {

// One header value; a header with two values is two entries.
struct Header {
  std::string name;
  std::string value;
};

struct RenderInput {
  std::string method;
  std::string url;
  std::vector<Header> headers;  // rendered in this order
  std::string body;
  std::string body_file;  // a file holding the body; when set, `body` is not used
  // The fields of a multipart form, written as -F options; when set, `body` and `body_file`
  // are not used and the form's Content-Type header (its boundary is curl's own) is left out.
  std::vector<Header> form;
  std::string form_type;
  bool insecure = false;
  bool follow_redirects = false;
  double seconds = 0;  // the time limit; 0 or less: none
  // The command stands for a send of the API client rather than a captured exchange:
  // without an Accept-Encoding header the client asks for gzip and decodes the answer, which
  // "--compressed" tells curl, and a header the request sets itself is kept as it is.
  bool client_send = false;
};

// The command text. Never fails.
std::string Render(const RenderInput& in);

// Whether a command leaves out the header `name` (compared without regard to case):
// Content-Length always, since curl counts the body itself; for a captured request also the
// hop-by-hop headers of its connection with the proxy.
bool OmittedHeader(std::string_view name, bool client_send);

// The warning for a body no shell can pass whole: a zero byte ends a command-line argument,
// so curl sends the body only up to it. Empty when the body has none.
std::optional<std::string> ZeroByteWarning(const RenderInput& in);

// The shell's single-quoted form of `text`, each inner quote written '\''.
std::string ShellQuote(std::string_view text);

}  // namespace vantrell::platform::curl
