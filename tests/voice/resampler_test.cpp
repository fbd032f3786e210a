#include "voice/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {
using ves::voice::Resampler;

std::vector<float> tone(std::size_t n, double rate, double hz, std::size_t offset = 0) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i + offset) / rate));
  }
  return s;
}

TEST(Resampler, FreshStreamStartsWithItsFirstSampleAndInterpolatesLinearly) {
  // A ramp stays a ramp under linear interpolation: output j sits at input position j * step.
  std::vector<float> ramp(441);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 0.001f;
  Resampler r;
  std::vector<float> out;
  r.resample(ramp, 44100, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], ramp[0]);
  const double step = 44100.0 / 48000.0;
  for (std::size_t j = 0; j < out.size(); ++j) {
    EXPECT_NEAR(out[j], static_cast<double>(j) * step * 0.001, 1e-5) << j;
  }
  // Output stops before the last input sample: it is the right neighbour of what comes next.
  EXPECT_LT(static_cast<double>(out.size() - 1) * step, 440.0);
  EXPECT_GE(static_cast<double>(out.size()) * step, 440.0);
  EXPECT_EQ(r.last_sample(), ramp.back());
  EXPECT_EQ(r.source_rate(), 44100u);
}

TEST(Resampler, BlocksJoinWithoutAJumpAtTheSeam) {
  // The same stream cut into blocks of different sizes gives the same output as one block.
  const auto whole = tone(4410, 44100, 440);
  Resampler one;
  std::vector<float> want;
  one.resample(whole, 44100, want);

  const std::size_t cuts[] = {1, 2, 441, 1000, 3, 882};
  Resampler pieces;
  std::vector<float> got;
  std::size_t at = 0;
  for (std::size_t i = 0; at < whole.size(); ++i) {
    const std::size_t n = std::min(cuts[i % std::size(cuts)], whole.size() - at);
    pieces.resample(std::span(whole).subspan(at, n), 44100, got);
    at += n;
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t j = 0; j < want.size(); ++j) ASSERT_NEAR(got[j], want[j], 1e-6f) << j;
}

TEST(Resampler, At48kHzPassesSamplesThroughUnchanged) {
  const auto a = tone(700, 48000, 300);
  Resampler r;
  std::vector<float> out;
  r.resample(a, 48000, out);
  EXPECT_EQ(out, a);
  // After a stream at another rate, 48 kHz still passes through untouched.
  Resampler s;
  std::vector<float> other;
  s.resample(tone(500, 44100, 300), 44100, other);
  std::vector<float> passed;
  s.resample(a, 48000, passed);
  EXPECT_EQ(passed, a);
}

TEST(Resampler, EmptyBlockOrZeroRateChangesNothing) {
  Resampler r;
  std::vector<float> out;
  r.resample(tone(441, 44100, 300), 44100, out);
  const auto size = out.size();
  const double pos = r.position();
  r.resample({}, 44100, out);
  r.resample(tone(441, 44100, 300), 0, out);
  EXPECT_EQ(out.size(), size);
  EXPECT_EQ(r.position(), pos);
  EXPECT_EQ(r.source_rate(), 44100u);
}

TEST(Resampler, RateChangeStartsAFreshStream) {
  Resampler r;
  std::vector<float> out;
  r.resample(tone(441, 44100, 300), 44100, out);
  out.clear();
  const std::vector<float> b = {0.25f, 0.5f, 0.75f, 1.0f};
  r.resample(b, 16000, out);
  // The new stream begins at its own first sample, not at the old stream's last one.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(r.step(), 16000.0 / 48000.0);
  // Nothing of the old stream carries over, its read position included: the output is what a
  // new resampler makes of the same block.
  const auto longer = tone(320, 16000, 300);
  Resampler reused;
  std::vector<float> ignored;
  reused.resample(tone(443, 44100, 300), 44100, ignored);
  ASSERT_NE(reused.position(), 0.0);
  std::vector<float> got;
  reused.resample(longer, 16000, got);
  Resampler fresh;
  std::vector<float> want;
  fresh.resample(longer, 16000, want);
  EXPECT_EQ(got, want);
}

TEST(Resampler, OneSecondAtCommonRatesGivesOneSecondAt48kHz) {
  const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 384000};
  for (const auto rate : rates) {
    Resampler r;
    std::vector<float> out;
    const std::size_t block = rate / 50;  // 20 ms callbacks
    for (std::size_t b = 0; b < 50; ++b) {
      r.resample(tone(block, rate, 440, b * block), rate, out);
    }
    // The output covers the input's span: only the stretch after the last input sample, which
    // waits for its right neighbour, is still missing.
    const double seconds = static_cast<double>(50 * block) / rate;
    const double want = seconds * 48000.0;
    const double short_by = std::ceil(48000.0 / rate);
    EXPECT_LE(static_cast<double>(out.size()), want + 1) << rate;
    EXPECT_GE(static_cast<double>(out.size()), want - short_by - 1) << rate;
    // Still the same tone: spot-check against the analytic signal.
    for (std::size_t j = 0; j < out.size(); j += 997) {
      const double t = static_cast<double>(j) / 48000.0;
      const double want = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t);
      // Linear interpolation error bound for a 440 Hz tone at the coarsest rate.
      EXPECT_NEAR(out[j], want, 0.02) << rate << " at " << j;
    }
  }
}

}  // namespace
