// Errors are values: a text, an optional identity (sentinels) and the errors it wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

namespace vantrell::base {

class Error {
 public:
  // A recognisable error: two sentinels are the same only when they are the same object.
  static Error Sentinel(std::string text);
  // A plain error with a text and no cause.
  static Error New(std::string text);
  // An error with its own full text that keeps `cause` recognisable (the "%w" of a format).
  static Error Wrapping(std::string text, Error cause);
  // Independent failures; the text is the texts joined by a line feed.
  static Error Joined(std::vector<Error> errors);
  // An error that carries a typed value, found with As<T>() along any chain.
  template <typename T>
  static Error Typed(T value, std::string text, std::vector<Error> causes = {}) {
    auto node = std::make_shared<Node>();
    node->text = std::move(text);
    node->causes = std::move(causes);
    node->payload = std::make_shared<T>(std::move(value));
    node->payload_type = &typeid(T);
    return Error(std::move(node));
  }

  const std::string& Text() const { return node_->text; }
  // The same error with the library's or the system's own words beside our text (its message
  // and code, as it gave them): kept for the log (see Originals), never shown to the user.
  Error WithOriginal(std::string original) const;
  const std::string& Original() const { return node_->original; }
  // The errors this one wraps directly (one for a wrap, several for a join).
  const std::vector<Error>& Causes() const { return node_->causes; }
  // True when both are the very same error object (what sentinels compare by).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  template <typename T>
  const T* Payload() const {
    if (node_->payload_type != nullptr && *node_->payload_type == typeid(T)) {
      return static_cast<const T*>(node_->payload.get());
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
    std::string original;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Status Ok() { return {}; }
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error::New(std::move(text))); }

// The originals along the chain (the error first, then its causes depth first), joined by
// "; "; empty when there are none.
std::string Originals(const Error& err);

// "phrase: cause", keeping the cause recognisable.
Error Wrap(std::string_view phrase, const Error& cause);
// Wrap with a formatted phrase: Wrapf(cause, "записать {}", path).
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(fmt::format(f, std::forward<Args>(args)...), cause);
}
// A new error from a format: Errorf("порт {} занят", port).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}
// Joins independent failures; empty input gives no error (std::nullopt-like: an Ok status).
Status Join(std::vector<Error> errors);

// Whether `err` is `target` or wraps it, at any depth, through joins too.
bool Is(const Error& err, const Error& target);
template <typename T>
bool Is(const Result<T>& r, const Error& target) {
  return !r.has_value() && Is(r.error(), target);
}

// The first typed value of type T along the chain (depth first, in order), or nullptr.
template <typename T>
const T* As(const Error& err) {
  if (const T* p = err.Payload<T>()) return p;
  for (const Error& c : err.Causes()) {
    if (const T* p = As<T>(c)) return p;
  }
  return nullptr;
}

}  // namespace vantrell::base

// Propagation helpers for Result/Status.
#define VT_CONCAT_INNER(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_INNER(a, b)

#define VT_RETURN_IF_ERROR(expr)                                            \
  do {                                                                      \
    auto&& vt_status_ = (expr);                                             \
    if (!vt_status_) return ::vantrell::base::Fail(std::move(vt_status_).error()); \
  } while (0)

#define VT_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                     \
  auto tmp = (expr);                                                 \
  if (!tmp) return ::vantrell::base::Fail(std::move(tmp).error());   \
  lhs = std::move(*tmp)

#define VT_ASSIGN_OR_RETURN(lhs, expr) \
  VT_ASSIGN_OR_RETURN_IMPL(VT_CONCAT(vt_result_, __LINE__), lhs, expr)

template <>
struct fmt::formatter<vantrell::base::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const vantrell::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
