#include "internal/version/version.h"

namespace vantrell::version {

const std::string_view kVersion = VANTRELL_VERSION;
const std::string_view kFeedAddress = VANTRELL_FEED_ADDRESS;
const std::string_view kFeedKeys = VANTRELL_FEED_KEYS;

}  // namespace vantrell::version
