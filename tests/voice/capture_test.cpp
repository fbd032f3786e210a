#include "voice/level.hpp"
#include "voice/voice_encoder.hpp"
#include "voice/voice_engine.hpp"
#include "voice_signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {
using namespace ves::voice;
using ves::testing::constant;
using ves::testing::voice_tone;

// DTX off, so every encoded frame yields a packet and packet counts show what the gate sent.
constexpr VoiceConfig kNoDtx{24000, 9, true, false};

// Pushes frames described by a string, one 20 ms block per character: 'L' loud speech, 'Q'
// silence. Returns the packet count of each push and the transmitting flag after it.
struct Trace {
  std::vector<int> packets;
  std::string transmitting;
  std::vector<std::uint32_t> seqs;
};
Trace feed(VoiceEngine& engine, const std::string& frames) {
  Trace t;
  std::size_t offset = 0;
  for (char c : frames) {
    const auto block = c == 'L' ? voice_tone(kFrameSamples, offset, 0.5f) : constant(kFrameSamples, 0.0f);
    offset += kFrameSamples;
    const auto out = engine.push_capture(block, 48000);
    t.packets.push_back(static_cast<int>(out.size()));
    t.transmitting += engine.transmitting() ? '1' : '0';
    for (const auto& p : out) t.seqs.push_back(p.seq);
  }
  return t;
}

std::vector<std::uint32_t> one_to(std::uint32_t n) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(Capture, VoiceActivityGateWithPreRollAndHangover) {
  struct Case {
    const char* what;
    std::string frames;
    std::vector<int> packets;
    std::string transmitting;
    std::size_t pre_roll_after;
  };
  const std::string q14(14, 'Q');
  std::vector<int> ones14(14, 1);
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"a single loud frame is only held", "L", {0}, "0", 1},
      {"the second loud frame opens with the held one first", "LL", {0, 2}, "01", 0},
      {"pre-roll keeps the newest three", "QQQLL", {0, 0, 0, 0, 4}, "00001", 0},
      {"quiet after one loud frame stays closed", "LQL", {0, 0, 0}, "000", 3},
      {"fourteen quiet frames follow speech, the fifteenth is held", "LL" + q14 + "Q",
       cat(cat({0, 2}, ones14), {0}), "01" + std::string(14, '1') + "0", 1},
      {"a loud frame in the hangover reopens at once", "LLQQQL", {0, 2, 1, 1, 1, 1}, "011111", 0},
      {"after the hangover, one loud frame is held again", "LL" + q14 + "QQL",
       cat(cat({0, 2}, ones14), {0, 0, 0}), "01" + std::string(14, '1') + "000", 3},
      {"and two reopen with three held frames", "LL" + q14 + "QQLL",
       cat(cat({0, 2}, ones14), {0, 0, 0, 4}), "01" + std::string(14, '1') + "0001", 0},
  };
  for (const auto& c : cases) {
    auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
    engine.set_mode(kModeVoiceActivity);
    const Trace t = feed(engine, c.frames);
    EXPECT_EQ(t.packets, c.packets) << c.what;
    EXPECT_EQ(t.transmitting, c.transmitting) << c.what;
    EXPECT_EQ(engine.pre_roll_frames(), c.pre_roll_after) << c.what;
    // Numbering is contiguous from 1 across held and live frames.
    std::uint32_t sent = 0;
    for (int n : c.packets) sent += static_cast<std::uint32_t>(n);
    EXPECT_EQ(t.seqs, one_to(sent)) << c.what;
  }
}

TEST(Capture, HeldFramesGoOutOldestFirstAheadOfTheOpeningFrame) {
  // Distinct frames: four quiet ones of rising (still sub-threshold) level, then two loud ones.
  std::vector<std::vector<float>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(voice_tone(kFrameSamples, i * kFrameSamples, 0.001f * (i + 1)));
  frames.push_back(voice_tone(kFrameSamples, 4 * kFrameSamples, 0.5f));
  frames.push_back(voice_tone(kFrameSamples, 5 * kFrameSamples, 0.45f));
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  engine.set_mode(kModeVoiceActivity);
  std::vector<EncodedPacket> sent;
  for (const auto& f : frames) {
    for (auto& p : engine.push_capture(f, 48000)) sent.push_back(std::move(p));
  }
  // The spurt is the newest three held frames (the third and fourth quiet ones and the first
  // loud one), then the frame that opened the gate, encoded in that order from a fresh state.
  auto fresh = VoiceEncoder::create(kNoDtx);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    auto want = fresh->encode_frame(frames[2 + i]);
    ASSERT_TRUE(want && want->has_value());
    EXPECT_EQ(sent[i].bytes, **want) << "packet " << i;
    EXPECT_EQ(sent[i].seq, i + 1);
  }
}

