// A parsed head written as text for comparing outcomes: the start line, then each field as
// received, in order.
#pragma once

#include <string>

#include "internal/proxy/io.h"

namespace vantrell::fuzz {

inline std::string FieldsText(const proxy::io::http::fields& fields) {
  std::string out;
  for (const auto& f : fields) {
    out += std::string(f.name_string()) + ": " + std::string(f.value()) + "\n";
  }
  return out;
}

inline std::string HeadText(const proxy::io::http::request_header<>& req) {
  return std::string(req.method_string()) + " " + std::string(req.target()) + " " +
         std::to_string(req.version()) + "\n" + FieldsText(req);
}

inline std::string HeadText(const proxy::io::http::response_header<>& res) {
  return std::to_string(res.version()) + " " + std::to_string(res.result_int()) + " " +
         std::string(res.reason()) + "\n" + FieldsText(res);
}

}  // namespace vantrell::fuzz
