/*
 * Keeps a sliding window of answered pings and estimates the round trip and the server's tick from
 * it. The round trip averages several samples, while the tick relies on the fastest alone. A rate
 * change recomputes the stored corrections, so old and new samples stay comparable.
 */
#include "net/clock_sync.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ves::net {

namespace {

// Adds the ticks that pass in half a round trip: tick 1000 with 100 ms at 20 Hz gives 1001.
double corrected_tick(std::uint64_t pong_tick, double rtt, double rate) {
  return static_cast<double>(pong_tick) + 0.5 * rtt / 1000.0 * rate;
}

}  // namespace

void ClockSync::record_pong(std::uint64_t now_ms, std::uint64_t client_ms, std::uint64_t server_tick) {
  // A send time later than now counts as 0, since the unsigned subtraction would wrap.
  const std::uint64_t rtt_int = now_ms >= client_ms ? now_ms - client_ms : 0;
  const double rtt = static_cast<double>(rtt_int);
  samples_.push_back({rtt, static_cast<double>(now_ms), corrected_tick(server_tick, rtt, rate_), server_tick});
  while (samples_.size() > kClockSamples) samples_.pop_front();
}

void ClockSync::set_rate(std::uint32_t tick_rate) {
  rate_ = static_cast<double>(tick_rate);
  for (auto& s : samples_) s.server_tick = corrected_tick(s.pong_tick, s.rtt_ms, rate_);
}

double ClockSync::rtt() const {
  const std::size_t n = samples_.size();
  if (n == 0) return 0.0;
  std::vector<double> rtts;
  rtts.reserve(n);
  for (const auto& s : samples_) rtts.push_back(s.rtt_ms);
  std::sort(rtts.begin(), rtts.end(), [](double a, double b) { return std::isless(a, b); });
  // Rounds up, so five samples use three and a single one is still used.
  const std::size_t k = (n + 1) / 2;
  double sum = 0.0;
  for (std::size_t i = 0; i < k; ++i) sum += rtts[i];
  return sum / static_cast<double>(k);
}

double ClockSync::server_time(std::uint64_t now_ms) const {
  if (samples_.empty()) return 0.0;
  const ClockSample* best = &samples_.front();
  for (const auto& s : samples_) {
    if (s.rtt_ms < best->rtt_ms) best = &s;  // strict: the oldest of equal minima stays
  }
  return (static_cast<double>(now_ms) - best->local_ms) / 1000.0 * rate_ + best->server_tick;
}

}  // namespace ves::net
