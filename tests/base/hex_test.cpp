/*
 * Checks hex encoding and both decoders. Encoding gives lower case and decoding takes either case;
 * a decode returns an empty optional on a bad digit or length, and hex_decode_array also ties the
 * length to its template size.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using ves::base::hex_decode;
using ves::base::hex_decode_array;
using ves::base::hex_encode;

TEST(Hex, EveryByteRoundTrips) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex_encode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Byte 0x0a starts at digit 10 * 2 = 20; this slice shows that letters come out in lower case.
  EXPECT_EQ(text.substr(0x0a * 2, 12), "0a0b0c0d0e0f");
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  EXPECT_EQ(hex_decode(text), all);
}

TEST(Hex, DecodeReadsEitherCase) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {"", {}},
      {"00", {0x00}},
      {"Ab", {0xab}},
      {"fF", {0xff}},
      {"DEADbeef", {0xde, 0xad, 0xbe, 0xef}},
      {"09af", {0x09, 0xaf}},
  };
  // Empty text is a success with no bytes, not a failure.
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.want) << c.text;
}

TEST(Hex, DecodeRejectsOddLengthAndNonDigits) {
  // Signs, spaces, neighbours of the digit ranges in ASCII, a non-ASCII letter (two UTF-8
  // bytes), a zero byte, a trailing line feed.
  const std::string cases[] = {
      "0",     "abc", "0g", "g0", "+1", "-1", " 1",       "1 ",
      "0x",    "1:",  "@0", "`0", "/0", "G0", "\xc3\xa9", std::string("0\0", 2),
      "12 34", "ab\n"};
  for (const auto& c : cases) EXPECT_FALSE(hex_decode(c).has_value()) << "'" << c << "'";
}

TEST(Hex, FixedSizeDecodeWantsExactlyTwoDigitsPerByte) {
  const std::string good(64, 'a');
  const auto key = hex_decode_array<32>(good);
  ASSERT_TRUE(key.has_value());
  for (const auto b : *key) EXPECT_EQ(b, 0xaa);

  std::string with_g = good;
  with_g[17] = 'g';
  std::string with_plus = good;
  with_plus[0] = '+';
  // 62 digits are even and would decode to 31 bytes, so a check for odd length alone would not
  // reject them.
  const std::string bad[] = {
      std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a'), with_g, with_plus, ""};
  for (const auto& b : bad) EXPECT_FALSE(hex_decode_array<32>(b).has_value()) << b;
}

}  // namespace
