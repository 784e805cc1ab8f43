// Stored bodies: one way to read either copy of a stored body (the inline copy in the
// exchange's row or the raw body file), and the capture spool that always writes into the
// workspace open at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/capture/decode.h"
#include "internal/platform/storage/bodyfiles/store.h"

namespace vantrell::app {

class Sessions;

inline const base::Error ErrUnknownPart =
    base::Error::Sentinel("неизвестная часть обмена: ожидается request или response");

// A decoded body file never yields more than this.
inline constexpr int64_t kMaxDecodedBody = 536870912;

// One side of a stored exchange.
struct BodySource {
  std::string inline_bytes;  // the stored inline copy
  std::string ref;           // body file name; empty when the body was not spilled
  std::string encoding;      // the side's "Content-Encoding"
  bool truncated = false;    // the stored body is not the whole body
  int64_t size = 0;          // the body's size as recorded with the exchange
  // Why the inline copy holds raw bytes although the side names a content coding; empty
  // when it was decoded or there was nothing to undo.
  std::string undecoded;
  friend bool operator==(const BodySource&, const BodySource&) = default;
};

// "request" or "response", exactly; anything else gives ErrUnknownPart.
base::Result<BodySource> BodyOf(std::string_view part, const domain::traffic::Detail& detail);

// A readable stored body; Close releases what it holds and reports the failures.
class BodyStream : public platform::capture::Reader {
 public:
  virtual base::Status Close() = 0;
  // The body file is shorter than the body its exchange recorded as wholly kept (lost with
  // a power cut before it reached the disk, or cut from outside): what it yields is only
  // part of the body.
  virtual bool Short() const { return false; }
  // Why the stream yields the raw stored bytes although the body names a content coding
  // (damaged data, an unknown or stacked coding); empty when it yields the decoded body or
  // there was nothing to undo.
  const std::string& Undecoded() const { return undecoded_; }
  void SetUndecoded(std::string why) { undecoded_ = std::move(why); }

 private:
  std::string undecoded_;
};

// A bounded head of a stored body.
struct BodyPreviewResult {
  std::string bytes;
  bool complete = false;
  base::Status status;    // the failure beside the bytes, if any
  std::string undecoded;  // why the bytes are raw although the body names a coding, if so
};

// Opens a stored body to be read whole: the inline copy as it is, a body file decoded by its
// encoding (never more than kMaxDecodedBody bytes) when the whole file decodes, or else the
// body file's raw bytes, with the reason in Undecoded(). A file cut at the stored limit
// decodes as far as it goes. A body file that cannot be opened is an error.
base::Result<std::unique_ptr<BodyStream>> OpenStoredBody(
    const platform::storage::bodyfiles::Store& bodies, const BodySource& source);
// At most `n` bytes of a stored body's head, decoded, and whether that is all of it; when
// the head does not decode, the raw head with the reason.
BodyPreviewResult PreviewStoredBody(const platform::storage::bodyfiles::Store& bodies,
                                    const BodySource& source, int64_t n);

// The capture spool the proxy holds for its whole run: each call goes to the body files of
// the workspace open at that moment. Without one, Create fails with ErrNoWorkspace (the
// capture then keeps the body inline and truncated).
class SessionSpool final : public platform::capture::Spool {
 public:
  explicit SessionSpool(const Sessions& sessions) : sessions_(sessions) {}
  base::Result<std::unique_ptr<platform::capture::SpoolFile>> Create(
      std::string_view name) override;
  void Remove(std::string_view name) override;

 private:
  const Sessions& sessions_;
};

}  // namespace vantrell::app
