#include "internal/platform/storage/vault/mock_body_tables.h"

#include <gtest/gtest.h>

namespace vantrell::platform::storage::vault {
namespace {

TEST(VaultMockBodyTablesTest, Lookups) {
  EXPECT_EQ(MediaTypeExtension("application/problem+json"), ".json");
  EXPECT_EQ(MediaTypeExtension("text/xml"), ".xml");
  EXPECT_EQ(MediaTypeExtension("image/svg+xml"), ".svg");
  EXPECT_EQ(MediaTypeExtension("image/jpeg"), ".jpg");
  EXPECT_EQ(MediaTypeExtension("application/octet-stream"), ".bin");
  // Suffix rules and case folding belong to the callers.
  EXPECT_EQ(MediaTypeExtension("application/vnd.api+json"), std::nullopt);
  EXPECT_EQ(MediaTypeExtension("IMAGE/PNG"), std::nullopt);

  for (std::string_view ext :
       {".json", ".xml", ".html", ".txt", ".css", ".csv", ".js", ".svg", ".md", ".yaml", ".yml"}) {
    EXPECT_TRUE(IsTextBodyExtension(ext)) << ext;
  }
  for (std::string_view ext : {".png", ".bin", ".JSON", "json", ""}) {
    EXPECT_FALSE(IsTextBodyExtension(ext)) << ext;
  }
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
