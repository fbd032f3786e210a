#pragma once
// One remote speaker's reorder buffer. Packets go in by sequence number in whatever order the
// network delivered them; playback takes out exactly one decision per 20 ms frame.

#include "voice/voice_config.hpp"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace ves::voice {

// A packet this far behind the expected number (or less) is simply late; further behind, the
// sender must have restarted its numbering, so buffering starts over from it.
inline constexpr std::uint32_t kLateWindow = 250;

struct JitterIdle final {
  bool operator==(const JitterIdle&) const = default;
};
struct JitterBuffering final {
  std::uint32_t waited = 0;  // pops answered while buffering
  bool operator==(const JitterBuffering&) const = default;
};
struct JitterPlaying final {
  std::uint32_t lost_run = 0;  // consecutive Lost or Fec answers
  bool operator==(const JitterPlaying&) const = default;
};
using JitterPhase = std::variant<JitterIdle, JitterBuffering, JitterPlaying>;

struct JitterOutcome final {
  enum class Kind : std::uint8_t {
    Packet,  // decode `bytes` normally
    Fec,     // `bytes` is a copy of the packet after the missing one: rebuild from its FEC data
    Lost,    // conceal one frame
    Empty,   // nothing to play
  };
  Kind kind = Kind::Empty;
  std::vector<std::uint8_t> bytes;
};

class JitterBuffer final {
 public:
  explicit JitterBuffer(const JitterConfig& config);

  // Stores the packet under `seq` (replacing a duplicate) or drops it when it is late.
  void push(std::uint32_t seq, std::vector<std::uint8_t> bytes);
  // The decision for the next 20 ms.
  JitterOutcome pop();

  const JitterPhase& phase() const noexcept { return phase_; }
  std::uint32_t next_seq() const noexcept { return next_seq_; }
  std::uint32_t min_depth() const noexcept { return min_depth_; }
  std::uint32_t max_depth() const noexcept { return max_depth_; }
  std::uint32_t max_gap() const noexcept { return max_gap_; }
  std::size_t size() const noexcept { return packets_.size(); }
  // Sequence numbers held, smallest first.
  std::vector<std::uint32_t> held() const;

 private:
  using Entry = std::pair<std::uint32_t, std::vector<std::uint8_t>>;
  void drop_oldest_while_more_than(std::size_t limit);
  JitterOutcome take_front(std::uint32_t next);

  JitterPhase phase_ = JitterIdle{};
  // Sorted by sequence number; never more than max_depth + 1 entries, so a flat array beats a
  // node-based map here.
  std::vector<Entry> packets_;
  std::uint32_t min_depth_ = kDefaultMinDepth;
  std::uint32_t max_depth_ = kDefaultMaxDepth;
  std::uint32_t max_gap_ = kDefaultMaxGap;
  std::uint32_t next_seq_ = 0;
};

}  // namespace ves::voice
