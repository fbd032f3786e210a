/*
 * Checks the Opus wrappers against libopus itself: packets from VoiceEncoder are compared byte for
 * byte with those of an encoder set up by hand through the C API, and the decoder is taken through
 * plain, FEC and concealed frames. Both packet helpers feed the same tone, cut into consecutive
 * 960-sample frames, so a difference between their lists comes from the settings. Each writes a
 * frame that DTX left out as an empty vector, which keeps the lists aligned by index. An encoder
 * carries state from frame to frame, so the two sides of a comparison must start from new or reset
 * encoders.
 */
#include "voice/voice_decoder.hpp"
#include "voice/voice_encoder.hpp"
#include "voice/voice_error.hpp"
#include "voice_signals.hpp"

#include <gtest/gtest.h>

#include <opus/opus.h>

#include <cstdint>
#include <vector>

namespace {
using namespace ves::voice;
using ves::testing::voice_tone;

TEST(VoiceError, Texts) {
  EXPECT_EQ(text(VoiceError::frame_size(960)), "çerçeve 960 örnek olmalı");
  EXPECT_EQ(text(VoiceError::opus(OPUS_BAD_ARG)), std::string("opus: ") + opus_strerror(OPUS_BAD_ARG));
}

// libopus accepts complexity 0 to 10 and refuses a bitrate of 0. The refusal has to surface from
// create, carrying libopus's own text for OPUS_BAD_ARG.
TEST(VoiceEncoder, RefusesSettingsLibopusRejects) {
  struct Case { const char* what; VoiceConfig config; bool ok; };
  const Case cases[] = {
      {"built-in", VoiceConfig{}, true},
      {"no fec, no dtx", VoiceConfig{24000, 9, false, false}, true},
      {"complexity 10 is the top", VoiceConfig{24000, 10, true, true}, true},
      {"complexity 11", VoiceConfig{24000, 11, true, true}, false},
      {"bitrate 0", VoiceConfig{0, 9, true, true}, false},
      {"huge bitrate saturates instead of wrapping", VoiceConfig{0xFFFFFFFFu, 9, true, true}, true},
  };
  for (const auto& c : cases) {
    auto enc = VoiceEncoder::create(c.config);
    EXPECT_EQ(enc.has_value(), c.ok) << c.what;
    if (!enc) {
      EXPECT_EQ(text(enc.error()), std::string("opus: ") + opus_strerror(OPUS_BAD_ARG)) << c.what;
    }
  }
}

// libopus configured by hand with the voice controls; `changed` names one control to set to a
// different value, so a test can show that the control's value reaches the packets.
enum class Control { None, Bitrate, Vbr, Complexity, Fec, Loss };
// Fec and Loss take effect only when c.fec is true, because both controls are set inside that
// branch; a case that changes either needs a config with fec on.
std::vector<std::vector<std::uint8_t>> bare_packets(const VoiceConfig& c, std::size_t frames,
                                                    Control changed = Control::None) {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  EXPECT_EQ(err, OPUS_OK);
  // Gives the other value only to the control named by `changed`; with Control::None each control
  // gets its wanted value.
  const auto pick = [&](Control which, int wanted, int other) { return changed == which ? other : wanted; };
  // A refused control would leave libopus's default in place and make the comparison meaningless,
  // so each result is checked.
  const auto set = [](int result) { EXPECT_EQ(result, OPUS_OK); };
  const auto bitrate = static_cast<opus_int32>(c.bitrate);
  set(opus_encoder_ctl(e, OPUS_SET_BITRATE(pick(Control::Bitrate, bitrate, bitrate / 2))));
  set(opus_encoder_ctl(e, OPUS_SET_VBR(pick(Control::Vbr, 1, 0))));
  set(opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(0)));
  set(opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)));
  // The changed value mirrors the scale: 2 becomes 8. A complexity of 5 would map to itself and
  // show no difference.
  const int complexity = c.complexity;
  set(opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(pick(Control::Complexity, complexity, 10 - complexity))));
  if (c.fec) {
    set(opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(pick(Control::Fec, 1, 0))));
    set(opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(pick(Control::Loss, 10, 30))));
  }
  set(opus_encoder_ctl(e, OPUS_SET_DTX(c.dtx ? 1 : 0)));
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> buf(512);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto pcm = voice_tone(kFrameSamples, f * kFrameSamples);
    // The frame size is in samples per channel: 960 at 48 kHz is 20 ms. The last argument caps the
    // packet at the size of buf.
    const int n = opus_encode_float(e, pcm.data(), 960, buf.data(), 512);
    EXPECT_GT(n, 0);
    // libopus returns at most 2 bytes for a frame that need not be sent, and such a frame is
    // stored as empty. The same test keeps a negative error code from forming a bad iterator
    // range.
    out.emplace_back(buf.begin(), buf.begin() + (n > 2 ? n : 0));
  }
  // The checks above are EXPECTs, which do not return, so a refused control or a failed encode
  // still reaches this call and the handle is freed.
  opus_encoder_destroy(e);
  return out;
}

