/*
 * Pins the results of the float clamping, rounding and narrowing helpers at the inputs where plain
 * C++ gives undefined or surprising answers: NaN, infinities, inverted bounds, halves and the
 * edges of integer ranges. Clamping is checked from a table of cases, while the rounding and
 * conversion checks pass their inputs through a volatile read first. The tests share no mutable
 * state, so their order does not matter.
 */
#include "base/float_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {
using ves::base::clamp_defined;
using ves::base::round_half_away;
using ves::base::round_saturating;
using ves::base::saturating_cast;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The value as the program sees it at run time. Given a constant, the optimiser folds a cast at
// compile time, and its answer at the edge of the range need not be the code's.
template <typename T>
T at_run_time(T v) {
  // A volatile read must really be performed, so the compiler cannot assume that the value is
  // still the constant passed in.
  volatile T held = v;
  return held;
}

TEST(ClampDefined, EveryInputHasAStatedResult) {
  struct Case { float v, lo, hi, want; };
  // The expected values match raising v to lo first and then lowering it to hi, with a NaN operand
  // skipped: 0.5 in 2..1 goes up to 2, then down to 1. Only when all three are NaN is the result
  // 0.
  const Case cases[] = {
      {0.5f, 0.2f, 1.0f, 0.5f},   {0.1f, 0.2f, 1.0f, 0.2f},  {3.0f, 0.2f, 1.0f, 1.0f},
      {0.5f, 2.0f, 1.0f, 1.0f},   // inverted bounds: upper wins
      {0.5f, kNaN, 1.0f, 0.5f},   {3.0f, kNaN, 1.0f, 1.0f},  {-9.f, 0.2f, kNaN, 0.2f},
      {kNaN, 0.2f, 1.0f, 0.2f},   {kNaN, kNaN, 1.0f, 1.0f},  {kNaN, kNaN, kNaN, 0.0f},
      {kInf, 0.2f, 1.0f, 1.0f},   {-kInf, 0.2f, 1.0f, 0.2f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_defined(c.v, c.lo, c.hi), c.want) << c.v << " in " << c.lo << ".." << c.hi;
  }
}

TEST(Rounding, HalfAwayFromZeroAndSaturation) {
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(2.5f)), 3);
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(-2.5f)), -3);
  // Adding 0.5 and taking the floor would fail here: the float sum 0.49999997 + 0.5 rounds to 1.0.
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(0.49999997f)), 0);
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(-0.49999997f)), 0);
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(0.49999999999999994)), 0);
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(-1.5f)), -2);
  // Odd integers beyond 2^23 are their own rounding, not the next even float.
  EXPECT_EQ(round_saturating<int32_t>(at_run_time(8388609.0f)), 8388609);
  EXPECT_EQ(round_saturating<int64_t>(at_run_time(4503599627370497.0)), 4503599627370497);
  EXPECT_TRUE(std::isnan(round_half_away(at_run_time(kNaN))));
  EXPECT_EQ(round_half_away(at_run_time(-kInf)), -kInf);
  // Negative zero compares equal to zero, so only the sign bit shows that the sign survived.
  EXPECT_TRUE(std::signbit(round_half_away(at_run_time(-0.25f))));
  EXPECT_EQ(round_saturating<int16_t>(at_run_time(40000.0f)), 32767);
  EXPECT_EQ(round_saturating<int16_t>(at_run_time(-40000.0f)), -32768);
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(kNaN)), 0);
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(3.0e9f)), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(-kInf)), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_cast<uint16_t>(at_run_time(-1.5f)), 0);
  // The plain cast truncates toward zero; rounding would give -2.
  EXPECT_EQ(saturating_cast<int8_t>(at_run_time(-1.9f)), -1);
  EXPECT_EQ(saturating_cast<int64_t>(at_run_time(9.3e18)), std::numeric_limits<int64_t>::max());
}

TEST(Rounding, SaturationStartsExactlyAtTheFirstValueOutOfRange) {
  constexpr auto i32_max = std::numeric_limits<int32_t>::max();
  constexpr auto i32_min = std::numeric_limits<int32_t>::min();
  // 2^31 itself does not fit and must not wrap to INT32_MIN; the float below it converts.
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(2147483648.0f)), i32_max);
  // Floats just below 2^31 are 128 apart, so 2^31 - 128 is the largest that fits.
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(2147483520.0f)), 2147483520);
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(2147483648.0)), i32_max);
  // A double holds INT32_MAX exactly, whereas a float would round it up to 2^31.
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(2147483647.0)), i32_max);
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(2147483646.0)), 2147483646);
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(-2147483648.0f)), i32_min);
  EXPECT_EQ(saturating_cast<int32_t>(at_run_time(-2147483520.0f)), -2147483520);
  EXPECT_EQ(saturating_cast<int64_t>(at_run_time(9223372036854775808.0)),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_cast<uint8_t>(at_run_time(256.0f)), 255);
  EXPECT_EQ(saturating_cast<uint8_t>(at_run_time(255.0f)), 255);
  EXPECT_EQ(saturating_cast<uint16_t>(at_run_time(65536.0f)), 65535);
  EXPECT_EQ(saturating_cast<int8_t>(at_run_time(128.0f)), 127);
  EXPECT_EQ(saturating_cast<int8_t>(at_run_time(-128.0f)), -128);
}
}  // namespace
