/*
 * Walks a fractional read position through the block, blending the two samples around it for each
 * output. Position and last sample carry over, so one instance must see one stream's blocks in
 * order.
 */
#include "voice/resampler.hpp"

#include <cmath>
#include <cstddef>

namespace ves::voice {

void Resampler::resample(std::span<const float> block, std::uint32_t rate,
                         std::vector<float>& out) {
  if (block.empty() || rate == 0) return;
  if (rate != source_rate_) {
    source_rate_ = rate;
    step_ = static_cast<double>(rate) / static_cast<double>(kSampleRate);
    position_ = 0.0;
    last_sample_ = block.front();
  }
  if (rate == kSampleRate) {
    out.insert(out.end(), block.begin(), block.end());
    return;
  }
  const std::size_t n = block.size();
  const double end = static_cast<double>(n) - 1.0;
  out.reserve(out.size() + static_cast<std::size_t>(std::floor(static_cast<double>(n) / step_)) + 2);
  double pos = position_;
  while (pos < end) {
    const double whole = std::floor(pos);
    const auto i = static_cast<std::ptrdiff_t>(whole);
    const float left = i < 0 ? last_sample_ : block[static_cast<std::size_t>(i)];
    const float right = block[static_cast<std::size_t>(i + 1)];
    const auto f = static_cast<float>(pos - whole);
    out.push_back(left + (right - left) * f);
    pos += step_;
  }
  // The loop stops at n - 1 or later, so this is at least -1. At 24 kHz a 480-sample block stops
  // at 479 and leaves -1, whose left neighbour is last_sample_.
  position_ = pos - static_cast<double>(n);
  last_sample_ = block.back();
}

}  // namespace ves::voice
