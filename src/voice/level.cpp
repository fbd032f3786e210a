#include "voice/level.hpp"

#include <cmath>

namespace ves::voice {

float frame_level(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  // A NaN or infinite sample is silence: one would otherwise turn the whole level into NaN.
  for (const float s : samples)
    if (std::isfinite(s)) sum += s * s;
  const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
  if (rms <= kRmsFloor) return 0.0f;
  float level = (20.0f * std::log10(rms) + 60.0f) / 60.0f;
  if (level < 0.0f) level = 0.0f;
  if (level > 1.0f) level = 1.0f;
  return level;
}

float smooth_level(float old_level, float new_level) noexcept {
  constexpr float rise_weight = 1.0f - kLevelDecay;
  if (old_level > new_level) return kLevelDecay * old_level + rise_weight * new_level;
  return new_level;
}

}  // namespace ves::voice
