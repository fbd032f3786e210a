/*
 * Drives JitterBuffer with scripts of pushes and pops and compares the kind and bytes of each
 * popped outcome with what the script expects. Small helpers build the steps and `run` plays them
 * in order. Waits and concealment are counted in pops, so no clock is involved. The buffer keeps
 * its state between calls to `run`, which lets a test stop to inspect the held numbers, the
 * expected number or the phase and then carry on.
 */
#include "voice/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {
using namespace ves::voice;
using Kind = JitterOutcome::Kind;

// Each packet's bytes are its sequence number's low byte followed by a tag, so a test can tell
// which copy of a duplicate came out.
std::vector<std::uint8_t> bytes_of(std::uint32_t seq, std::uint8_t tag = 0) {
  // Numbers 256 apart give the same low byte, so packets that a script must tell apart need
  // different low bytes or tags.
  return {static_cast<std::uint8_t>(seq & 0xFF), tag};
}

// Turns a kind into text so that a failed comparison prints a readable word. The "?" is reached
// only by a value outside the enum.
std::string name(Kind k) {
  switch (k) {
    case Kind::Packet: return "Packet";
    case Kind::Fec: return "Fec";
    case Kind::Lost: return "Lost";
    case Kind::Empty: return "Empty";
  }
  return "?";
}

// One step of a script: push `seq` (with `tag`), or pop and expect `kind` carrying `seq`'s bytes.
struct Op {
  // `kind` matters only for a pop; push() fills it with Empty and `run` does not read it.
  enum { Push, Pop } what;
  Kind kind;
  std::uint32_t seq;
  std::uint8_t tag = 0;
};
Op push(std::uint32_t seq, std::uint8_t tag = 0) { return {Op::Push, Kind::Empty, seq, tag}; }
Op pop(Kind kind, std::uint32_t seq = 0, std::uint8_t tag = 0) { return {Op::Pop, kind, seq, tag}; }
Op packet(std::uint32_t seq, std::uint8_t tag = 0) { return pop(Kind::Packet, seq, tag); }
// `seq` is the packet that supplies the redundancy, not the lost one. That packet stays in the
// buffer, so a script normally expects it again as packet(seq) on the next pop.
Op fec(std::uint32_t seq) { return pop(Kind::Fec, seq); }
const Op lost = pop(Kind::Lost);
const Op empty = pop(Kind::Empty);

// A wrong kind ends the script, since later steps would no longer line up. ASSERT returns only
// from this function, so the calling test goes on.
void run(const char* what, JitterBuffer& jb, const std::vector<Op>& ops) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    if (op.what == Op::Push) {
      jb.push(op.seq, bytes_of(op.seq, op.tag));
      continue;
    }
    const JitterOutcome out = jb.pop();
    ASSERT_EQ(name(out.kind), name(op.kind)) << what << ", step " << i;
    // Both kinds must carry a packet's bytes, and for Fec these are the bytes of the packet after
    // the loss. Lost and Empty must carry none.
    if (op.kind == Kind::Packet || op.kind == Kind::Fec) {
      EXPECT_EQ(out.bytes, bytes_of(op.seq, op.tag)) << what << ", step " << i;
    } else {
      EXPECT_TRUE(out.bytes.empty()) << what << ", step " << i;
    }
  }
}

TEST(JitterBuffer, ConfigIsClampedToAUsableShape) {
  // The minimum is raised to at least 1 and the maximum to at least one more than the minimum, so
  // {5, 4} becomes 5 and 6. With the minimum at UINT32_MAX the maximum stops there instead of
  // wrapping to 0. The gap limit is kept as given.
  struct Case { JitterConfig in; std::uint32_t min, max, gap; };
  const Case cases[] = {
      {{3, 8, 3}, 3, 8, 3},
      {{0, 0, 0}, 1, 2, 0},
      {{5, 4, 2}, 5, 6, 2},
      {{4, 5, 9}, 4, 5, 9},
      {{UINT32_MAX, 0, 1}, UINT32_MAX, UINT32_MAX, 1},
  };
  for (const auto& c : cases) {
    const JitterBuffer jb(c.in);
    EXPECT_EQ(jb.min_depth(), c.min) << c.in.min_depth << "/" << c.in.max_depth;
    EXPECT_EQ(jb.max_depth(), c.max) << c.in.min_depth << "/" << c.in.max_depth;
    EXPECT_EQ(jb.max_gap(), c.gap);
    EXPECT_TRUE(std::holds_alternative<JitterIdle>(jb.phase()));
  }
}

