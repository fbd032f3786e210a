/*
 * Pins the column formats down to the exact byte, so a change in how the packer chooses a form
 * fails here even if values still survive a round trip. The tests are tables of cases: values are
 * packed and compared with literal wire bytes, then a ColumnReader over the bytes is unpacked and
 * checked for equal values. The item count is handed to each unpack call, because the columns do
 * not store it. Other tables feed hand-made bytes to the readers: short or impossible input must
 * be refused, and looser but legal packings must be accepted. Strict UTF-8 checking is tested by
 * itself.
 */
#include "protocol/columns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hex_bytes.hpp"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace ves::protocol {
namespace {

using ::testing::ElementsAreArray;

using ves::testing::hex;

// Gives the two's complement byte of each value, so -1 becomes 0xFF. Signed columns travel through
// the same byte vectors as unsigned ones, and values must lie in -128..127 to keep their meaning.
std::vector<std::uint8_t> i8s(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(b)));
  return out;
}

struct ByteCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  std::string name;
  std::vector<std::uint8_t> items;
  // Told to the packer alone. It decides how the minimum is found: for 0 and -1 the signed minimum
  // is -1 (0xFF), leaving offsets 1 and 0 that fit in bits, where unsigned bytes 0 and 255 would
  // leave a range too wide to narrow. The reader needs no flag, since 0xFF + 1 wraps to 0 in a
  // byte.
  bool is_signed;
  Bytes wire;
  // Found by GoogleTest through argument-dependent lookup, so a failing case prints its name
  // instead of a dump of its members.
  friend void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }
};

class ByteColumn : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteColumn, PacksExactlyAndReadsBack) {
  const ByteCase& c = GetParam();
  Bytes out;
  pack_byte_column(c.items, c.is_signed, out);
  EXPECT_THAT(out, ElementsAreArray(c.wire));

  // Reads the expected bytes, not the packed ones, so decoding is judged on its own even when the
  // packing check above has failed.
  ColumnReader in(c.wire);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(unpack_byte_column(in, c.items.size(), back));
  // Leftover bytes would be taken as the start of the next column in a real message, so the reader
  // must stop exactly at the end.
  EXPECT_TRUE(in.at_end());
  EXPECT_THAT(back, ElementsAreArray(c.items));
}

// Digits are packed lowest first. In range_with_minimum, the minimum 200 (0xC8) follows the header
// and leaves offsets 0 to 5, packed three to a byte in base 6: 0 + 1*6 + 2*36 = 78 (0x4E) and 3 +
// 4*6 + 5*36 = 207 (0xCF). In base3_partial_last, five base-3 digits fill a byte, 2 + 1*3 + 0*9 +
// 2*27 + 1*81 = 140 (0x8C), and the sixth stands alone in the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteColumn,
    ::testing::Values(
        ByteCase{"empty", {}, false, {}},
        ByteCase{"one_raw", {200}, false, hex({0xC8})},
        ByteCase{"two_raw", {7, 255}, false, hex({0x07, 0xFF})},
        // From three items a header appears.
        ByteCase{"three_bits", {1, 0, 1}, false, hex({0x0A, 0x05})},
        ByteCase{"range_with_minimum", {200, 201, 202, 203, 204, 205}, false,
                 hex({0x03, 0xC8, 0x4E, 0xCF})},
        // Five items never carry a minimum, even when one would pay.
        ByteCase{"five_no_minimum", {200, 201, 202, 203, 204}, false,
                 hex({0x00, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC})},
        ByteCase{"signed_alternating", i8s({0, -1, 0, -1, 0, -1}), true,
                 hex({0x09, 0xFF, 0x15})},
        // A negative i8 is never narrowed without a minimum (here fewer than 6 items).
        ByteCase{"signed_negative_full", i8s({0, -1, 0}), true, hex({0x00, 0x00, 0xFF, 0x00})},
        ByteCase{"signed_non_negative_narrows", i8s({1, 0, 1}), true, hex({0x0A, 0x05})},
        ByteCase{"nibbles", {10, 9, 8, 7}, false, hex({0x02, 0x9A, 0x78})},
        ByteCase{"base3_partial_last", {2, 1, 0, 2, 1, 1}, false, hex({0x08, 0x8C, 0x01})},
        ByteCase{"base4", {3, 3, 3}, false, hex({0x06, 0x3F})},
        ByteCase{"all_0xab_hash", std::vector<std::uint8_t>(32, 0xAB), false,
                 hex({0x09, 0xAB, 0x00, 0x00, 0x00, 0x00})},
        ByteCase{"all_zero_hash", std::vector<std::uint8_t>(32, 0), false,
                 hex({0x0A, 0x00, 0x00, 0x00, 0x00})}),
    [](const auto& info) { return info.param.name; });

