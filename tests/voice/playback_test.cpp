/*
 * Checks playback in VoiceEngine sample for sample against a libopus decoder driven beside it.
 * talk_spurt makes real packets with a sending engine, receive_packet hands them to a listener,
 * and pulled draws blocks that are compared with what Reference returns. An Opus decoder carries
 * state from one call to the next, so both sides must make the same decode, rebuild and conceal
 * calls in the same order; one extra or missing call also changes later frames. Times are passed
 * in as Instants, so the tests simulate delays without sleeping.
 */
#include "voice/level.hpp"
#include "voice/voice_engine.hpp"
#include "voice_signals.hpp"

#include <gtest/gtest.h>

#include <opus/opus.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace ves::voice;
using namespace std::chrono_literals;
using ves::testing::voice_tone;

// Set well past the clock's epoch, so a default-constructed Instant lies far before the times used
// in the tests.
const Instant t0 = Instant{} + 1000s;

// libopus driven directly: what the playback side must reproduce call for call.
class Reference final {
 public:
  // One decoder lives as long as the Reference. A test that starts a new stream needs a new
  // Reference, and calls on it must follow playout order.
  Reference() {
    int err = 0;
    dec_.reset(opus_decoder_create(48000, 1, &err));
    EXPECT_EQ(err, OPUS_OK);
  }
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can be, so a plain decode has
  // room whatever the packet's duration.
  std::vector<float> plain(const std::vector<std::uint8_t>& p) { return run(p.data(), p.size(), 5760, 0); }
  // Takes the packet after the lost one and returns the lost frame. With FEC, libopus wants the
  // size to be the exact length of the missing audio, here 960 samples or 20 ms.
  std::vector<float> fec(const std::vector<std::uint8_t>& p) { return run(p.data(), p.size(), 960, 1); }
  // A null packet tells libopus that a frame was lost. It then fills the 960 samples asked for
  // from its own state.
  std::vector<float> conceal() { return run(nullptr, 0, 960, 0); }

 private:
  std::vector<float> run(const std::uint8_t* data, std::size_t len, int max, int fec) {
    std::vector<float> out(static_cast<std::size_t>(max));
    const int n = opus_decode_float(dec_.get(), data, static_cast<opus_int32>(len), out.data(), max, fec);
    EXPECT_GT(n, 0);
    // Trims the buffer to what was decoded: a 20 ms packet leaves 960 of the 5760 samples. A
    // negative n is an error code, and casting it to size_t would ask for a huge vector, so it
    // gives an empty one.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  struct Free {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
  };
  std::unique_ptr<OpusDecoder, Free> dec_;
};

// A talk spurt of `frames` frames as a sending engine produces it, indexed by sequence number.
std::map<std::uint32_t, std::vector<std::uint8_t>> talk_spurt(std::size_t frames) {
  // The tests look packets up from 1 upwards, so they rely on a new engine giving its first frame
  // sequence number 1.
  VoiceEngine sender;
  sender.transmit = true;
  std::map<std::uint32_t, std::vector<std::uint8_t>> packets;
  for (std::size_t f = 0; f < frames; ++f) {
    // The offset moves on by one frame each time, so the tone runs through the frame borders
    // without a phase jump.
    auto out = sender.push_capture(voice_tone(kFrameSamples, f * kFrameSamples), 48000);
    EXPECT_EQ(out.size(), 1u);
    for (auto& p : out) packets[p.seq] = std::move(p.bytes);
  }
  // A repeated sequence number would overwrite a map entry and show up here as a smaller count.
  EXPECT_EQ(packets.size(), frames);
  return packets;
}

std::vector<float> pulled(VoiceEngine& e, std::uint32_t id, std::size_t n, Instant now) {
  // Audio and silence both stay far from -7, so a sample that pull leaves unwritten fails the
  // comparison instead of passing as silence.
  std::vector<float> out(n, -7.0f);
  e.pull(id, out, now);
  return out;
}

TEST(Playback, FirstPacketCreatesTheSpeakerAndSpeakersAreAscending) {
  VoiceEngine e;
  // The return value tells whether the packet introduced a new speaker. The payload's content
  // plays no part here, since nothing is pulled and so nothing is compared as audio.
  EXPECT_TRUE(e.receive_packet(7, 1, {1, 2, 3}, t0));
  EXPECT_FALSE(e.receive_packet(7, 2, {1, 2, 3}, t0));
  EXPECT_EQ(e.speakers(), std::vector<std::uint32_t>{7});
  // Even an empty packet introduces a speaker. Ids arrive as 7, 9, 3 and must be listed as 3, 7,
  // 9.
  EXPECT_TRUE(e.receive_packet(9, 1, {}, t0));
  EXPECT_TRUE(e.receive_packet(3, 1, {}, t0));
  EXPECT_EQ(e.speakers(), (std::vector<std::uint32_t>{3, 7, 9}));
  const VoicePeer* p = e.peer(9);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->jitter.min_depth(), 3u);
  EXPECT_TRUE(p->decoder.has_value());
  EXPECT_FALSE(p->last_pull.has_value());
}

