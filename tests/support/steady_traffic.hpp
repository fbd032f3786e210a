#pragma once
// Both ends of a session at a steady 30 Hz, as in play: the client queues an input and the
// server sends a snapshot datagram every step, each from a thread of its own, until stopped.
// The transport behaves differently while traffic is steady (acknowledgements ride on the
// packets that go anyway), so tests of that need traffic shaped like a game's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "net/session.hpp"
#include "support/fake_protocol.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {

inline constexpr auto kSteadyStep = std::chrono::microseconds(33'333);

class SteadyTraffic final {
 public:
  SteadyTraffic(ves::net::Sender<ves::net::ClientCommand<FakeProto>> commands, QuicTestServer& server,
                std::size_t conn)
      : client_([this, commands]() mutable {
          auto next = Clock::now();
          for (std::uint32_t seq = 1; !stop_; ++seq) {
            commands.send({typename ves::net::ClientCommand<FakeProto>::Input{{seq}}});
            inputs_ = seq;
            next += kSteadyStep;
            std::this_thread::sleep_until(next);
          }
        }),
        server_([this, &server, conn] {
          auto next = Clock::now();
          for (std::uint64_t tick = 1; !stop_; ++tick) {
            server.send_datagram(conn, FakeProto::fragment(tick, 0, 1, Bytes(200, 0x42)));
            snapshots_ = tick;
            next += kSteadyStep;
            std::this_thread::sleep_until(next);
          }
        }) {}
  SteadyTraffic(const SteadyTraffic&) = delete;
  SteadyTraffic& operator=(const SteadyTraffic&) = delete;
  ~SteadyTraffic() { stop(); }

  void stop() {
    stop_ = true;
    if (client_.joinable()) client_.join();
    if (server_.joinable()) server_.join();
  }
  std::uint32_t inputs() const { return inputs_; }
  std::uint64_t snapshots() const { return snapshots_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> inputs_{0};
  std::atomic<std::uint64_t> snapshots_{0};
  std::thread client_;
  std::thread server_;
};

}  // namespace ves::testing