std::vector<std::vector<std::uint8_t>> engine_encoder_packets(const VoiceConfig& c, std::size_t frames) {
  auto enc = VoiceEncoder::create(c);
  EXPECT_TRUE(enc);
  std::vector<std::vector<std::uint8_t>> out;
  // Testing `enc` in the condition makes a failed create return an empty list instead of
  // dereferencing an error.
  for (std::size_t f = 0; enc && f < frames; ++f) {
    auto p = enc->encode_frame(voice_tone(kFrameSamples, f * kFrameSamples));
    EXPECT_TRUE(p);
    // A failed frame also adds an empty vector, so later packets keep their index; the EXPECT
    // above has already reported it.
    out.push_back(p && p->has_value() ? **p : std::vector<std::uint8_t>{});
  }
  return out;
}

TEST(VoiceEncoder, AppliesEveryVoiceControl) {
  // Each case also sets one control to another value; the packets must then differ from the
  // encoder's, which shows the encoder really applies that control's value.
  struct Case {
    const char* what;
    VoiceConfig config;
    Control changed;
  };
  const Case cases[] = {
      {"bitrate", VoiceConfig{16000, 9, true, true}, Control::Bitrate},
      {"variable bitrate", VoiceConfig{}, Control::Vbr},
      // The variable-bitrate constraint and the voice signal are in the reference as well, but
      // a changed value of either leaves these packets as they are, so no case shows them.
      {"complexity", VoiceConfig{24000, 2, true, true}, Control::Complexity},
      {"in-band fec", VoiceConfig{}, Control::Fec},
      {"expected loss", VoiceConfig{}, Control::Loss},
      {"fec and dtx off", VoiceConfig{32000, 5, false, false}, Control::None},
  };
  constexpr std::size_t frames = 12;
  for (const auto& c : cases) {
    const auto got = engine_encoder_packets(c.config, frames);
    EXPECT_TRUE(got == bare_packets(c.config, frames)) << c.what;
    // Control::None has no altered counterpart, so that case checks equality alone.
    if (c.changed != Control::None) {
      EXPECT_FALSE(got == bare_packets(c.config, frames, c.changed)) << c.what << " changed";
    }
  }
}

TEST(VoiceEncoder, OneFrameInOnePacketOut) {
  auto enc = VoiceEncoder::create(VoiceConfig{});
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->channels(), 1);
  // 1920 is two whole frames and must still be refused: encode_frame does not split its input.
  for (std::size_t wrong : {0u, 959u, 961u, 1920u}) {
    auto r = enc->encode_frame(std::vector<float>(wrong, 0.1f));
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(text(r.error()), "çerçeve 960 örnek olmalı");
  }
  // The same encoder is used again here, so a refused frame must not stop it from working.
  auto r = enc->encode_frame(voice_tone(kFrameSamples));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_GE((*r)->size(), kMinPacketBytes);
  EXPECT_LE((*r)->size(), kMaxPacketBytes);
}