TEST(Playback, UnknownSpeakerGivesSilenceAndCreatesNothing) {
  VoiceEngine e;
  EXPECT_EQ(pulled(e, 5, 960, t0), std::vector<float>(960, 0.0f));
  EXPECT_TRUE(e.speakers().empty());
  EXPECT_EQ(e.peer_level(5), 0.0f);
  EXPECT_FALSE(e.is_speaking(5, t0));
}

// 2880 samples are three frames in one pull. With a single packet held, the first two frames are
// silence (1920 samples) and the third plays the packet, although the depth of three was never
// reached.
TEST(Playback, FirstPullWaitsOutBufferingThenPlays) {
  const auto packets = talk_spurt(1);
  VoiceEngine e;
  e.receive_packet(7, 1, packets.at(1), t0);
  const auto out = pulled(e, 7, 2880, t0);
  Reference ref;
  std::vector<float> want(1920, 0.0f);
  const auto decoded = ref.plain(packets.at(1));
  want.insert(want.end(), decoded.begin(), decoded.end());
  EXPECT_EQ(out, want);
  // The two silent frames leave the level at 0, and a rise is taken at once, so the level equals
  // that of the decoded frame without smoothing.
  EXPECT_EQ(e.peer_level(7), frame_level(decoded));
}

// 480 samples are half a frame. The first pull decodes all 960 and keeps the rest; the second must
// use up that rest before asking the jitter buffer again, or half a frame would be lost.
TEST(Playback, PartialPullsShareOneDecodedFrame) {
  const auto packets = talk_spurt(3);
  VoiceEngine e;
  for (std::uint32_t s = 1; s <= 3; ++s) e.receive_packet(7, s, packets.at(s), t0);
  const auto a = pulled(e, 7, 480, t0);
  const auto next_after_first = e.peer(7)->jitter.next_seq();
  const auto held_after_first = e.peer(7)->jitter.held();
  const auto b = pulled(e, 7, 480, t0 + 10ms);
  EXPECT_EQ(e.peer(7)->jitter.next_seq(), next_after_first) << "second half came from playout";
  EXPECT_EQ(e.peer(7)->jitter.held(), held_after_first);
  Reference ref;
  const auto frame = ref.plain(packets.at(1));
  std::vector<float> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(joined, frame);
  // A pull of nothing decodes nothing but still counts as a pull.
  const auto before = e.peer(7)->jitter.held();
  EXPECT_TRUE(pulled(e, 7, 0, t0 + 400ms).empty());
  EXPECT_EQ(e.peer(7)->jitter.held(), before);
  EXPECT_EQ(e.peer(7)->last_pull, t0 + 400ms);
}

TEST(Playback, LongPacketCoversSeveralPullsWithOneDecision) {
  // A 40 ms packet, as another client build might send.
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_EQ(err, OPUS_OK);
  const auto pcm = voice_tone(1920);
  std::vector<std::uint8_t> buf(1000);
  const int n = opus_encode_float(enc, pcm.data(), 1920, buf.data(), 1000);
  opus_encoder_destroy(enc);
  // Opus returns two bytes or fewer for a frame that need not be sent, so a larger size shows that
  // audio was really coded.
  ASSERT_GT(n, 2);
  buf.resize(static_cast<std::size_t>(n));

  VoiceEngine e;
  // The same bytes go in under three sequence numbers, just to reach the depth at which playout
  // starts.
  for (std::uint32_t s = 1; s <= 3; ++s) e.receive_packet(7, s, buf, t0);
  pulled(e, 7, 960, t0);
  EXPECT_EQ(e.peer(7)->jitter.next_seq(), 2u);
  pulled(e, 7, 960, t0 + 20ms);
  EXPECT_EQ(e.peer(7)->jitter.next_seq(), 2u) << "the second 20 ms were already decoded";
  pulled(e, 7, 960, t0 + 40ms);
  EXPECT_EQ(e.peer(7)->jitter.next_seq(), 3u);
}

