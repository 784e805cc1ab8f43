// The table of hostile request framings that every server of this program refuses, for the
// servers' own tests over real sockets. Each case is the part of a POST's head after its
// request line and Host, and the bytes that follow it.
#pragma once

#include <string>
#include <vector>

namespace vantrell::platform::httpserve::testing {

struct HostileCase {
  std::string name;
  std::string head;  // after the request line; "Host" is added
  std::string body;
  int status = 400;
  bool head_level = true;  // refused before anything goes upstream
};

inline std::vector<HostileCase> HostileCases() {
  const std::string endless_ext = "5;" + std::string(1536 * 1024, 'e');
  const std::string endless_trailer = "0\r\nX-T: " + std::string(1536 * 1024, 't');
  // A field longer than the 64 KiB one field may have, in a head well within its limit.
  const std::string long_field(70000, 'f');
  return {
      {"chunked_then_gzip", "Transfer-Encoding: chunked, gzip\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"folded_te", "Transfer-Encoding: x\r\n chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"fold_hides_length", "X-A: 1\r\n Content-Length: 5\r\n", "hello"},
      {"length_then_te", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello"},
      {"te_then_length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "hello"},
      {"differing_lengths", "Content-Length: 1\r\nContent-Length: 2\r\n", "ab"},
      {"differing_length_list", "Content-Length: 1, 2\r\n", "ab"},
      {"blank_before_colon", "Content-Length : 5\r\n", "hello"},
      {"bare_lf", "X-A: 1\n", "hello"},
      {"gzip_then_chunked", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n", 501},
      {"chunk_size_overflow", "Transfer-Encoding: chunked\r\n",
       "10000000000000000\r\nhello\r\n0\r\n\r\n", 400, false},
      {"endless_chunk_extension", "Transfer-Encoding: chunked\r\n", endless_ext, 400, false},
      {"endless_trailers", "Transfer-Encoding: chunked\r\n", endless_trailer, 400, false},
      {"field_value_over_64k", "X-Long: " + long_field + "\r\n", "", 431},
      {"field_name_over_64k", long_field + ": v\r\n", "", 431},
      {"trailer_field_over_64k", "Transfer-Encoding: chunked\r\n",
       "5\r\nhello\r\n0\r\nX-T: " + long_field + "\r\n\r\n", 400, false},
  };
}

}  // namespace vantrell::platform::httpserve::testing
