#include "world/tangent.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

// The algorithm: reduce the argument to r in about [-pi/4, pi/4] with quadrant parity, evaluate
// an odd polynomial for tan(r) in double precision, and take -1/tan(r) for odd quadrants; the
// double result is rounded to float exactly once. Every constant below is the double nearest the
// stated value, and every operation is a separate IEEE double operation (the build forbids
// contraction into fused multiply-add), so optimised and unoptimised builds agree.

namespace ves::world {
namespace {

// Minimax coefficients of tan(r) ~ r + r^3 (T0 + r^2 T1 + ...) on [-pi/4, pi/4], good to about
// 2^-34 relative; the float result needs no more.
constexpr double kT0 = 0x15554d3418c99f.0p-54;  // 0.333331395030791399758
constexpr double kT1 = 0x1112fd38999f72.0p-55;  // 0.133392002712976742718
constexpr double kT2 = 0x1b54c91d865afe.0p-57;  // 0.0533812378445670393523
constexpr double kT3 = 0x191df3908c33ce.0p-58;  // 0.0245283181166547278873
constexpr double kT4 = 0x185dadfcecf44e.0p-61;  // 0.00297435743359967304927
constexpr double kT5 = 0x1362b9bf971bcd.0p-59;  // 0.00946564784943673166728

constexpr double kPiOver2 = 1.57079632679489661923;  // the double nearest pi/2
constexpr double k1PiOver2 = 1 * kPiOver2;
constexpr double k2PiOver2 = 2 * kPiOver2;
constexpr double k3PiOver2 = 3 * kPiOver2;
constexpr double k4PiOver2 = 4 * kPiOver2;

// Medium-size reduction: pi/2 split into a 33-bit head and a tail, so n * head stays accurate
// for every |x| below 2^28 * pi/2.
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kPiOver2Head = 1.57079631090164184570e+00;
constexpr double kPiOver2Tail = 1.58932547735281966916e-08;
// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer, ties
// to even, in the current (nearest) rounding mode.
constexpr double kRoundToInt = 0x1.8p52;

// Float bit patterns of the branch points (|x| compared as bits).
constexpr std::uint32_t kTinyBelow = 0x39800000;    // 2^-12: tan(x) rounds to x
constexpr std::uint32_t kQuarterPi = 0x3f490fda;    // just below pi/4
constexpr std::uint32_t kThreeQuarterPi = 0x4016cbe3;
constexpr std::uint32_t kFiveQuarterPi = 0x407b53d1;
constexpr std::uint32_t kSevenQuarterPi = 0x40afeddf;
constexpr std::uint32_t kNineQuarterPi = 0x40e231d5;
constexpr std::uint32_t kMediumBelow = 0x4dc90fdb;  // 2^28 * pi/2
constexpr std::uint32_t kInfinityBits = 0x7f800000;

// tan on the reduced argument; odd quadrants give the negative cotangent.
float kernel(double x, bool odd) noexcept {
  const double z = x * x;
  double r = kT4 + z * kT5;
  const double t = kT2 + z * kT3;
  const double w = z * z;
  const double s = z * x;
  const double u = kT0 + z * kT1;
  r = (x + s * u) + (s * w) * (t + w * r);
  return static_cast<float>(odd ? -1.0 / r : r);
}

// Large arguments are reduced the way the reference library does it, digit for digit: its
// remainder is only accurate to a little more than float precision, and a correctly rounded
// remainder gives a different float for some inputs (7.0835e20 is one), so matching the servers
// means reproducing its rounding, not improving on it.

// 2/pi in base 2^24, most significant digit first (digit j has weight 2^(-24 (j + 1))).
constexpr std::int32_t kTwoOverPiDigits[] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041,
    0xFE5163, 0xABDEBB, 0xC561B7, 0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C,
    0xFE1DEB, 0x1CB129, 0xA73EE8, 0x8235F5, 0x2EBB44, 0x84E99C, 0x7026B4, 0x5F7E41,
};
// pi/2 cut into 24-bit pieces: piece k holds the bits of weight 2^(-24 k) to 2^(-24 k - 23).
constexpr double kPiOver2Pieces[] = {
    0x1.921fb4p+0, 0x1.4442dp-24, 0x1.846988p-48, 0x1.8cc516p-72,
};
// Digits of 2/pi used before any extension: enough for float precision.
constexpr int kBaseTerms = 3;
constexpr int kMaxDigits = 20;
constexpr double kDigitBase = 0x1p24;
constexpr double kDigitUnit = 0x1p-24;
constexpr std::int32_t kDigitMask = 0xffffff;

// Remainder of |x| modulo pi/2 for |x| >= 2^28 * pi/2, with the parity of the quotient. |x| is
// significand * 2^e0 with a 24-bit integer significand. The products of the significand with
// the 2/pi digits are carried into 24-bit digits; the integer part (mod 8) gives the quotient,
// the digits below it the fraction, complemented when it is at least one half; when the leading
// fraction digits cancel, more 2/pi digits are brought in. The fraction digits are then
// multiplied by the pi/2 pieces and summed, smallest order first.
double reduce_large(std::uint32_t abs_bits, bool& odd) noexcept {
  const int e0 = static_cast<int>(abs_bits >> 23) - 150;
  const double significand = static_cast<double>((abs_bits & 0x7fffff) | 0x800000);
  const int first = (e0 - 3) / 24;
  int q0 = e0 - 24 * (first + 1);  // weight exponent of the leading product

  double q[kMaxDigits] = {};
  std::int32_t digit[kMaxDigits] = {};
  int top = kBaseTerms;
  for (int i = 0; i <= top; ++i) q[i] = significand * kTwoOverPiDigits[first + i];

  std::int32_t n = 0;
  int half = 0;  // 0: fraction below one half; 1 or 2: at least one half
  double z = 0.0;
  for (;;) {
    // Carry from the least significant product upwards; digit[0] is the lowest digit and z
    // ends as the leading product with every carry added.
    z = q[top];
    for (int j = top, i = 0; j > 0; --j, ++i) {
      const double carry = static_cast<double>(static_cast<std::int32_t>(kDigitUnit * z));
      digit[i] = static_cast<std::int32_t>(z - kDigitBase * carry);
      z = q[j - 1] + carry;
    }
    z = std::ldexp(z, q0);
    z -= 8.0 * std::floor(z * 0.125);
    n = static_cast<std::int32_t>(z);
    z -= static_cast<double>(n);
    half = 0;
    if (q0 > 0) {
      // The leading product is an integer; the top q0 bits of the next digit still are.
      const std::int32_t high = digit[top - 1] >> (24 - q0);
      n += high;
      digit[top - 1] -= high << (24 - q0);
      half = digit[top - 1] >> (23 - q0);
    } else if (q0 == 0) {
      half = digit[top - 1] >> 23;
    } else if (z >= 0.5) {
      half = 2;
    }
    if (half > 0) {
      // Round the quotient up and take the fraction as 1 - fraction.
      ++n;
      bool borrow = false;
      for (int i = 0; i < top; ++i) {
        const std::int32_t d = digit[i];
        if (!borrow) {
          if (d != 0) {
            borrow = true;
            digit[i] = 0x1000000 - d;
          }
        } else {
          digit[i] = kDigitMask - d;
        }
      }
      if (q0 == 1) digit[top - 1] &= 0x7fffff;
      if (q0 == 2) digit[top - 1] &= 0x3fffff;
      if (half == 2) {
        z = 1.0 - z;
        if (borrow) z -= std::ldexp(1.0, q0);
      }
    }
    if (z != 0.0) break;
    std::int32_t seen = 0;
    for (int i = top - 1; i >= kBaseTerms; --i) seen |= digit[i];
    if (seen != 0) break;
    // The leading fraction digits cancelled: bring in as many more digits of 2/pi as there
    // are zero digits at the top of the first kBaseTerms.
    int extra = 1;
    while (extra < kBaseTerms && digit[kBaseTerms - extra] == 0) ++extra;
    if (top + extra >= kMaxDigits) break;  // no float gets here: the cancellation is bounded
    for (int i = top + 1; i <= top + extra; ++i) {
      q[i] = significand * kTwoOverPiDigits[first + i];
    }
    top += extra;
  }

  // Drop the leading zero digits, or turn the leading fraction part back into a digit.
  if (z == 0.0) {
    --top;
    q0 -= 24;
    while (top > 0 && digit[top] == 0) {
      --top;
      q0 -= 24;
    }
  } else {
    z = std::ldexp(z, -q0);
    if (z >= kDigitBase) {
      const double carry = static_cast<double>(static_cast<std::int32_t>(kDigitUnit * z));
      digit[top] = static_cast<std::int32_t>(z - kDigitBase * carry);
      ++top;
      q0 += 24;
      digit[top] = static_cast<std::int32_t>(carry);
    } else {
      digit[top] = static_cast<std::int32_t>(z);
    }
  }

  // The fraction digits as doubles, digit[top] with weight 2^q0.
  double weight = std::ldexp(1.0, q0);
  for (int i = top; i >= 0; --i) {
    q[i] = weight * static_cast<double>(digit[i]);
    weight *= kDigitUnit;
  }
  // Terms of equal order of pi/2 pieces times fraction digits, then their sum from the
  // smallest order up.
  double order_sum[kMaxDigits] = {};
  for (int i = top; i >= 0; --i) {
    double s = 0.0;
    for (int k = 0; k <= kBaseTerms && k <= top - i; ++k) s += kPiOver2Pieces[k] * q[i + k];
    order_sum[top - i] = s;
  }
  double y = 0.0;
  for (int i = top; i >= 0; --i) y += order_sum[i];
  odd = (n & 1) != 0;
  return half == 0 ? y : -y;
}

}  // namespace