TEST(Playback, EmptyAndBrokenPacketsAreConcealed) {
  const auto packets = talk_spurt(4);
  const std::vector<std::uint8_t> broken = {0x03, 0x00};  // code 3 with zero frames
  VoiceEngine e;
  e.receive_packet(7, 1, packets.at(1), t0);
  e.receive_packet(7, 2, broken, t0);
  e.receive_packet(7, 3, {}, t0);
  e.receive_packet(7, 4, packets.at(4), t0);
  Reference ref;
  // Braced initialisers are evaluated left to right, so the stateful reference makes these calls
  // in playout order. Exactly one conceal call stands for each bad packet; a failed decode in the
  // engine must not disturb the decoder beyond that.
  std::vector<std::vector<float>> want = {ref.plain(packets.at(1)), ref.conceal(), ref.conceal(),
                                          ref.plain(packets.at(4))};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pulled(e, 7, 960, t0 + i * 20ms), want[i]) << "frame " << i;
  }
}

TEST(Playback, SpeakingFollowsPacketsPullsAndLevel) {
  const auto packets = talk_spurt(30);
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> packets_at;  // one packet each, in order
    std::vector<std::chrono::milliseconds> pulls_at;    // 960 samples each
    std::chrono::milliseconds asked_at;
    bool speaking;
  };
  using ms = std::chrono::milliseconds;
  // Two clocks decide. Less than 500 ms after the last pull, the level counts; from 500 ms on, or
  // with no pull at all, a packet at most 300 ms old counts. In the 550 ms row the pull at 50 ms
  // is exactly 500 ms old, so the fresh packet wins; at 549 ms the level of 0 still does.
  const Case cases[] = {
      {"never pulled: speaking from the first packet", {ms(0)}, {}, ms(0), true},
      {"never pulled, exactly 300 ms after the last packet", {ms(0)}, {}, ms(300), true},
      {"never pulled, 301 ms after the last packet", {ms(0)}, {}, ms(301), false},
      {"pulled, level still 0 while buffering", {ms(0)}, {ms(0)}, ms(10), false},
      {"pulled, playing loud audio", {ms(0), ms(0), ms(0)}, {ms(0)}, ms(10), true},
      {"pulls stopped 500 ms ago, packets still coming", {ms(0), ms(550)}, {ms(50)}, ms(550), true},
      {"pulls stopped 499 ms ago: the level decides", {ms(0), ms(549)}, {ms(50)}, ms(549), false},
      {"pulls stopped, packets stopped too", {ms(0)}, {ms(0)}, ms(600), false},
  };
  for (const auto& c : cases) {
    VoiceEngine e;
    std::size_t next_packet = 0, next_pull = 0;
    // Replay both lists in time order; packets first on a tie.
    while (next_packet < c.packets_at.size() || next_pull < c.pulls_at.size()) {
      // The size check must come first: once the pulls are used up, pulls_at[next_pull] would read
      // past the end.
      const bool packet_next = next_pull == c.pulls_at.size() ||
                               (next_packet < c.packets_at.size() && c.packets_at[next_packet] <= c.pulls_at[next_pull]);
      if (packet_next) {
        // Worked out before the call, because next_packet++ sits among the arguments and their
        // evaluation order is not fixed.
        const auto seq = static_cast<std::uint32_t>(next_packet + 1);
        e.receive_packet(4, seq, packets.at(seq), t0 + c.packets_at[next_packet++]);
      } else {
        pulled(e, 4, 960, t0 + c.pulls_at[next_pull++]);
      }
    }
    EXPECT_EQ(e.is_speaking(4, t0 + c.asked_at), c.speaking) << c.what;
  }
}