struct IntCase {
  std::string name;
  // Negative values are stored sign-extended to 64 bits; the cast in check_int cuts them back, so
  // 0xFFFFFFFFFFFFFFFE becomes -2 as an i32.
  std::vector<std::uint64_t> items;  // cast to the column type
  int kind;                          // 16, 32, 64, or -32 for i32
  Bytes wire;
  friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }
};

class IntColumn : public ::testing::TestWithParam<IntCase> {};

// The integer counterpart of the byte column test, written once for the four column types.
template <class T>
void check_int(const IntCase& c) {
  std::vector<T> items;
  for (auto v : c.items) items.push_back(static_cast<T>(v));
  Bytes out;
  pack_int_column<T>(items, out);
  EXPECT_THAT(out, ElementsAreArray(c.wire));
  ColumnReader in(c.wire);
  std::vector<T> back;
  // ASSERT_TRUE returns from this helper alone, which is why it must return void. The caller does
  // nothing afterwards, so a failed unpack ends the case here.
  ASSERT_TRUE(unpack_int_column<T>(in, items.size(), back));
  EXPECT_TRUE(in.at_end());
  EXPECT_THAT(back, ElementsAreArray(items));
}

TEST_P(IntColumn, PacksExactlyAndReadsBack) {
  const IntCase& c = GetParam();
  switch (c.kind) {
    case 16: check_int<std::uint16_t>(c); break;
    case 32: check_int<std::uint32_t>(c); break;
    case -32: check_int<std::int32_t>(c); break;
    // Takes 64, and also any kind not listed above, so a mistyped kind in the table would run as
    // u64.
    default: check_int<std::uint64_t>(c); break;
  }
}

// When the items, or their offsets from a minimum, fit in one byte each, they follow the integer
// header as a complete byte column with its own rules. So u32_descending has 0x04, then the byte
// column 0x02 0x9A 0x78, the same bytes as the nibbles case above. In u32_range_minimum, 0x03 is
// followed by 70000 as four little-endian bytes and then by offsets 0 to 5 as the byte column 0x04
// 0x4E 0xCF.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntColumn,
    ::testing::Values(
        IntCase{"empty_u32", {}, 32, {}},
        IntCase{"one_u16_raw", {16384}, 16, hex({0x00, 0x40})},
        IntCase{"one_u32_small", {5}, 32, hex({0x04, 0x05})},
        IntCase{"one_u32_full", {70000}, 32, hex({0x00, 0x70, 0x11, 0x01, 0x00})},
        IntCase{"one_u64_zero", {0}, 64, hex({0x06, 0x00})},
        IntCase{"one_u64_two_bytes", {500}, 64, hex({0x04, 0xF4, 0x01})},
        IntCase{"u32_descending", {10, 9, 8, 7}, 32, hex({0x04, 0x02, 0x9A, 0x78})},
        IntCase{"u32_range_minimum", {70000, 70001, 70002, 70003, 70004, 70005}, 32,
                hex({0x03, 0x70, 0x11, 0x01, 0x00, 0x04, 0x4E, 0xCF})},
        IntCase{"u32_five_no_minimum", {70000, 70001, 70002, 70003, 70004}, 32,
                hex({0x00, 0x70, 0x11, 0x01, 0x00, 0x71, 0x11, 0x01, 0x00, 0x72, 0x11, 0x01, 0x00,
                     0x73, 0x11, 0x01, 0x00, 0x74, 0x11, 0x01, 0x00})},
        IntCase{"u16_two_bytes_each", {300, 400}, 16, hex({0x00, 0x2C, 0x01, 0x90, 0x01})},
        IntCase{"u16_one_byte_each", {3, 4}, 16, hex({0x02, 0x03, 0x04})},
        IntCase{"u64_four_bytes", {0x10000, 1}, 64,
                hex({0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00})},
        // A negative signed item forces the full width without a minimum.
        IntCase{"i32_negative", {static_cast<std::uint64_t>(-2)}, -32,
                hex({0x00, 0xFE, 0xFF, 0xFF, 0xFF})},
        IntCase{"i32_negative_range",
                {static_cast<std::uint64_t>(-3), static_cast<std::uint64_t>(-2),
                 static_cast<std::uint64_t>(-1), 0, 1, 2},
                -32, hex({0x03, 0xFD, 0xFF, 0xFF, 0xFF, 0x04, 0x4E, 0xCF})}),
    [](const auto& info) { return info.param.name; });

