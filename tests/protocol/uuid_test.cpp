/*
 * Checks the conversion between 16 bytes and hyphenated text: output is lower case, input may be
 * in either case, and the malformed texts listed give no value.
 */
#include "protocol/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ves::protocol {
namespace {

TEST(UuidText, LowerCaseHyphenatedBothWays) {
  Uuid u;
  // Byte i is 15 * i + 15, so i = 1 gives 0x1e and i = 15 gives 0xf0. All bytes differ, so a
  // swapped byte or digit order would show in the text.
  for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(0x10 * i + 0x0F - i);
  const std::string text = u.to_string();
  EXPECT_EQ(text, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(Uuid::parse(text), u);
  EXPECT_EQ(Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), u);
  EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid{}.is_nil());
  EXPECT_FALSE(u.is_nil());
}

TEST(UuidText, RejectsEveryOtherShape) {
  const char* bad[] = {
      "",
      "0f1e2d3c4b5a69788796a5b4c3d2e1f0",       // no hyphens
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",    // short
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00",  // long
      "0f1e2d3c-4b5a-6978-8796_a5b4c3d2e1f0",   // wrong separator
      "0f1e2d3c-4b5a-697-88796-a5b4c3d2e1f0",   // hyphen misplaced
      "0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",   // not hexadecimal
      "{f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
  };
  for (const char* t : bad) EXPECT_FALSE(Uuid::parse(t).has_value()) << t;
}

}  // namespace
}  // namespace ves::protocol
