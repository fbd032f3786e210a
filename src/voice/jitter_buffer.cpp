/*
 * Reorders voice packets by sequence number and hands out one outcome per `pop`. Held packets stay
 * sorted and unique. The first push leaves idle for buffering, `pop` starts playing once enough
 * packets or calls have gone by, and a long run of losses with nothing held returns to idle.
 */
#include "voice/jitter_buffer.hpp"

#include <algorithm>

namespace ves::voice {

JitterBuffer::JitterBuffer(const JitterConfig& config)
    : min_depth_(std::max<std::uint32_t>(config.min_depth, 1)),
      max_gap_(config.max_gap) {
  // min_depth_ + 1 cannot wrap only if min_depth_ < UINT32_MAX; a maximum depth of "all of
  // them" is what such a configuration asks for anyway.
  const std::uint32_t floor = min_depth_ == UINT32_MAX ? UINT32_MAX : min_depth_ + 1;
  max_depth_ = std::max(config.max_depth, floor);
  // One extra place because `push` inserts before it trims; the cap keeps a huge configured depth
  // from reserving memory up front.
  packets_.reserve(std::min<std::uint32_t>(max_depth_, kDefaultMaxDepth) + 1);
}

std::vector<std::uint32_t> JitterBuffer::held() const {
  std::vector<std::uint32_t> out;
  out.reserve(packets_.size());
  for (const auto& e : packets_) out.push_back(e.first);
  return out;
}

void JitterBuffer::drop_oldest_while_more_than(std::size_t limit) {
  if (packets_.size() > limit) {
    packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(packets_.size() - limit));
  }
}

void JitterBuffer::push(std::uint32_t seq, std::vector<std::uint8_t> bytes) {
  if (std::holds_alternative<JitterIdle>(phase_)) {
    packets_.clear();
    phase_ = JitterBuffering{};
  } else if (std::holds_alternative<JitterPlaying>(phase_) && seq < next_seq_) {
    // With 100 expected, 98 is 2 behind and dropped if the window covers that; a larger step back
    // counts as a restarted stream.
    const std::uint32_t behind = next_seq_ - seq;
    if (behind <= kLateWindow) return;
    packets_.clear();
    phase_ = JitterBuffering{};
  }
  const auto at = std::lower_bound(packets_.begin(), packets_.end(), seq,
                                   [](const Entry& e, std::uint32_t s) { return e.first < s; });
  if (at != packets_.end() && at->first == seq) {
    at->second = std::move(bytes);
  } else {
    packets_.emplace(at, seq, std::move(bytes));
  }
  drop_oldest_while_more_than(max_depth_);
}

// Needs the playing phase and a held packet; any delivered packet ends the run of losses.
JitterOutcome JitterBuffer::take_front(std::uint32_t next) {
  JitterOutcome out{JitterOutcome::Kind::Packet, std::move(packets_.front().second)};
  packets_.erase(packets_.begin());
  next_seq_ = next;
  std::get<JitterPlaying>(phase_).lost_run = 0;
  return out;
}

JitterOutcome JitterBuffer::pop() {
  if (std::holds_alternative<JitterIdle>(phase_)) return {};
  if (auto* buffering = std::get_if<JitterBuffering>(&phase_)) {
    if (packets_.empty()) {
      phase_ = JitterIdle{};
      return {};
    }
    // waited + 1 < min_depth, written so that it cannot wrap.
    if (packets_.size() < min_depth_ && buffering->waited < min_depth_ - 1) {
      ++buffering->waited;
      return {};
    }
    next_seq_ = packets_.front().first;
    phase_ = JitterPlaying{};
  }

  auto& playing = std::get<JitterPlaying>(phase_);
  // Too much delay has built up: keep the newest `min_depth_` packets and jump ahead to them,
  // never back.
  if (packets_.size() >= max_depth_) {
    drop_oldest_while_more_than(min_depth_);
    if (!packets_.empty()) next_seq_ = std::max(next_seq_, packets_.front().first);
  }
  if (packets_.empty()) {
    if (playing.lost_run >= max_gap_) {
      phase_ = JitterIdle{};
      return {};
    }
    ++playing.lost_run;
    ++next_seq_;
    return {JitterOutcome::Kind::Lost, {}};
  }
  const std::uint32_t k = packets_.front().first;
  if (k == next_seq_) return take_front(next_seq_ + 1);
  // Every held number is above next_seq_ while playing, so k - next_seq_ >= 1 here.
  if (k == next_seq_ + 1) {
    // Expecting 5 with 6 in front, this hands out a copy of 6 to recover 5; packet 6 stays held
    // for the next call.
    next_seq_ = k;
    ++playing.lost_run;
    return {JitterOutcome::Kind::Fec, packets_.front().second};
  }
  // With a maximum gap of 5 and 10 expected, 16 is played at once, while 15 first yields a loss
  // for 10.
  if (k - next_seq_ > max_gap_) return take_front(k + 1);
  ++next_seq_;
  ++playing.lost_run;
  return {JitterOutcome::Kind::Lost, {}};
}

}  // namespace ves::voice
