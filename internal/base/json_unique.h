// JSON read with every key of an object given once: for documents whose every byte must mean
// one thing (signed ones). A repeated key is a syntax error, "ключ «k» повторяется" at its
// place; everything else reads as json::Parse does.
#pragma once

#include <string_view>

#include "internal/base/json.h"

namespace vantrell::base::json {

Result<Value> ParseUniqueKeys(std::string_view text);

}  // namespace vantrell::base::json
