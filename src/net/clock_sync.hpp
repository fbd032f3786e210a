#pragma once
// Round-trip and server-tick estimates from answered pings. All times are milliseconds of the
// driver's own clock; no clock is read here.

#include <cstdint>
#include <deque>

namespace ves::net {

// Samples kept: enough to ride out a few slow answers, few enough to follow a changing path.
inline constexpr std::size_t kClockSamples = 16;

struct ClockSample final {
  double rtt_ms = 0.0;
  double local_ms = 0.0;
  double server_tick = 0.0;  // the pong's tick plus half the round trip in ticks
  std::uint64_t pong_tick = 0;  // the tick as the pong gave it, to redo the correction at a new rate
};

class ClockSync final {
 public:
  explicit ClockSync(std::uint32_t tick_rate) : rate_(static_cast<double>(tick_rate)) {}

  // Follows the rate the server announces (its welcome): the samples taken so far are
  // corrected at the new rate, and every estimate from now on extrapolates at it.
  void set_rate(std::uint32_t tick_rate);

  void record_pong(std::uint64_t now_ms, std::uint64_t client_ms, std::uint64_t server_tick);
  // Mean of the faster half of the samples (0.0 without samples).
  double rtt() const;
  // The server tick at `now_ms`, extrapolated from the fastest sample (0.0 without samples).
  double server_time(std::uint64_t now_ms) const;

  const std::deque<ClockSample>& samples() const noexcept { return samples_; }
  double rate() const noexcept { return rate_; }

 private:
  std::deque<ClockSample> samples_{};
  double rate_ = 0.0;
};

}  // namespace ves::net
