// The engine value types as scripts observe them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "values.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using ::testing::ElementsAre;

// Pins down how the engine value types behave when used from outside: parsing HTML colour codes,
// order and identity of dictionaries, element types of arrays, and variant equality and text. The
// colour test runs one table through both the validity check and the parser, so the two must agree
// on each row. The container tests build small values step by step, and later expectations depend
// on the earlier insertions.
struct HtmlCase final {
  const char* code;
  bool valid;
  e::Color colour;
};

TEST(Color, ParsesHtmlCodesAsTheEngineDoes) {
  const HtmlCase cases[] = {
      {"#5b6b6e", true, {0x5b / 255.0f, 0x6b / 255.0f, 0x6e / 255.0f, 1.0f}},
      {"5B6B6E", true, {0x5b / 255.0f, 0x6b / 255.0f, 0x6e / 255.0f, 1.0f}},
      {"#ff000080", true, {1.0f, 0.0f, 0.0f, 0x80 / 255.0f}},
      {"#f0a", true, {1.0f, 0.0f, 10 / 15.0f, 1.0f}},
      {"#f0a8", true, {1.0f, 0.0f, 10 / 15.0f, 8 / 15.0f}},
      {"", false, {}},
      {"#", false, {}},
      {"zzz", false, {}},
      {"#12345", false, {}},
      {"#1234567", false, {}},
      {"##123456", false, {}},
      {"#12345g", false, {}},
      {" #123456", false, {}},
      {"#123456 ", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(e::Color::html_is_valid(c.code), c.valid);
    // A refused code must give an empty optional, not a default colour. The assertion ends the
    // test on a mismatch, and the colour is compared only when there is one.
    auto parsed = e::Color::html(c.code);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (parsed) {
      EXPECT_EQ(*parsed, c.colour);
    }
  }
}

TEST(Dictionary, KeepsInsertionOrderAndTheFirstPlaceOfAKey) {
  e::Dictionary d;
  d.set("b", 1);
  d.set("a", 2);
  d.set("c", 3);
  // Setting an existing key replaces its value and leaves it in place: the order stays b, a, c and
  // "a" now reads 4.
  d.set("a", 4);
  EXPECT_THAT(d.keys(), ElementsAre(e::Variant("b"), e::Variant("a"), e::Variant("c")));
  EXPECT_EQ(*d.find("a"), e::Variant(4));
  EXPECT_EQ(d.find("z"), nullptr);
  // Keys of different types are different keys.
  d.set(e::Variant(e::StringName("a")), 5);
  d.set(e::Variant(int64_t{1}), 6);
  d.set(e::Variant(1.0), 7);
  // Three string keys, the StringName "a", the integer 1 and the real 1.0 make six; a lookup that
  // treated 1 and 1.0 as equal would give five.
  EXPECT_EQ(d.size(), 6u);
}

TEST(Dictionary, IsSharedByReferenceAndComparedByContent) {
  e::Dictionary a;
  e::Dictionary alias = a;
  alias.set("k", true);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_TRUE(a.same_as(alias));

  e::Dictionary same;
  same.set("k", true);
  EXPECT_EQ(a, same);
  EXPECT_FALSE(a.same_as(same));
  e::Dictionary reordered;
  reordered.set("x", 1);
  reordered.set("k", true);
  e::Dictionary ordered;
  ordered.set("k", true);
  ordered.set("x", 1);
  // Same pairs, different insertion order: order is part of equality.
  EXPECT_NE(reordered, ordered);
}

TEST(Array, TypedArraysHoldOnlyTheirType) {
  e::Array untyped;
  untyped.push_back(1);
  untyped.push_back("a");
  EXPECT_EQ(untyped.element_type(), e::VariantType::nil);
  e::Array colours = e::Array::typed(e::VariantType::color);
  colours.push_back(e::Color{});
  // The refused push must leave the array as it was, so the size is still 1 afterwards.
  EXPECT_THROW(colours.push_back(1.0), std::invalid_argument);
  EXPECT_EQ(colours.size(), 1u);
  EXPECT_NE(colours, e::Array());
  // Two elements were pushed, so index 2 is the first one past the end.
  EXPECT_THROW(untyped[2], std::out_of_range);
}

TEST(Variant, TypesAreDistinctAndTextIsExact) {
  EXPECT_NE(e::Variant(4), e::Variant(4.0));
  EXPECT_NE(e::Variant("a"), e::Variant(e::StringName("a")));
  EXPECT_EQ(e::Variant().type(), e::VariantType::nil);
  EXPECT_EQ(e::Variant(int64_t{4}).type(), e::VariantType::integer);
  EXPECT_EQ(e::Variant(0.5).type(), e::VariantType::real);
  EXPECT_EQ(e::Variant(e::Color{}).type(), e::VariantType::color);
  // UTF-8 text is held byte for byte.
  const char* text = "Sezon 0 — İlk Kıvılcım";
  EXPECT_EQ(e::Variant(text).as<e::String>().utf8(), text);

  e::Dictionary d;
  d.set("n", 4.0);
  d.set("m", e::Variant(double(0.1f)));
  e::Array a;
  a.push_back(int64_t{3});
  a.push_back(e::Variant());
  d.set("a", a);
  // Whole reals keep their ".0", and 0.1f widened to double prints the digits of the float's
  // actual value rather than 0.1.
  EXPECT_EQ(e::to_text(d), R"({ "n": 4.0, "m": 0.10000000149011612, "a": [3, null] })");
}

}  // namespace
}  // namespace ves::testing
