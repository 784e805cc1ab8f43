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
  // As browsers and curl write a field name (the HTML form encoding): the quote and line
  // breaks percent-escaped, every other byte as it is.
  for (char c : name) {
    if (c == '"') {
      body_ += "%22";
    } else if (c == '\r') {
      body_ += "%0D";
    } else if (c == '\n') {
      body_ += "%0A";
    } else {
      body_.push_back(c);
    }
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
