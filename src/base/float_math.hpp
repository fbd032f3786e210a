#pragma once
// Float helpers whose result is defined for every input, NaN and inverted bounds included.
// The world rules run on these so that the client reproduces the servers' bits and no balance
// value can make a step undefined.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace ves::base {

// Clamps v into [lo, hi] with a rule stated for every input:
//  - a NaN bound means "no bound on that side";
//  - when the bounds are inverted (lo > hi) the upper bound wins;
//  - a NaN value becomes the lower bound, or the upper one if only that is set, or 0.
template <std::floating_point F>
constexpr F clamp_defined(F v, F lo, F hi) noexcept {
  const bool has_lo = !std::isnan(lo);
  const bool has_hi = !std::isnan(hi);
  if (std::isnan(v)) {
    if (has_lo) v = lo;
    else if (has_hi) v = hi;
    else return F(0);
  }
  if (has_lo && v < lo) v = lo;
  if (has_hi && v > hi) v = hi;
  return v;
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3); NaN and infinities pass through.
// Not the C library's round: MinGW-w64's adds a half and takes the floor, which rounds the float
// just below a half up to 1 and odd integers beyond 2^23 to the next even one. The exact
// remainder after truncation gives the same answer on every platform.
template <std::floating_point F>
inline F round_half_away(F v) noexcept {
  static_assert(std::numeric_limits<F>::digits <= 53, "the truncation goes through 64 bits");
  // From 2^(digits-1) on every value is an integer already.
  constexpr F whole = F(1) / std::numeric_limits<F>::epsilon();
  if (!(std::fabs(v) < whole)) return v;
  const auto truncated = static_cast<std::int64_t>(v);
  const F rest = v - static_cast<F>(truncated);  // exact
  std::int64_t rounded = truncated;
  if (rest >= F(0.5)) ++rounded;
  else if (rest <= F(-0.5)) --rounded;
  return std::copysign(static_cast<F>(rounded), v);
}

// Converts a float to an integer type the way a saturating cast does: truncation toward zero,
// values beyond the range become the nearest end, NaN becomes 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) noexcept {
  if (std::isnan(v)) return I(0);
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max() may not be representable; compare against 2^digits, which is exact.
  constexpr F hi_exclusive = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_exclusive) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Rounds half away from zero, then saturates into I.
template <std::integral I, std::floating_point F>
inline I round_saturating(F v) noexcept {
  return saturating_cast<I>(round_half_away(v));
}

}  // namespace ves::base
