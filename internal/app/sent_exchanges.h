// What the program keeps of the exchanges it sends itself (the API client, monitor checks):
// every resolved secret value is replaced by its placeholder "{{key}}" in everything stored,
// the request and the response, their heads and bodies (inline and in body files), the
// failure text, and so the search documents made from them. An answer may reflect the
// request back (an echoing test server, a redirect carrying a token), so both sides are
// masked, in every encoding a secret travels in.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/domain/traffic/repository.h"

namespace vantrell::platform::storage::bodyfiles {
class Store;
}

namespace vantrell::app {

class Session;

// The secret values of one environment as they may appear in stored text, each with what
// stands for it. The forms of a value: as it is, query-escaped, path-escaped, every reserved
// byte %-escaped (upper- and lower-case hex), as a JSON string holds it, in base64; and the
// pieces a query parser splits it into at "&" and "=" (pieces shorter than
// kMinSecretPiece are not told apart from ordinary text).
class SecretMask {
 public:
  static constexpr size_t kMinSecretPiece = 4;

  SecretMask() = default;
  // The enabled secret variables with a non-blank key and a non-empty resolved value.
  explicit SecretMask(const std::vector<domain::apiclient::Variable>& variables);

  bool Empty() const { return forms_.empty(); }
  // Replaces, scanning once from the start, the longest form that begins at each place.
  void Mask(std::string& text) const;
  std::string Masked(std::string text) const {
    Mask(text);
    return text;
  }

  // Masks the whole exchange; its body files are rewritten in `bodies` (may be null when the
  // exchange has none). The Basic credentials the request carried are masked as the whole
  // base64 text too, wherever they come back. A body file that cannot be rewritten is
  // removed rather than kept in the clear, and the failure returned.
  base::Status MaskExchange(domain::traffic::Exchange& exchange,
                            platform::storage::bodyfiles::Store* bodies) const;

 private:
  struct Form {
    std::string value;
    std::string placeholder;
  };
  void Add(std::string value, const std::string& placeholder);
  void Index();
  base::Status MaskFile(platform::storage::bodyfiles::Store& bodies,
                        domain::traffic::Body& body) const;

  std::vector<Form> forms_;              // longest first
  std::vector<uint32_t> by_first_[256];  // indexes into forms_, longest first
  size_t longest_ = 0;
};

// Saves exchanges the program sent through the one road that masks them: every exchange of
// `batch` is masked with `mask` (its body files in the session's body folder), then saved as
// SavePrepared does. A body file that could not be masked is gone and its body left empty;
// the exchange is saved all the same.
base::Result<std::vector<domain::traffic::Record>> SaveSent(
    const base::Context& ctx, const Session& session, std::vector<domain::traffic::Exchange>& batch,
    const SecretMask& mask);

}  // namespace vantrell::app