TEST(JitterBuffer, ScriptsWithTheBuiltInSettings) {
  struct Case { const char* what; std::vector<Op> ops; };
  // Packets 10 onward, with 10 already playing: the warm-up every gap case starts from.
  auto playing_from_10 = [](std::vector<Op> rest) {
    // These steps only push. `rest` has to begin with packet(10), the pop that starts play at once
    // because three packets are held.
    std::vector<Op> ops = {push(10), push(11), push(12)};
    ops.insert(ops.end(), rest.begin(), rest.end());
    return ops;
  };
  // Play starts when three packets are held or on the third pop, whichever is first. After 12 has
  // played, 13 is expected: if 16 is next, three are missing, so 13 and 14 are Lost, 15 is rebuilt
  // from 16, and then 16 plays. If 17 is next, four are missing, which is over the limit of 3, so
  // 17 plays on the very next pop.
  const Case cases[] = {
      {"fresh buffer", {empty, empty, empty}},
      {"one packet: two waits, play, conceal up to the gap limit, then idle",
       {push(7), empty, empty, packet(7), lost, lost, lost, empty, empty}},
      {"min depth reached: plays at once", {push(1), push(2), push(3), packet(1), packet(2), packet(3)}},
      {"two packets: waits out the full buffering time", {push(1), push(2), empty, empty, packet(1), packet(2)}},
      {"reordered arrival plays in order", {push(3), push(1), push(2), packet(1), packet(2), packet(3)}},
      {"gap of 1: fec from the next packet, then that packet",
       {push(10), push(11), push(13), packet(10), packet(11), fec(13), packet(13)}},
      {"gap of 3: lost, lost, fec, packet",
       playing_from_10({packet(10), packet(11), packet(12), push(16), lost, lost, fec(16), packet(16)})},
      {"gap of 4 is skipped", playing_from_10({packet(10), packet(11), packet(12), push(17), packet(17)})},
      {"gap of 4 right after start", {push(10), push(15), empty, empty, packet(10), packet(15)}},
      {"late packets dropped; a second copy of a waiting one replaces it",
       playing_from_10({packet(10), packet(11), push(11), push(10), push(12, 9), packet(12, 9),
                        push(13), packet(13)})},
      {"duplicate: the second copy plays", {push(20, 1), push(20, 2), empty, empty, packet(20, 2)}},
      {"run of losses ends in idle, the next packet buffers again",
       playing_from_10({packet(10), packet(11), packet(12), lost, lost, lost, empty, push(40), empty,
                        empty, packet(40)})},
      {"gap of 2: lost, fec, packet",
       playing_from_10({packet(10), packet(11), packet(12), push(15), lost, fec(15), packet(15)})},
      {"a packet arriving while concealing is played",
       playing_from_10({packet(10), packet(11), packet(12), lost, push(14), packet(14)})},
  };
  for (const auto& c : cases) {
    JitterBuffer jb(JitterConfig{});
    run(c.what, jb, c.ops);
  }
}

TEST(JitterBuffer, FarBehindPacketRestartsBuffering) {
  JitterBuffer jb(JitterConfig{});
  // Play up to the point where 300 is expected.
  jb.push(297, bytes_of(297));
  jb.push(298, bytes_of(298));
  jb.push(299, bytes_of(299));
  run("warm-up", jb, {packet(297), packet(298), packet(299)});
  ASSERT_EQ(jb.next_seq(), 300u);
  // One ahead of the expected 300, this packet stays held; it shows that late packets leave the
  // buffer alone and that a restart empties it.
  jb.push(301, bytes_of(301));

  jb.push(299, bytes_of(299, 5));  // 1 behind: late
  jb.push(50, bytes_of(50));       // 250 behind: still late
  EXPECT_EQ(jb.held(), std::vector<std::uint32_t>{301});
  jb.push(49, bytes_of(49));       // 251 behind: the sender started over
  EXPECT_EQ(jb.held(), std::vector<std::uint32_t>{49});
  EXPECT_EQ(jb.phase(), JitterPhase{JitterBuffering{0}});
  // With one packet held, the restarted buffer waits like a fresh one: two empty pops, then 49 on
  // the third.
  run("after restart", jb, {empty, empty, packet(49)});
}

