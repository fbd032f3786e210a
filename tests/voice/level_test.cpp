#include "voice/level.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
using ves::voice::frame_level;
using ves::voice::smooth_level;

TEST(FrameLevel, MapsRmsOntoSixtyDecibels) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    float want;
    float tolerance;
  };
  const Case cases[] = {
      {"empty block", {}, 0.0f, 0.0f},
      {"digital silence", std::vector<float>(960, 0.0f), 0.0f, 0.0f},
      {"full scale, alternating sign", {1, -1, 1, -1, -1, 1}, 1.0f, 0.0f},
      {"below the rms floor", std::vector<float>(960, 0.0000005f), 0.0f, 0.0f},
      {"just above the floor still reads 0 (-120 dB)", std::vector<float>(960, 0.0000011f), 0.0f, 0.0f},
      {"-20 dBFS", std::vector<float>(960, 0.1f), 2.0f / 3.0f, 1e-6f},
      {"-6 dBFS", std::vector<float>(960, 0.5f), 0.89965f, 1e-4f},
      {"-60 dBFS is the bottom of the scale", std::vector<float>(960, 0.001f), 0.0f, 1e-6f},
      {"clipped input above full scale", std::vector<float>(4, 3.0f), 1.0f, 0.0f},
      // Non-finite samples are silence, so they never make the level NaN.
      {"NaN block", std::vector<float>(960, std::numeric_limits<float>::quiet_NaN()), 0.0f, 0.0f},
      {"infinite samples", {INFINITY, -INFINITY, 0.0f, 0.0f}, 0.0f, 0.0f},
      {"full scale with a NaN in half the samples", {1, NAN, -1, NAN}, 0.94982f, 1e-4f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(frame_level(c.samples), c.want, c.tolerance) << c.what;
  }
}

TEST(FrameLevel, SumsInSampleOrderInSinglePrecision) {
  // A large sample followed by many small ones: the small squares vanish in a float sum taken in
  // order, but not in a double or pairwise sum. The result must be the in-order float one.
  std::vector<float> s(1000, 0.0001f);
  s[0] = 1.0f;
  float sum = 0.0f;
  for (float v : s) sum += v * v;
  const float rms = std::sqrt(sum / 1000.0f);
  const float want = (20.0f * std::log10(rms) + 60.0f) / 60.0f;
  EXPECT_EQ(frame_level(s), want);
}

TEST(SmoothLevel, RisesAtOnceAndFallsByFourFifths) {
  struct Case { float old_level, new_level, want; };
  const float w = 1.0f - 0.8f;
  const Case cases[] = {
      {0.0f, 0.7f, 0.7f},                        // rise: the new value at once
      {0.5f, 0.5f, 0.5f},                        // equal counts as a rise
      {1.0f, 0.0f, 0.8f},                        // fall
      {0.9f, 0.4f, 0.8f * 0.9f + w * 0.4f},      // fall towards the new value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smooth_level(c.old_level, c.new_level), c.want) << c.old_level << " -> " << c.new_level;
  }
  EXPECT_EQ(w, 0.19999999f);
}

}  // namespace
