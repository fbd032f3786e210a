#pragma once
// Bounded polling of the queues from a test thread, as a session client would take items:
// without waiting inside the queue, with short pauses in between.

#include <functional>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "net/queue.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {

// Pause between two polls: short against every bound, long enough not to spin a core.
inline constexpr std::chrono::microseconds kPollPause{500};

// The one value, or none when its sender left without one or the bound passed.
template <class T>
std::optional<T> poll_one(ves::net::OneShotReceiver<T>& rx, std::chrono::milliseconds bound = kWaitBound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    auto r = rx.try_receive();
    if (auto* v = std::get_if<T>(&r)) return std::move(*v);
    if (std::holds_alternative<ves::net::QueueEnded>(r)) return std::nullopt;
    std::this_thread::sleep_for(kPollPause);
  }
  return std::nullopt;
}

// Takes items until `stop` holds for one of them, the queue ends, or the bound passes.
template <class E>
std::vector<E> take_until(ves::net::Receiver<E>& rx, const std::function<bool(const E&)>& stop,
                          std::chrono::milliseconds bound = kWaitBound) {
  std::vector<E> out;
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    auto r = rx.try_receive();
    if (auto* e = std::get_if<E>(&r)) {
      out.push_back(std::move(*e));
      if (stop(out.back())) break;
    } else if (std::holds_alternative<ves::net::QueueEnded>(r)) {
      break;
    } else {
      std::this_thread::sleep_for(kPollPause);
    }
  }
  return out;
}

}  // namespace ves::testing