float tan_f32(float x) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t abs_bits = bits & 0x7fffffff;
  const bool negative = (bits >> 31) != 0;
  const double xd = static_cast<double>(x);

  if (abs_bits <= kQuarterPi) {
    if (abs_bits < kTinyBelow) return x;
    return kernel(xd, false);
  }
  if (abs_bits <= kFiveQuarterPi) {
    if (abs_bits <= kThreeQuarterPi)
      return kernel(negative ? xd + k1PiOver2 : xd - k1PiOver2, true);
    return kernel(negative ? xd + k2PiOver2 : xd - k2PiOver2, false);
  }
  if (abs_bits <= kNineQuarterPi) {
    if (abs_bits <= kSevenQuarterPi)
      return kernel(negative ? xd + k3PiOver2 : xd - k3PiOver2, true);
    return kernel(negative ? xd + k4PiOver2 : xd - k4PiOver2, false);
  }
  if (abs_bits >= kInfinityBits) return x - x;

  if (abs_bits < kMediumBelow) {
    const double fn = (xd * kTwoOverPi + kRoundToInt) - kRoundToInt;
    const auto n = static_cast<std::int32_t>(fn);
    const double y = (xd - fn * kPiOver2Head) - fn * kPiOver2Tail;
    return kernel(y, (n & 1) != 0);
  }
  bool odd = false;
  const double y = reduce_large(abs_bits, odd);
  return kernel(negative ? -y : y, odd);
}

}  // namespace ves::world
