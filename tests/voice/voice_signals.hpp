#pragma once
// Test signals for the voice tests: a speech-like tone that Opus never treats as silence.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace ves::testing {

// `n` samples at 48 kHz starting at sample `offset` of an endless two-partial tone.
inline std::vector<float> voice_tone(std::size_t n, std::size_t offset = 0, float amplitude = 0.3f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(offset + i) / 48000.0;
    s[i] = amplitude * static_cast<float>(0.7 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                          0.3 * std::sin(2 * std::numbers::pi * 660.0 * t));
  }
  return s;
}

inline std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

}  // namespace ves::testing