// Lengths below 255 sit in a byte column; a larger one puts 0xFF there and its real value in a u64
// column behind it. For 3 and 300 that gives 0x03 0xFF, then 0x04 0x2C 0x01 for 300. The value 255
// must be escaped too, or it could not be told from the marker, and without escapes nothing
// follows the byte column.
TEST(LengthColumn, EscapesFrom255AndSums) {
  struct Case {
    std::vector<std::uint64_t> lengths;
    Bytes wire;
  };
  const Case cases[] = {
      {{3, 300}, hex({0x03, 0xFF, 0x04, 0x2C, 0x01})},
      {{254}, hex({0xFE})},
      {{255}, hex({0xFF, 0x06, 0xFF})},
      {{0, 0, 0}, hex({0x0A, 0x00})},
  };
  for (const Case& c : cases) {
    Bytes out;
    pack_length_column(c.lengths, out);
    EXPECT_THAT(out, ElementsAreArray(c.wire));
    ColumnReader in(c.wire);
    std::vector<std::uint64_t> back;
    std::uint64_t total = 0;
    ASSERT_TRUE(unpack_length_column(in, c.lengths.size(), back, total));
    EXPECT_TRUE(in.at_end());
    EXPECT_THAT(back, ElementsAreArray(c.lengths));
    // Summed separately from the table, so the total from the reader is checked against an
    // independent figure.
    std::uint64_t sum = 0;
    for (auto l : c.lengths) sum += l;
    EXPECT_EQ(total, sum);
  }
}

