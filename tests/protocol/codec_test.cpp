#include "protocol/codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hex_bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/uuid.hpp"

// Types described the way another library would describe its own: a record with a free
// wire_fields beside it, a field-less union as an enum, nested lists, optionals and unions.
namespace codec_probe {

enum class Colour : std::uint8_t { Red, Green, Blue };
constexpr unsigned wire_variants(Colour) { return 3; }

struct Point {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
inline auto wire_fields(Point& p) { return std::tie(p.x, p.z); }
inline auto wire_fields(const Point& p) { return std::tie(p.x, p.z); }

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

struct Item {
  std::string name;
  std::optional<std::array<std::uint8_t, 4>> key;
  Colour colour = Colour::Red;
  std::vector<Point> points;
  std::variant<Empty, std::uint32_t, std::string> extra;
  friend bool operator==(const Item&, const Item&) = default;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.name, s.key, s.colour, s.points, s.extra);
  }
};

struct Bag {
  std::vector<Item> items;
  std::vector<std::uint8_t> blob;
  bool flag = false;
  float f = 0.0f;
  friend bool operator==(const Bag&, const Bag&) = default;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.items, s.blob, s.flag, s.f);
  }
};

// As many fields as the shorthand is meant to carry, and then some.
struct Wide {
  std::uint8_t f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0, f6 = 0, f7 = 0, f8 = 0, f9 = 0, f10 = 0;
  std::uint16_t f11 = 0, f12 = 0, f13 = 0, f14 = 0, f15 = 0, f16 = 0, f17 = 0, f18 = 0, f19 = 0;
  std::string f20;
  VES_WIRE_RECORD(Wide, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16,
                  f17, f18, f19, f20)
};

struct TwoTexts {
  std::vector<std::string> texts;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.texts);
  }
};

}  // namespace codec_probe

