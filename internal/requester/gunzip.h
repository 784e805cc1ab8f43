// A streaming gzip decoder (RFC 1952, one or more members) for response bodies that the
// client asked to be compressed and hands over decoded.
#pragma once

#include <zlib.h>

#include <functional>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::requester {

class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next piece, handing every decoded run to `out`.
  base::Status Write(std::string_view in, const std::function<void(std::string_view)>& out);
  // The data ended: an error when it ended inside a member.
  base::Status Finish() const;

 private:
  z_stream zs_{};
  bool ok_ = false;
  bool in_member_ = false;
};

}  // namespace vantrell::requester
