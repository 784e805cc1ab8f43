#include "internal/base/error.h"

namespace vantrell::base {

Error Error::Sentinel(std::string text) { return New(std::move(text)); }

Error Error::New(std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  return Error(std::move(node));
}

Error Error::Wrapping(std::string text, Error cause) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error Error::Joined(std::vector<Error> errors) {
  auto node = std::make_shared<Node>();
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) node->text += '\n';
    node->text += errors[i].Text();
  }
  node->causes = std::move(errors);
  return Error(std::move(node));
}

Error Error::WithOriginal(std::string original) const {
  auto node = std::make_shared<Node>(*node_);
  node->original = std::move(original);
  return Error(std::move(node));
}

namespace {

void CollectOriginals(const Error& err, std::string& out) {
  if (!err.Original().empty()) {
    if (!out.empty()) out += "; ";
    out += err.Original();
  }
  for (const Error& c : err.Causes()) CollectOriginals(c, out);
}

}  // namespace

std::string Originals(const Error& err) {
  std::string out;
  CollectOriginals(err, out);
  return out;
}

Error Wrap(std::string_view phrase, const Error& cause) {
  std::string text;
  text.reserve(phrase.size() + 2 + cause.Text().size());
  text.append(phrase).append(": ").append(cause.Text());
  return Error::Wrapping(std::move(text), cause);
}

Status Join(std::vector<Error> errors) {
  if (errors.empty()) return Ok();
  if (errors.size() == 1) return Fail(std::move(errors.front()));
  return Fail(Error::Joined(std::move(errors)));
}

bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& c : err.Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

}  // namespace vantrell::base
