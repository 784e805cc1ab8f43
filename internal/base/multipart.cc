#include "internal/base/multipart.h"

#include "internal/base/crypto.h"

namespace vantrell::base {

MultipartWriter::MultipartWriter() : MultipartWriter(HexEncode(RandomBytes(30))) {}

MultipartWriter::MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

void MultipartWriter::AddField(std::string_view name, std::string_view value) {
  body_ += first_ ? "--" : "\r\n--";
  first_ = false;
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: form-data; name=\"";
  for (char c : name) {
    if (c == '\\' || c == '"') body_.push_back('\\');
    body_.push_back(c);
  }
  body_ += "\"\r\n\r\n";
  body_ += value;
}

std::string MultipartWriter::Finish() {
  body_ += "\r\n--";
  body_ += boundary_;
  body_ += "--\r\n";
  return std::move(body_);
}

std::string MultipartWriter::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

}  // namespace vantrell::base