// A talk spurt crosses a lossy, reordering, duplicating network: what each 20 ms pull plays is
// checked call for call against libopus, and the speaking flag and level follow along.
TEST(Playback, LossyTalkSpurtPlaysContinuouslyAndResetsAfterALongGap) {
  const auto packets = talk_spurt(45);
  struct Tick {
    std::vector<std::uint32_t> arrive;  // delivered before this tick's pull, in this order
    char play;                          // 'P' decode, 'F' rebuild from the next, 'L' conceal, 'Z' silence
    std::uint32_t seq = 0;              // the packet 'P' or 'F' uses
  };
  // Each entry is one 20 ms pull. In the burst, 26 to 28 are still held when 29 to 33 arrive; of
  // those eight, 31 to 33 stay and 31 plays.
  std::vector<Tick> ticks = {
      {{2, 1}, 'Z'},             // reordered, still buffering
      {{3, 3}, 'P', 1},          // duplicate; three held: play
      {{4}, 'P', 2},
      {{6}, 'P', 3},             // 5 is missing
      {{7}, 'P', 4},
      {{8}, 'F', 6},             // 5 rebuilt from 6's redundancy
      {{5, 9}, 'P', 6},          // 5 arrives too late and is dropped
      {{10}, 'P', 7},
      {{13}, 'P', 8},            // 11 and 12 are missing
      {{14}, 'P', 9},
      {{15}, 'P', 10},
      {{16}, 'L'},               // 11 concealed
      {{17}, 'F', 13},           // 12 rebuilt from 13
      {{18}, 'P', 13},
      {{19}, 'P', 14},
      {{}, 'P', 15},
      {{}, 'P', 16},
      {{24}, 'P', 17},           // 20 to 23 are missing: too long to bridge
      {{25}, 'P', 18},
      {{26}, 'P', 19},
      {{27}, 'P', 24},           // the hole is skipped
      {{28}, 'P', 25},
      {{29, 30, 31, 32, 33}, 'P', 31},  // a burst fills the buffer: cut back to the newest three
      {{}, 'P', 32},
      {{}, 'P', 33},
      {{}, 'L'},                 // the stream stops: three frames concealed
      {{}, 'L'},
      {{}, 'L'},
  };
  // The last packet came at tick 22, so this stretch, ticks 28 to 39, ends 340 ms after it and
  // reaches the check for more than 300 ms below.
  for (int i = 0; i < 12; ++i) ticks.push_back({{}, 'Z'});  // then silence, the buffer idle
  ticks.push_back({{40}, 'Z'});                              // a new run buffers from scratch
  ticks.push_back({{41}, 'Z'});
  ticks.push_back({{42}, 'P', 40});
  ticks.push_back({{43}, 'P', 41});
  ticks.push_back({{44}, 'P', 42});

  VoiceEngine listener;
  Reference ref;
  const std::uint32_t speaker = 12;
  Instant last_packet{};
  float previous_level = 0.0f;
  for (std::size_t t = 0; t < ticks.size(); ++t) {
    const Instant now = t0 + t * 20ms;
    for (const auto s : ticks[t].arrive) {
      const bool created = listener.receive_packet(speaker, s, packets.at(s), now);
      // Packet 2 overtakes packet 1 on tick 0, so it is the one that creates the speaker.
      EXPECT_EQ(created, t == 0 && s == 2) << "tick " << t;
      last_packet = now;
    }
    std::vector<float> want;
    switch (ticks[t].play) {
      case 'P': want = ref.plain(packets.at(ticks[t].seq)); break;
      // Packet 6 passes through the decoder twice: here for the redundant copy of 5, and on the
      // next tick for its own audio.
      case 'F': want = ref.fec(packets.at(ticks[t].seq)); break;
      case 'L': want = ref.conceal(); break;
      default: want.assign(960, 0.0f); break;
    }
    const auto got = pulled(listener, speaker, 960, now);
    // Stops at the first mismatch, because from there on the two decoders' states may differ and
    // later ticks would tell nothing new.
    ASSERT_EQ(got, want) << "tick " << t << " plays '" << ticks[t].play << "' " << ticks[t].seq;

    const float level = listener.peer_level(speaker);
    if (ticks[t].play == 'Z') {
      EXPECT_LE(level, previous_level) << "tick " << t << ": silence only lets the level fall";
    } else {
      // Continuous: every gap the rules allow is filled with sound, and the speaker is heard.
      EXPECT_GT(frame_level(got), 0.0f) << "tick " << t;
      EXPECT_GE(level, kSpeakingLevel) << "tick " << t;
      EXPECT_TRUE(listener.is_speaking(speaker, now)) << "tick " << t;
    }
    if (now - last_packet > 300ms) {
      EXPECT_FALSE(listener.is_speaking(speaker, now)) << "tick " << t;
    }
    previous_level = level;
  }
  EXPECT_EQ(listener.speakers(), std::vector<std::uint32_t>{speaker});
}

TEST(Playback, SpeakerWithoutPacketsFadesToSilenceAndIdles) {
  const auto packets = talk_spurt(3);
  VoiceEngine e;
  for (std::uint32_t s = 1; s <= 3; ++s) e.receive_packet(8, s, packets.at(s), t0);
  // Uses up the whole concealment allowance. The phase is still playing after the sixth pull; it
  // is the next one, finding nothing to play, that goes idle.
  for (int i = 0; i < 6; ++i) pulled(e, 8, 960, t0 + i * 20ms);  // 3 played, 3 concealed
  EXPECT_TRUE(std::holds_alternative<JitterPlaying>(e.peer(8)->jitter.phase()));
  const float loud = e.peer_level(8);
  EXPECT_EQ(pulled(e, 8, 960, t0 + 120ms), std::vector<float>(960, 0.0f));
  EXPECT_TRUE(std::holds_alternative<JitterIdle>(e.peer(8)->jitter.phase()));
  // One silent frame takes one smoothing step, so the level drops to four fifths and not straight
  // to 0.
  EXPECT_FLOAT_EQ(e.peer_level(8), smooth_level(loud, 0.0f));
  // The speaker stays listed after going quiet.
  EXPECT_EQ(e.speakers(), std::vector<std::uint32_t>{8});
}

}  // namespace
