/*
 * Fixes the exact text that the low-level JSON writers produce, for floats of both widths,
 * strings, integers and booleans. The writers append to a string passed in by the caller, so the
 * table tests start each case with a fresh one. Float cases go through a shared template that
 * takes the writer as a function pointer. The text for messages is tested separately, because it
 * returns its string and follows other rules for large and non-finite values.
 */
#include "content/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ves::content {
namespace {

template <class F>
struct FloatCase {
  F value;
  const char* text;
};
using F32Case = FloatCase<float>;
using F64Case = FloatCase<double>;

// F is deduced from both the table and the writer, so pairing a 32-bit table with the 64-bit
// writer does not compile instead of silently widening the values.
template <class F, std::size_t N>
void expect_texts(const FloatCase<F> (&cases)[N], void (*write)(std::string&, F)) {
  for (const FloatCase<F>& c : cases) {
    std::string out;
    write(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// Digits are the fewest that read back as the same float, padded with zeros: 123456789.0f is
// stored as 123456792 but prints as 123456790.0.
TEST(JsonFloat, ThirtyTwoBitText) {
  const F32Case cases[] = {
        // shipped values
        F32Case{0.00833f, "0.00833"}, F32Case{0.01667f, "0.01667"}, F32Case{0.0367f, "0.0367"},
        F32Case{60.0f, "60.0"}, F32Case{2000.0f, "2000.0"}, F32Case{3.4f, "3.4"}, F32Case{12.5f, "12.5"},
        // edges of the plain range -6..12
        F32Case{0.000001f, "0.000001"}, F32Case{0.0000001f, "1e-7"}, F32Case{2.5e-7f, "2.5e-7"},
        F32Case{1e12f, "1000000000000.0"}, F32Case{1e13f, "1e+13"}, F32Case{1.5e20f, "1.5e+20"},
        // shortest digits at 32 bits, not at 64
        F32Case{123456789.0f, "123456790.0"}, F32Case{0.123456789f, "0.12345679"},
        F32Case{16777217.0f, "16777216.0"},
        // signs, zero, non-finite
        F32Case{-1.5f, "-1.5"}, F32Case{0.0f, "0.0"}, F32Case{-0.0f, "-0.0"},
        F32Case{std::numeric_limits<float>::infinity(), "null"},
        F32Case{-std::numeric_limits<float>::infinity(), "null"},
        F32Case{std::numeric_limits<float>::quiet_NaN(), "null"},
        F32Case{std::numeric_limits<float>::max(), "3.4028235e+38"},
        F32Case{std::numeric_limits<float>::denorm_min(), "1e-45"}};
  expect_texts(cases, &write_json_f32);
}


// The plain range differs from the 32-bit one, so equal numbers can print differently: 1e13 is
// written out here but is 1e+13 as a float, and 0.000001 becomes 1e-6.
TEST(JsonFloat, SixtyFourBitText) {
  const F64Case cases[] = {
        F64Case{48.0, "48.0"}, F64Case{0.5, "0.5"}, F64Case{168.0, "168.0"},
        // edges of the plain range -5..15
        F64Case{0.00001, "0.00001"}, F64Case{0.000001, "1e-6"}, F64Case{0.000025, "0.000025"},
        F64Case{1e15, "1000000000000000.0"}, F64Case{1e16, "1e+16"}, F64Case{1e13, "10000000000000.0"},
        F64Case{123456789.0, "123456789.0"}, F64Case{0.123456789, "0.123456789"},
        F64Case{24.000000001, "24.000000001"}, F64Case{1e39, "1e+39"},
        F64Case{1.2345678901234568e17, "1.2345678901234568e+17"}, F64Case{1.5e20, "1.5e+20"},
        F64Case{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        F64Case{std::numeric_limits<double>::denorm_min(), "5e-324"}, F64Case{1e-100, "1e-100"},
        F64Case{-0.0, "-0.0"}, F64Case{-1.5, "-1.5"},
        F64Case{std::numeric_limits<double>::infinity(), "null"},
        F64Case{std::numeric_limits<double>::quiet_NaN(), "null"}};
  expect_texts(cases, &write_json_f64);
}

// Message text has no exponent at any size and names non-finite values, where the JSON writers
// give null.
TEST(FloatMessageText, IsPlainAtAnyMagnitude) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {4.0, "4.0"},
      {0.5, "0.5"},
      {60.0, "60.0"},
      {1e23, "100000000000000000000000.0"},  // shortest digits padded, not the exact expansion
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {-2.5, "-2.5"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_message_text(c.value), c.text) << c.text;
}

TEST(JsonString, EscapesOnlyQuoteBackslashAndControlBytes) {
  const struct {
    // A std::string with an explicit length can carry the zero byte, at which a plain literal
    // would be cut off.
    std::string in;
    const char* out;
  } cases[] = {
      {"kisik", "\"kisik\""},
      {"a\"b\\c\td\x01", "\"a\\\"b\\\\c\\td\\u0001\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\0\x1f\x0b", 3), "\"\\u0000\\u001f\\u000b\""},
      {"é/\x7f kısık", "\"é/\x7f kısık\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Nothing is put between values: the spaces come from the test, and the two booleans run together.
TEST(JsonIntegers, AreDecimal) {
  std::string out;
  write_json_integer(out, -2147483648LL);
  out += ' ';
  write_json_unsigned(out, 255);
  out += ' ';
  write_json_integer(out, 0);
  out += ' ';
  write_json_bool(out, true);
  write_json_bool(out, false);
  EXPECT_EQ(out, "-2147483648 255 0 truefalse");
}

}  // namespace
}  // namespace ves::content