TEST(LengthColumn, RejectsTotalsBeyondTheBound) {
  // Two escaped lengths: the bound itself passes, one more fails, and a sum that wraps fails.
  const auto two = [](std::uint64_t a, std::uint64_t b) {
    // Two escape markers, then the u64 column's header for full-width items; the loop adds both
    // values as eight little-endian bytes.
    Bytes wire = hex({0xFF, 0xFF, 0x00});
    for (auto v : {a, b}) {
      for (int i = 0; i < 8; ++i) wire.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return wire;
  };
  struct Case {
    std::uint64_t a, b;
    bool ok;
  };
  // The wrapping cases need a check made before or during the addition: the largest u64 plus 300
  // wraps to 299, which would look like a small, acceptable total afterwards.
  const Case cases[] = {
      {kMaxLengthTotal - 300, 300, true},
      {kMaxLengthTotal - 300, 301, false},
      {~0ULL, 300, false},
      {~0ULL - 100, ~0ULL - 100, false},
  };
  for (const Case& c : cases) {
    const Bytes wire = two(c.a, c.b);
    ColumnReader in(wire);
    std::vector<std::uint64_t> back;
    std::uint64_t total = 0;
    EXPECT_EQ(unpack_length_column(in, 2, back, total), c.ok) << c.a << " + " << c.b;
    if (!c.ok) {
      // A refused column leaves no partial lengths behind for a caller to use by mistake.
      EXPECT_TRUE(back.empty());
    }
  }
}

TEST(FloatColumn, LowBytesThenHighBytes) {
  // Kept as bit patterns, so the comparison is exact and does not go through floating-point
  // equality.
  const std::vector<std::uint32_t> bits = {std::bit_cast<std::uint32_t>(1.0f),
                                           std::bit_cast<std::uint32_t>(-2.5f)};
  Bytes out;
  pack_f32_column(bits, out);
  // 1.0f is 0x3F800000 and -2.5f is 0xC0200000. The three low bytes of each item come first,
  // little-endian (00 00 80, then 00 00 20), followed by the top bytes of both, 3F C0.
  EXPECT_THAT(out, ElementsAreArray(hex({0x00, 0x00, 0x80, 0x00, 0x00, 0x20, 0x3F, 0xC0})));
  ColumnReader in(out);
  std::vector<std::uint32_t> back;
  ASSERT_TRUE(unpack_f32_column(in, 2, back));
  EXPECT_THAT(back, ElementsAreArray(bits));
}

TEST(BitAndTagColumns, PackDigitsLowestFirst) {
  struct Case {
    std::vector<std::uint8_t> tags;
    unsigned variants;
    Bytes wire;
  };
  // The base is the variant count or the next larger one available, so five variants share base 6
  // with six. For 4, 5, 0, 1 in base 6 the first byte is 4 + 5*6 + 0*36 = 34 (0x22), and the last
  // tag starts a new byte.
  const Case cases[] = {
      {{1, 0, 1, 1, 0, 0, 0, 0, 1}, 2, hex({0x0D, 0x01})},
      {{2, 1, 0, 2, 1, 1}, 3, hex({0x8C, 0x01})},
      {{3, 0, 1}, 4, hex({0x13})},
      {{4, 5, 0, 1}, 6, hex({0x22, 0x01})},
      {{4}, 5, hex({0x04})},
      {{11, 0, 15}, 16, hex({0x0B, 0x0F})},
  };
  for (const Case& c : cases) {
    Bytes out;
    pack_tag_column(c.tags, c.variants, out);
    EXPECT_THAT(out, ElementsAreArray(c.wire)) << c.variants;
    ColumnReader in(out);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(unpack_tag_column(in, c.tags.size(), c.variants, back));
    EXPECT_THAT(back, ElementsAreArray(c.tags));
  }
  // A bit column has the same bytes as a tag column with two variants, as the first case above
  // shows.
  Bytes bits;
  pack_bit_column(std::vector<std::uint8_t>{1, 0, 1, 1, 0, 0, 0, 0, 1}, bits);
  EXPECT_THAT(bits, ElementsAreArray(hex({0x0D, 0x01})));
}

// A digit can be valid in its base and still name no variant, so the reader has to compare each
// tag with the variant count as well.
TEST(TagColumn, RejectsTagsAtOrAboveTheVariantCount) {
  struct Case {
    Bytes wire;
    std::uint64_t n;
    unsigned variants;
    bool ok;
  };
  const Case cases[] = {
      {hex({0x0C}), 1, 12, false},  // entity kind 12
      {hex({0x0B}), 1, 12, true},   // entity kind 11
      {hex({0x09}), 1, 9, false},   // interaction kind 9
      {hex({0x05}), 1, 5, false},   // base-6 digit 5 with five variants
      {hex({0x51}), 1, 6, true},    // base 6: 0x51 = 3 + 6 * 13, digits beyond the count ignored
      {hex({}), 1, 2, false},       // no byte at all
  };
  for (const Case& c : cases) {
    ColumnReader in(c.wire);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(unpack_tag_column(in, c.n, c.variants, out), c.ok) << c.variants;
    if (!c.ok) {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(ColumnReading, ShortInputsFail) {
  struct Case {
    std::string name;
    Bytes wire;
    std::uint64_t n;
    int kind;  // 8 byte, 16, 32, 64, 100 f32, 101 bits
  };
  // Each header_too_high case uses the first value past the highest header for its width: 10 for
  // bytes, 2 for u16, 4 for u32 and 6 for u64. The float count of 2^62 is chosen for overflow: at
  // four bytes an item the size is 2^64, which wraps to 0 in 64 bits, so a size check by plain
  // multiplication would let it through.
  const Case cases[] = {
      {"byte_raw_short", hex({0x01}), 2, 8},
      {"byte_header_only", hex({0x00}), 3, 8},
      {"byte_minimum_missing", hex({0x03}), 6, 8},
      {"byte_header_too_high", hex({0x0B, 0x00}), 3, 8},
      {"u16_one_short", hex({0x01}), 1, 16},
      {"u16_header_too_high", hex({0x03, 0, 0, 0, 0}), 2, 16},
      {"u32_header_too_high", hex({0x05, 0, 0, 0, 0}), 2, 32},
      {"u64_header_too_high", hex({0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2, 64},
      {"u32_items_short", hex({0x00, 1, 2, 3}), 1, 32},
      {"u64_minimum_short", hex({0x05, 1, 2}), 6, 64},
      {"f32_short", hex({0, 0, 0}), 1, 100},
      {"bits_short", hex({0xFF}), 9, 101},
      // A count far beyond what the input could hold fails before anything is reserved.
      {"huge_byte_count", hex({0x0A, 0}), 1ULL << 50, 8},
      {"huge_u64_count", hex({0x06, 0x0A, 0}), 1ULL << 50, 64},
      {"huge_f32_count", hex({0, 0, 0, 0}), 1ULL << 62, 100},
  };
  for (const Case& c : cases) {
    ColumnReader in(c.wire);
    // Starts as true, so a branch that failed to store its result would fail the test instead of
    // passing unnoticed.
    bool ok = true;
    switch (c.kind) {
      case 8: {
        std::vector<std::uint8_t> out;
        ok = unpack_byte_column(in, c.n, out);
        break;
      }
      case 16: {
        std::vector<std::uint16_t> out;
        ok = unpack_int_column<std::uint16_t>(in, c.n, out);
        break;
      }
      case 32: {
        std::vector<std::uint32_t> out;
        ok = unpack_int_column<std::uint32_t>(in, c.n, out);
        break;
      }
      case 64: {
        std::vector<std::uint64_t> out;
        ok = unpack_int_column<std::uint64_t>(in, c.n, out);
        break;
      }
      case 100: {
        std::vector<std::uint32_t> out;
        ok = unpack_f32_column(in, c.n, out);
        break;
      }
      default: {
        std::vector<std::uint8_t> out;
        ok = unpack_bit_column(in, c.n, out);
        break;
      }
    }
    EXPECT_FALSE(ok) << c.name;
  }
}

TEST(Utf8, StrictForms) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The refused forms sit close to legal ones. Both overlong cases spell 0x2F, which has a
  // one-byte form; the surrogate is U+D800, the first of its range; and F4 90 80 80 is U+110000,
  // one past the last code point.
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"güncelleme", true},
      {"\xE2\x82\xAC", true},          // euro sign
      {"\xF0\x9F\x94\xA5", true},      // four bytes
      {"\xC3", false},                 // cut short
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\x80", false},                 // stray continuation
      {"\xF8\x88\x80\x80\x80", false}, // five-byte form
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace ves::protocol

namespace ves::protocol {
namespace {

// A peer may pack less tightly than this encoder would; every form the format allows decodes.
TEST(ColumnReading, AcceptsFormsThisEncoderWouldNotChoose) {
  struct Case {
    std::string name;
    Bytes wire;
    int kind;  // 8 byte column, 16, 32
    std::vector<std::uint64_t> items;
  };
  const Case cases[] = {
      {"u32_full_width", hex({0x00, 0x05, 0x00, 0x00, 0x00}), 32, {5}},
      {"u32_two_bytes", hex({0x02, 0x05, 0x00}), 32, {5}},
      {"u32_minimum_on_one_item", hex({0x03, 0x05, 0x00, 0x00, 0x00, 0x00}), 32, {5}},
      {"u16_minimum_on_two_items", hex({0x01, 0x2C, 0x01, 0x00, 0x01}), 16, {300, 301}},
      {"bytes_unpacked", hex({0x00, 0x01, 0x00, 0x01}), 8, {1, 0, 1}},
      {"bytes_minimum_on_three", hex({0x03, 0xC8, 0x4E}), 8, {200, 201, 202}},
      {"bytes_wider_level", hex({0x02, 0x10, 0x01}), 8, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    ColumnReader in(c.wire);
    // Results of all three widths are widened to u64 here, so one table and one comparison serve
    // them all.
    std::vector<std::uint64_t> got;
    bool ok = false;
    if (c.kind == 8) {
      std::vector<std::uint8_t> out;
      ok = unpack_byte_column(in, c.items.size(), out);
      got.assign(out.begin(), out.end());
    } else if (c.kind == 16) {
      std::vector<std::uint16_t> out;
      ok = unpack_int_column<std::uint16_t>(in, c.items.size(), out);
      got.assign(out.begin(), out.end());
    } else {
      std::vector<std::uint32_t> out;
      ok = unpack_int_column<std::uint32_t>(in, c.items.size(), out);
      got.assign(out.begin(), out.end());
    }
    ASSERT_TRUE(ok) << c.name;
    EXPECT_TRUE(in.at_end()) << c.name;
    EXPECT_THAT(got, ElementsAreArray(c.items)) << c.name;
  }
}

}  // namespace
}  // namespace ves::protocol
