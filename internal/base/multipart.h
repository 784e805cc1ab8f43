// multipart/form-data bodies of text fields (RFC 7578), written byte for byte the same way
// for the request builder and for curl export.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::base {

class MultipartWriter {
 public:
  // A fresh random boundary: 30 random bytes as 60 lower-case hex digits.
  MultipartWriter();
  explicit MultipartWriter(std::string boundary);

  // One text field; in `name` a double quote, CR and LF are written %22, %0D and %0A.
  void AddField(std::string_view name, std::string_view value);
  // The closing delimiter (also written when no field was added); returns the body.
  std::string Finish();

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string ContentType() const;

 private:
  std::string boundary_;
  std::string body_;
  bool first_ = true;
};

}  // namespace vantrell::base