namespace ves::protocol {
namespace {

using codec_probe::Bag;
using codec_probe::Colour;
using codec_probe::Item;
using ::testing::ElementsAreArray;

using ves::testing::hex;

Bag sample_bag() {
  Bag b;
  b.items.push_back(Item{"a", std::array<std::uint8_t, 4>{1, 2, 3, 4}, Colour::Blue,
                         {{-1, 2}, {3, -4}}, std::uint32_t{7}});
  b.items.push_back(Item{"ğü", std::nullopt, Colour::Green, {}, codec_probe::Empty{}});
  b.items.push_back(Item{"", std::nullopt, Colour::Red, {{0, 0}}, std::string("x")});
  b.blob = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  b.flag = true;
  b.f = -0.5f;
  return b;
}

TEST(Codec, ColumnsFollowTheTypeNotTheValue) {
  // One item: every column of the nested types appears once, in declaration order.
  Bag b;
  b.items.push_back(Item{"ab", std::nullopt, Colour::Green, {{5, 6}}, std::uint32_t{9}});
  const Bytes wire = encode_value(b);
  const Bytes expected = hex({
      0x01,              // items length
      0x02, 0x61, 0x62,  // name length and bytes
      0x00,              // key present bits; no key bytes
      0x01,              // colour tag, base 3
      0x01,              // points length
      0x04, 0x05,        // x as i32 column of one item
      0x04, 0x06,        // z
      0x01,              // extra tag, base 3
      0x04, 0x09,        // the u32 alternative; the other alternatives write nothing
      0x00,              // blob length; empty byte column writes nothing
      0x00,              // flag bit
      0x00, 0x00, 0x00, 0x00,  // f = 0.0
  });
  EXPECT_THAT(wire, ElementsAreArray(expected));
}

TEST(Codec, RoundTripsNestedShapes) {
  const Bag b = sample_bag();
  const Bytes wire = encode_value(b);
  auto back = decode_value<Bag>(wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, b);
  EXPECT_THAT(encode_value(*back), ElementsAreArray(wire));
}

TEST(Codec, ShorthandListsEveryField) {
  codec_probe::Wide w;
  w.f1 = 1;
  w.f10 = 10;
  w.f19 = 1900;
  w.f20 = "son";
  const Bytes wire = encode_value(w);
  // Ten one-byte columns, nine 2-byte u16 columns, then the text.
  ASSERT_EQ(wire.size(), 10u + 18u + 1u + 3u);
  EXPECT_EQ(wire[9], 10);
  EXPECT_EQ(decode_value<codec_probe::Wide>(wire).value(), w);
}

TEST(Codec, UuidIsSixteenBytesInOneByteColumn) {
  Uuid u;
  for (std::uint8_t i = 0; i < 16; ++i) u.bytes[i] = i;
  const Bytes wire = encode_value(u);
  // Bytes 0..15: maximum 15 needs level 1, no minimum pays: header 2 and nibbles.
  EXPECT_THAT(wire, ElementsAreArray(hex({0x02, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC,
                                          0xFE})));
  EXPECT_EQ(decode_value<Uuid>(wire).value(), u);
}

TEST(Codec, EveryTruncationAndOneTrailingByteFail) {
  const Bytes wire = encode_value(sample_bag());
  for (std::size_t n = 0; n < wire.size(); ++n) {
    const auto got = decode_value<Bag>(std::span(wire.data(), n));
    ASSERT_FALSE(got.has_value()) << n;
    EXPECT_EQ(got.error(), ProtocolError::decode());
  }
  Bytes longer = wire;
  longer.push_back(0);
  EXPECT_FALSE(decode_value<Bag>(longer).has_value());
}

TEST(Codec, TextsAreCheckedOneByOne) {
  // "é" is C3 A9. Whole run valid in both, but the second splits it across two texts.
  struct Case {
    Bytes wire;
    bool ok;
  };
  const Case cases[] = {
      {hex({0x02, 0x02, 0x01, 0xC3, 0xA9, 0x61}), true},   // "é", "a"
      {hex({0x02, 0x01, 0x02, 0xC3, 0xA9, 0x61}), false},  // "\xC3", "\xA9a"
      {hex({0x01, 0x01, 0xFF}), false},                    // not UTF-8 at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_value<codec_probe::TwoTexts>(c.wire).has_value(), c.ok);
  }
  // A length of exactly 255 goes through the escape and back.
  codec_probe::TwoTexts t{{std::string(255, 'q'), std::string(254, 'r')}};
  const Bytes wire = encode_value(t);
  EXPECT_THAT(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 6),
              ElementsAreArray(hex({0x02, 0xFF, 0xFE, 0x06, 0xFF, 0x71})));
  EXPECT_EQ(decode_value<codec_probe::TwoTexts>(wire).value().texts, t.texts);
}

TEST(Codec, HugeCountsFailWithoutReserving) {
  // A list length of 2^50 (escaped, in the u64 column) over a handful of bytes must fail at
  // once: the element columns could never hold it.
  Bytes wire = hex({0xFF, 0x00});
  const std::uint64_t huge = 1ULL << 50;
  for (int i = 0; i < 8; ++i) wire.push_back(static_cast<std::uint8_t>(huge >> (8 * i)));
  wire.insert(wire.end(), {0x0A, 0x00, 0x00, 0x00});
  EXPECT_FALSE(decode_value<std::vector<std::uint32_t>>(wire).has_value());
  EXPECT_FALSE(decode_value<std::vector<std::string>>(wire).has_value());
  EXPECT_FALSE(decode_value<std::vector<Bag>>(wire).has_value());
  EXPECT_FALSE(decode_value<std::vector<float>>(wire).has_value());
  EXPECT_FALSE(decode_value<std::vector<std::optional<std::uint16_t>>>(wire).has_value());
  using Keys = std::vector<std::array<std::uint8_t, 32>>;
  EXPECT_FALSE(decode_value<Keys>(wire).has_value());
}

TEST(Codec, UnknownTagsFail) {
  // Tags are checked against the variant count, not against what the digit base could hold.
  EXPECT_TRUE(decode_value<Colour>(hex({0x02})).has_value());
  using Four = std::variant<codec_probe::Empty, codec_probe::Empty, codec_probe::Empty, Uuid>;
  EXPECT_TRUE(decode_value<Four>(hex({0x02})).has_value());
  using Five = std::variant<codec_probe::Empty, bool, codec_probe::Empty, codec_probe::Empty,
                            codec_probe::Empty>;
  EXPECT_FALSE(decode_value<Five>(hex({0x05})).has_value());
  EXPECT_TRUE(decode_value<Five>(hex({0x01, 0x01})).has_value());
}

}  // namespace
}  // namespace ves::protocol