TEST(VoiceEncoder, DtxLeavesOutLongSilenceAndResetRestoresTheFreshState) {
  auto enc = VoiceEncoder::create(VoiceConfig{});
  ASSERT_TRUE(enc);
  const std::vector<float> silence(kFrameSamples, 0.0f);
  int skipped = 0;
  // Fifty frames are one second of silence, long enough for DTX to set in. Which frames it leaves
  // out is up to libopus, so the test asks only for at least one.
  for (int i = 0; i < 50; ++i) {
    auto r = enc->encode_frame(silence);
    ASSERT_TRUE(r);
    if (!r->has_value()) ++skipped;
  }
  EXPECT_GT(skipped, 0) << "DTX should leave out frames of a long silence";

  // After reset, the encoder produces what a new one produces.
  auto fresh = VoiceEncoder::create(VoiceConfig{});
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(enc->reset());
  // The second and third frames also depend on state built up since the reset, so they would
  // reveal a difference that the first one hides.
  for (std::size_t f = 0; f < 3; ++f) {
    const auto frame = voice_tone(kFrameSamples, f * kFrameSamples);
    auto a = enc->encode_frame(frame);
    auto b = fresh->encode_frame(frame);
    ASSERT_TRUE(a && b);
    // Each side is an optional packet, so a frame left out by only one of the encoders also counts
    // as a difference.
    EXPECT_EQ(*a, *b) << f;
  }
}

TEST(VoiceDecoder, DecodesRebuildsAndConcealsOneFrameEach) {
  auto enc = VoiceEncoder::create(VoiceConfig{});
  auto dec = open_opus_decoder();
  ASSERT_TRUE(enc && dec);
  EXPECT_EQ(dec->channels(), 1);
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t f = 0; f < 10; ++f) {
    auto p = enc->encode_frame(voice_tone(kFrameSamples, f * kFrameSamples));
    ASSERT_TRUE(p && p->has_value());
    packets.push_back(**p);
  }
  std::vector<float> out;
  struct Step { const char* what; int kind; std::size_t packet; };  // 0 plain, 1 fec, 2 conceal
  // Plays a stream in which packets 2 and 4 are missing: 2 is rebuilt from the redundancy inside
  // 3, which is then decoded normally, and 4 is concealed. The packet index of the conceal step is
  // not read.
  const Step steps[] = {{"plain", 0, 0}, {"plain", 0, 1}, {"fec for 2", 1, 3}, {"plain", 0, 3},
                        {"conceal", 2, 0}, {"plain", 0, 5}};
  for (const auto& s : steps) {
    const std::size_t before = out.size();
    // Starts out holding 0, so a step whose kind matches none of the branches fails the frame
    // count check.
    std::expected<std::size_t, VoiceError> n;
    if (s.kind == 0) n = dec->decode_packet(packets[s.packet], out);
    if (s.kind == 1) n = dec->decode_fec(packets[s.packet], out);
    if (s.kind == 2) n = dec->conceal_loss(out);
    ASSERT_TRUE(n) << s.what;
    EXPECT_EQ(*n, kFrameSamples) << s.what;
    EXPECT_EQ(out.size(), before + kFrameSamples) << s.what << ": appends, never overwrites";
  }
  // Empty bytes mean nothing arrived: one concealed frame, never the 120 ms a plain decode may give.
  EXPECT_EQ(dec->decode_packet({}, out).value_or(0), kFrameSamples);
  // value_or(0) turns an error into a count mismatch, so no separate success check is needed.
  EXPECT_EQ(dec->decode_fec({}, out).value_or(0), kFrameSamples);
}

TEST(VoiceDecoder, BrokenPacketIsAnErrorAndAppendsNothing) {
  auto dec = open_opus_decoder();
  ASSERT_TRUE(dec);
  // The five existing samples show that a failed decode neither changes nor extends the caller's
  // buffer.
  std::vector<float> out(5, 1.0f);
  // TOC code 3 with a frame count of 0 is not a valid packet.
  const std::vector<std::uint8_t> broken = {0x03, 0x00};
  auto r = dec->decode_packet(broken, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VoiceError::Kind::Opus);
  // rfind with position 0 is a prefix test; the wording after it comes from libopus.
  EXPECT_EQ(text(r.error()).rfind("opus: ", 0), 0u);
  EXPECT_EQ(out, std::vector<float>(5, 1.0f));
}

}  // namespace