TEST(JitterBuffer, DepthIsBoundedOnPushAndCutBackOnPop) {
  JitterBuffer jb(JitterConfig{});
  // The limit is checked on push: the ninth packet makes one too many, and number 1 is dropped.
  for (std::uint32_t s = 1; s <= 9; ++s) jb.push(s, bytes_of(s));
  // Nine pushed while buffering: the smallest goes, eight stay.
  EXPECT_EQ(jb.held(), (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  // Eight held at a pop: cut to the newest three and play the oldest of them.
  run("cut", jb, {packet(7), packet(8), packet(9)});

  // While playing, the cut also moves the expected number forward past the dropped ones.
  for (std::uint32_t s = 12; s <= 19; ++s) jb.push(s, bytes_of(s));
  // Pushing does not move the expected number, which is still the one after 9. Numbers 10 and 11
  // are missing, so without the cut the next pop would be Lost. The cut removes 12 to 16, and 17
  // plays straight away with no loss reported.
  EXPECT_EQ(jb.next_seq(), 10u);
  run("cut while playing", jb, {packet(17), packet(18), packet(19)});
}

TEST(JitterBuffer, PhasesFollowTheirCounters) {
  // The minimum depth of 4 also sets the wait: a lone packet gets three empty pops and plays on
  // the fourth.
  JitterBuffer jb(JitterConfig{4, 8, 2});
  jb.push(5, bytes_of(5));
  EXPECT_EQ(jb.phase(), JitterPhase{JitterBuffering{0}});
  run("wait", jb, {empty, empty});
  // The buffering counter is the number of pops spent waiting so far.
  EXPECT_EQ(jb.phase(), JitterPhase{JitterBuffering{2}});
  run("start", jb, {empty, packet(5)});
  EXPECT_EQ(jb.phase(), JitterPhase{JitterPlaying{0}});
  jb.push(7, bytes_of(7));
  run("fec", jb, {fec(7)});
  // The playing counter counts pops in a row that had no packet of their own, and a rebuilt frame
  // is one of them. Packet 7 sets it back to 0 and the following loss makes it 1 again.
  EXPECT_EQ(jb.phase(), JitterPhase{JitterPlaying{1}});
  run("packet", jb, {packet(7), lost});
  EXPECT_EQ(jb.phase(), JitterPhase{JitterPlaying{1}});
  // The second loss in a row reaches the limit of 2, so the next pop returns Empty and the buffer
  // goes idle.
  run("gap limit 2", jb, {lost, empty});
  EXPECT_EQ(jb.phase(), JitterPhase{JitterIdle{}});
  EXPECT_EQ(jb.size(), 0u);
}

TEST(JitterBuffer, GapLimitZeroStillRebuildsOneLossButNeverConceals) {
  JitterBuffer jb(JitterConfig{1, 4, 0});
  jb.push(1, bytes_of(1));
  jb.push(3, bytes_of(3));
  // Number 2 is rebuilt from 3 although one missing packet already exceeds the limit of 0. Once 3
  // has played nothing is held, and the buffer goes idle at once instead of concealing.
  run("single loss", jb, {packet(1), fec(3), packet(3), empty});
  EXPECT_TRUE(std::holds_alternative<JitterIdle>(jb.phase()));
  jb.push(10, bytes_of(10));
  jb.push(13, bytes_of(13));
  // 11 and 12 are both missing. Only a single loss is rebuilt at this limit, so 13 follows 10
  // directly.
  run("two lost are skipped", jb, {packet(10), packet(13), empty});
}

TEST(JitterBuffer, SequenceDifferencesWrapAround) {
  // The sender's counter wraps past the top; the expected number wraps with it and play goes on.
  JitterBuffer jb(JitterConfig{1, 4, 3});
  // Two below the wrap: this packet and 0xFFFFFFFF are the last numbers before the counter returns
  // to 0.
  const std::uint32_t top = 0xFFFFFFFEu;
  jb.push(top, bytes_of(top));
  run("play", jb, {packet(top)});
  jb.push(0xFFFFFFFFu, bytes_of(0xFFFFFFFFu));
  run("last number", jb, {packet(0xFFFFFFFFu)});
  EXPECT_EQ(jb.next_seq(), 0u);
  jb.push(1, bytes_of(1));
  // 0 is expected and 1 is held, an ordinary gap of one across the wrap: 0 is rebuilt from 1, then
  // 1 plays.
  run("after the wrap", jb, {fec(1), packet(1)});
}

}  // namespace
