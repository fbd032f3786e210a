// Linked against a data target built from another folder: the final link decides the content.
#include "content/embedded_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ves::content {
namespace {

TEST(EmbeddedVariant, CarriesItsOwnFolderExactly) {
  EXPECT_EQ(embedded_data_names(), (std::vector<std::string_view>{"bytes.bin", "crlf.bin", "empty.bin"}));
  EXPECT_EQ(embedded_data("crlf.bin"), std::optional<std::string_view>("a\r\nb\n"));
  EXPECT_EQ(embedded_data("empty.bin"), std::optional<std::string_view>(""));
  EXPECT_EQ(embedded_data("bytes.bin"), std::optional<std::string_view>(std::string_view("\0\xff\x01\"\\", 5)));
  EXPECT_FALSE(embedded_data("balance.toml").has_value());
}

}  // namespace
}  // namespace ves::content
