/*
 * Estimates the server tick as a base tick plus elapsed seconds times the rate, moving tick and
 * instant together at each correction, with synced_ deciding whether snapshots may still steer it.
 */
#include "client/tick_clock.hpp"

#include <cmath>

namespace ves::client {
namespace {

// Whole seconds plus the nanosecond remainder, each converted on its own: the same double as the
// servers' clocks give for the same span.
double seconds_since(Instant base, Instant reading) noexcept {
  if (reading <= base) return 0.0;
  const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(reading - base);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto nanos = span - whole;
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

double TickClock::now(Instant reading) const noexcept {
  return base_tick_ + seconds_since(base_instant_, reading) * tick_rate_;
}

void TickClock::sample(double server_tick, Instant reading) noexcept {
  if (synced_) {
    // Must be taken before base_instant_ changes below.
    const double estimate = now(reading);
    const double d = server_tick - estimate;
    // At 20 ticks per second, an estimate of 100 and a sample of 104 give 102, while a sample of
    // 130 is more than 20 away and is taken as it is.
    base_tick_ = std::abs(d) <= tick_rate_ ? estimate + 0.5 * d : server_tick;
  } else {
    base_tick_ = server_tick;
  }
  base_instant_ = reading;
  synced_ = true;
}

void TickClock::restart(std::uint64_t tick, std::uint32_t tick_hz, Instant reading) noexcept {
  tick_rate_ = static_cast<double>(tick_hz);
  synced_ = false;
  base_tick_ = static_cast<double>(tick);
  base_instant_ = reading;
}

void TickClock::on_snapshot(std::uint64_t tick, Instant reading) noexcept {
  if (synced_) return;
  base_tick_ = static_cast<double>(tick);
  base_instant_ = reading;
}

}  // namespace ves::client
