#pragma once
// The client's estimate of the server's current tick: a base tick at a base instant advanced at
// the tick rate, re-anchored by each welcome, by snapshots until the first clock sample, and by
// the transport's clock samples after it. Readings of the monotonic clock are passed in.

#include <chrono>
#include <cstdint>

namespace ves::client {

using Instant = std::chrono::steady_clock::time_point;

class TickClock final {
 public:
  TickClock() = default;
  // The clock of a new connection: tick 0 at `reading`, unsynced.
  TickClock(double tick_rate, Instant reading) noexcept
      : base_instant_(reading), tick_rate_(tick_rate) {}

  // The estimated server tick at `reading`; a reading before the base instant counts as the
  // base instant itself.
  double now(Instant reading) const noexcept;

  // Applies a server-tick estimate from a clock sample. Once synced, a sample within one
  // second's worth of ticks moves the estimate half way towards it; anything else, and the
  // first sample after a welcome, replaces it.
  void sample(double server_tick, Instant reading) noexcept;

  // Rebases on a welcome's tick and rate; the next sample replaces the estimate outright.
  void restart(std::uint64_t tick, std::uint32_t tick_hz, Instant reading) noexcept;

  // An applied snapshot's tick is the best estimate there is until the first clock sample.
  // Does nothing once synced.
  void on_snapshot(std::uint64_t tick, Instant reading) noexcept;

  double base_tick() const noexcept { return base_tick_; }
  Instant base_instant() const noexcept { return base_instant_; }
  double tick_rate() const noexcept { return tick_rate_; }
  bool synced() const noexcept { return synced_; }

 private:
  double base_tick_ = 0.0;
  Instant base_instant_{};
  double tick_rate_ = 0.0;
  bool synced_ = false;
};

}  // namespace ves::client
