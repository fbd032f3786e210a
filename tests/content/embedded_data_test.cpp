/*
 * Walks the list of embedded names and compares the bytes behind each with its source file, then
 * checks that names outside the list give no value.
 */
#include "content/embedded_data.hpp"

#include <gtest/gtest.h>

#include <string>

#include "source_files.hpp"

namespace ves::content {
namespace {

TEST(EmbeddedData, HoldsEveryDataFileByteForByte) {
  const auto names = embedded_data_names();
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "balance.toml"), names.end());
  for (const std::string_view name : names) {
    const auto bytes = embedded_data(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_EQ(*bytes, ves::testing::source_file("src/content/data/" + std::string(name))) << name;
  }
}

// Lookup is exact: another letter case or a trailing space finds nothing, and the result is an
// absent value, not empty text.
TEST(EmbeddedData, UnknownNamesHaveNothing) {
  for (const char* name : {"", "missing.toml", "Balance.toml", "balance.toml "})
    EXPECT_FALSE(embedded_data(name).has_value()) << name;
}

}  // namespace
}  // namespace ves::content
