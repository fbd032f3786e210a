#pragma once
// Brings microphone blocks of any rate to the engine's 48 kHz by linear interpolation, carrying
// the read position and the last sample across blocks so consecutive blocks join without a step.

#include <cstdint>
#include <span>
#include <vector>

namespace ves::voice {

inline constexpr std::uint32_t kSampleRate = 48000;

class Resampler final {
 public:
  // Appends `block`, taken at `rate` Hz, resampled to 48 kHz, to `out`. An empty block or a rate
  // of 0 does nothing. A change of rate starts a fresh stream.
  void resample(std::span<const float> block, std::uint32_t rate, std::vector<float>& out);

  double step() const noexcept { return step_; }
  double position() const noexcept { return position_; }
  std::uint32_t source_rate() const noexcept { return source_rate_; }
  float last_sample() const noexcept { return last_sample_; }

 private:
  double step_ = 0.0;        // input samples per output sample
  double position_ = 0.0;    // read position relative to the start of the next block
  std::uint32_t source_rate_ = 0;
  float last_sample_ = 0.0f;  // last input of the previous block, the left neighbour at -1
};

}  // namespace ves::voice