TEST(Capture, GateThresholdIsInclusiveAndNanOpensNothing) {
  struct Case { const char* what; float threshold; float amplitude; bool opens; };
  const float at = frame_level(constant(kFrameSamples, 0.25f));
  const Case cases[] = {
      {"level exactly at the threshold is loud", at, 0.25f, true},
      {"just below the threshold is quiet", std::nextafter(at, 1.0f), 0.25f, false},
      {"threshold 0 lets even silence through", 0.0f, 0.0f, true},
      {"threshold 1 wants full scale", 1.0f, 0.99f, false},
      {"threshold 1 reached by full scale", 1.0f, 1.0f, true},
      {"NaN threshold: nothing is loud", std::numeric_limits<float>::quiet_NaN(), 1.0f, false},
  };
  for (const auto& c : cases) {
    auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
    engine.set_mode(kModeVoiceActivity);
    engine.set_vad_threshold(c.threshold);
    std::size_t sent = 0;
    for (int i = 0; i < 3; ++i) sent += engine.push_capture(constant(kFrameSamples, c.amplitude), 48000).size();
    EXPECT_EQ(sent > 0, c.opens) << c.what;
  }
}

TEST(Capture, PushToTalkFollowsTheSwitchAndNumbersAcrossSpurts) {
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  ASSERT_EQ(engine.mode(), kModePushToTalk);
  // Switch off: nothing goes out, nothing is held, and the meter still moves.
  auto t = feed(engine, "LLL");
  EXPECT_EQ(t.packets, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(engine.pre_roll_frames(), 0u);
  EXPECT_GT(engine.mic_level(), 0.5f);
  EXPECT_FALSE(engine.has_encoder());
  // The meter moves once per frame: a silent frame lets it fall by the smoothing rule.
  const float loud = engine.mic_level();
  feed(engine, "Q");
  EXPECT_EQ(engine.mic_level(), smooth_level(loud, 0.0f));

  engine.transmit = true;
  t = feed(engine, "LQL");
  EXPECT_EQ(t.packets, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(t.transmitting, "111");
  EXPECT_EQ(t.seqs, one_to(3));

  engine.transmit = false;
  t = feed(engine, "L");
  EXPECT_EQ(t.transmitting, "0");
  EXPECT_EQ(engine.pre_roll_frames(), 0u);

  engine.transmit = true;
  t = feed(engine, "LL");
  EXPECT_EQ(t.seqs, (std::vector<std::uint32_t>{4, 5})) << "numbering continues across spurts";
}

TEST(Capture, EverySpurtStartsFromAFreshEncoderState) {
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  engine.transmit = true;
  for (std::size_t f = 0; f < 5; ++f) engine.push_capture(voice_tone(kFrameSamples, f * kFrameSamples), 48000);
  engine.transmit = false;
  engine.push_capture(constant(kFrameSamples, 0.0f), 48000);
  engine.transmit = true;
  const auto frame = voice_tone(kFrameSamples, 12345);
  const auto out = engine.push_capture(frame, 48000);
  ASSERT_EQ(out.size(), 1u);

  auto fresh = VoiceEncoder::create(kNoDtx);
  ASSERT_TRUE(fresh);
  auto want = fresh->encode_frame(frame);
  ASSERT_TRUE(want && want->has_value());
  EXPECT_EQ(out[0].bytes, **want);
}

TEST(Capture, ModeChangesClearTheGateAndOffDiscardsCapture) {
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  engine.set_mode(kModeVoiceActivity);
  feed(engine, "LL");
  ASSERT_EQ(engine.hangover(), kHangoverFrames);
  ASSERT_TRUE(engine.transmitting());

  // The same mode again changes nothing: the hangover survives.
  engine.set_mode(kModeVoiceActivity);
  EXPECT_EQ(engine.hangover(), kHangoverFrames);
  EXPECT_EQ(engine.loud_frames(), 2u);
  EXPECT_TRUE(engine.transmitting());

  // A real change clears the gate.
  engine.set_mode(kModePushToTalk);
  EXPECT_EQ(engine.hangover(), 0u);
  EXPECT_EQ(engine.loud_frames(), 0u);
  EXPECT_FALSE(engine.transmitting());

  // Frames held before a change are gone after it.
  engine.set_mode(kModeVoiceActivity);
  feed(engine, "QQ");
  ASSERT_EQ(engine.pre_roll_frames(), 2u);
  engine.set_mode(kModePushToTalk);
  EXPECT_EQ(engine.pre_roll_frames(), 0u);
  engine.set_mode(kModeVoiceActivity);
  auto t = feed(engine, "LL");
  EXPECT_EQ(t.packets, (std::vector<int>{0, 2}));
  EXPECT_EQ(t.seqs, (std::vector<std::uint32_t>{3, 4})) << "the encoder and numbering are kept";

  // Off: capture is dropped, the meter falls by a fifth per call and never rises.
  engine.push_capture(constant(500, 0.5f), 48000);
  ASSERT_EQ(engine.buffered_samples(), 500u);
  const float before = engine.mic_level();
  engine.set_mode(kModeOff);
  EXPECT_FALSE(engine.transmitting());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(engine.push_capture(voice_tone(2 * kFrameSamples, 0, 1.0f), 48000).empty());
    EXPECT_EQ(engine.buffered_samples(), 0u);
  }
  EXPECT_FLOAT_EQ(engine.mic_level(), before * 0.8f * 0.8f * 0.8f);
  EXPECT_EQ(engine.seq(), 4u);

  // Back on: the partial frame from before was discarded.
  engine.set_mode(kModePushToTalk);
  engine.transmit = true;
  EXPECT_TRUE(engine.push_capture(constant(900, 0.5f), 48000).empty());
  EXPECT_EQ(engine.buffered_samples(), 900u);
}

TEST(Capture, OffMeterReachesZero) {
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  engine.set_mode(kModeOff);
  engine.push_capture(constant(960, 1.0f), 48000);
  EXPECT_EQ(engine.mic_level(), 0.0f);
}

TEST(Capture, TransmitSwitchWhileVoiceActivityDoesNothing) {
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  engine.set_mode(kModeVoiceActivity);
  engine.transmit = true;
  auto t = feed(engine, "QQQ");
  EXPECT_EQ(t.packets, (std::vector<int>{0, 0, 0}));
}

TEST(Capture, BacklogKeepsAtMostEightFramesDroppingTheOldest) {
  struct Case { std::size_t before, pushed; int frames; std::size_t left; };
  const Case cases[] = {
      {0, 959, 0, 959},  {959, 1, 1, 0},     {0, 7680, 8, 0},    {0, 7681, 7, 1},
      {0, 8640, 8, 0},   {0, 24000, 8, 0},   {0, 24100, 7, 100}, {959, 7000, 7, 279},
      {0, 1920, 2, 0},
  };
  for (const auto& c : cases) {
    auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
    engine.transmit = true;
    ASSERT_TRUE(engine.push_capture(voice_tone(c.before), 48000).empty());
    const auto out = engine.push_capture(voice_tone(c.pushed, c.before), 48000);
    EXPECT_EQ(static_cast<int>(out.size()), c.frames) << c.before << " + " << c.pushed;
    EXPECT_EQ(engine.buffered_samples(), c.left) << c.before << " + " << c.pushed;
  }

  // What goes is the oldest audio: loud only in the first frame, silent after, leaves the meter
  // at 0; loud only in the last frame moves it.
  for (const bool loud_last : {false, true}) {
    auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
    std::vector<float> block(8640, 0.0f);
    const std::size_t from = loud_last ? 8640 - kFrameSamples : 0;
    for (std::size_t i = from; i < from + kFrameSamples; ++i) block[i] = 0.5f;
    engine.push_capture(block, 48000);
    EXPECT_EQ(engine.mic_level() > 0.0f, loud_last);
  }
}

TEST(Capture, ResamplesCommonRatesToTwentyMillisecondFrames) {
  for (const std::uint32_t rate : {8000u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
    auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
    engine.transmit = true;
    std::size_t packets = 0;
    const std::size_t block = rate / 50;
    for (int b = 0; b < 50; ++b) {
      packets += engine.push_capture(std::vector<float>(block, 0.2f), rate).size();
    }
    const std::size_t samples = packets * kFrameSamples + engine.buffered_samples();
    EXPECT_LE(samples, 48000u) << rate;
    EXPECT_GE(samples, 48000u - 48000u / rate - 1) << rate;
    EXPECT_GE(packets, 49u) << rate;
  }
  // A rate of 0 (not a number upstream) adds nothing.
  auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
  engine.transmit = true;
  engine.push_capture(constant(100, 0.2f), 48000);
  EXPECT_TRUE(engine.push_capture(constant(2000, 0.2f), 0).empty());
  EXPECT_EQ(engine.buffered_samples(), 100u);
}

TEST(Capture, GainSettingAndItsEffect) {
  struct Case { float gain, stored; };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{inf, 1.0f}, {-inf, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                        {-3.0f, 0.0f}, {20.0f, 8.0f}, {2.5f, 2.5f}, {8.0f, 8.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    VoiceEngine engine;
    engine.set_mic_gain(c.gain);
    EXPECT_EQ(engine.mic_gain(), c.stored) << c.gain;
  }
  struct Threshold { float in, stored; };
  for (const auto& c : {Threshold{1.5f, 1.0f}, Threshold{-0.2f, 0.0f}, Threshold{0.6f, 0.6f}}) {
    VoiceEngine engine;
    engine.set_vad_threshold(c.in);
    EXPECT_EQ(engine.vad_threshold(), c.stored) << c.in;
  }
  {
    VoiceEngine engine;
    engine.set_vad_threshold(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(engine.vad_threshold()));
  }

  // Gain 2 turns 0.75 into full scale.
  VoiceEngine engine;
  engine.set_mic_gain(2.0f);
  engine.push_capture(constant(kFrameSamples, 0.75f), 48000);
  EXPECT_EQ(engine.mic_level(), 1.0f);

  // Gain applies to samples as they arrive, never again to samples already waiting.
  VoiceEngine later;
  later.push_capture(constant(500, 0.25f), 48000);
  later.set_mic_gain(3.0f);
  later.push_capture(constant(460, 0.25f), 48000);
  std::vector<float> want(500, 0.25f);
  want.insert(want.end(), 460, 0.75f);
  EXPECT_EQ(later.mic_level(), frame_level(want));
}

// The meter saturates at full scale, so only the encoded samples show whether gain clipped them:
// each packet must be what a fresh encoder makes of the expected samples, and not of the other
// reading (clipped where nothing should clip, or unclipped where it should).
TEST(Capture, GainClipsOnlyWhenItIsNotOne) {
  struct Case {
    const char* what;
    float gain;
    float amplitude;
    bool clipped;
  };
  const Case cases[] = {
      {"gain 1 leaves samples beyond full scale untouched", 1.0f, 1.5f, false},
      {"gain 2 clips 0.75 peaks to full scale", 2.0f, 0.75f, true},
      {"gain 0.5 clips what it scales beyond full scale", 0.5f, 3.0f, true},
  };
  const auto encode = [](const std::vector<float>& frame) {
    auto enc = VoiceEncoder::create(kNoDtx);
    EXPECT_TRUE(enc);
    auto p = enc->encode_frame(frame);
    EXPECT_TRUE(p && p->has_value());
    return p && p->has_value() ? **p : std::vector<std::uint8_t>{};
  };
  for (const auto& c : cases) {
    const auto input = voice_tone(kFrameSamples, 0, c.amplitude);
    std::vector<float> scaled = input;
    std::vector<float> clipped = input;
    for (std::size_t i = 0; i < input.size(); ++i) {
      scaled[i] = c.gain == 1.0f ? input[i] : input[i] * c.gain;
      clipped[i] = std::clamp(scaled[i], -1.0f, 1.0f);
    }
    ASSERT_NE(scaled, clipped) << c.what << ": the case must reach beyond full scale";

    auto engine = VoiceEngine::with_config(kNoDtx, JitterConfig{});
    engine.set_mic_gain(c.gain);
    engine.transmit = true;
    const auto out = engine.push_capture(input, 48000);
    ASSERT_EQ(out.size(), 1u) << c.what;
    const auto want = encode(c.clipped ? clipped : scaled);
    const auto other = encode(c.clipped ? scaled : clipped);
    ASSERT_NE(want, other) << c.what << ": the encoder must tell the two readings apart";
    EXPECT_EQ(out[0].bytes, want) << c.what;
  }
}

TEST(Capture, WithoutAnEncoderATransmissionStillStarts) {
  // Complexity 11 is refused by libopus, so no encoder can be made.
  auto engine = VoiceEngine::with_config(VoiceConfig{24000, 11, true, false}, JitterConfig{});
  engine.set_mode(kModeVoiceActivity);
  auto t = feed(engine, "QLL");
  EXPECT_EQ(t.packets, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(t.transmitting, "001");
  EXPECT_FALSE(engine.has_encoder());
  EXPECT_EQ(engine.pre_roll_frames(), 0u) << "held frames are discarded";
  EXPECT_EQ(engine.seq(), 0u) << "nothing was encoded, so no number was used";
  // Later starts try again and still count as started.
  engine.set_mode(kModePushToTalk);
  engine.transmit = true;
  t = feed(engine, "L");
  EXPECT_EQ(t.transmitting, "1");
  EXPECT_EQ(engine.seq(), 0u);
}

TEST(Capture, FramesLeftOutByDtxStillUseTheirNumbers) {
  VoiceEngine engine;  // built-in settings: DTX on
  engine.transmit = true;
  std::vector<std::uint32_t> seqs;
  for (int i = 0; i < 40; ++i) {
    for (auto& p : engine.push_capture(constant(kFrameSamples, 0.0f), 48000)) seqs.push_back(p.seq);
  }
  for (int i = 0; i < 3; ++i) {
    for (auto& p : engine.push_capture(voice_tone(kFrameSamples, i * kFrameSamples), 48000)) seqs.push_back(p.seq);
  }
  EXPECT_EQ(engine.seq(), 43u);
  ASSERT_FALSE(seqs.empty());
  EXPECT_LT(seqs.size(), 43u) << "some silent frames must have been left out";
  EXPECT_EQ(seqs.back(), 43u);
  for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_LT(seqs[i - 1], seqs[i]);
  for (auto& p : engine.push_capture(voice_tone(kFrameSamples), 48000)) {
    EXPECT_GE(p.bytes.size(), kMinPacketBytes);
  }
}

TEST(Capture, NonFiniteSamplesAreSilenceForTheMeterAndTheEncoder) {
  // A tone at 44.1 kHz with NaN and infinite samples scattered through it must meter and encode
  // exactly as the same tone with zeros in their place.
  std::vector<float> clean = voice_tone(4410 * 2, 0, 0.5f);
  std::vector<float> dirty = clean;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY};
  for (std::size_t i = 0; i < dirty.size(); i += 97) {
    dirty[i] = bad[(i / 97) % 3];
    clean[i] = 0.0f;
  }
  dirty.back() = NAN;  // carried into the next block as the resampler's last sample
  clean.back() = 0.0f;
  VoiceEngine a = VoiceEngine::with_config(kNoDtx, JitterConfig{3, 8, 3});
  VoiceEngine b = VoiceEngine::with_config(kNoDtx, JitterConfig{3, 8, 3});
  a.transmit = b.transmit = true;
  for (std::size_t half = 0; half < 2; ++half) {
    const std::span<const float> cs(clean.data() + half * 4410, 4410);
    const std::span<const float> ds(dirty.data() + half * 4410, 4410);
    const auto want = a.push_capture(cs, 44100);
    const auto got = b.push_capture(ds, 44100);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want) << "block " << half;
    EXPECT_TRUE(std::isfinite(b.mic_level()));
    EXPECT_EQ(b.mic_level(), a.mic_level()) << "block " << half;
  }
}

TEST(Capture, DefaultsMatchTheBuiltInSettings) {
  VoiceEngine engine;
  EXPECT_EQ(engine.config().bitrate, 24000u);
  EXPECT_EQ(engine.config().complexity, 9);
  EXPECT_TRUE(engine.config().fec);
  EXPECT_TRUE(engine.config().dtx);
  EXPECT_EQ(engine.jitter_config().min_depth, 3u);
  EXPECT_EQ(engine.jitter_config().max_depth, 8u);
  EXPECT_EQ(engine.jitter_config().max_gap, 3u);
  EXPECT_EQ(engine.mic_gain(), 1.0f);
  EXPECT_EQ(engine.vad_threshold(), 0.35f);
  EXPECT_EQ(engine.mode(), kModePushToTalk);
  EXPECT_FALSE(engine.transmit);
  EXPECT_FALSE(engine.has_encoder()) << "no encoder before the first transmission";
  EXPECT_TRUE(engine.speakers().empty());
}

}  // namespace
