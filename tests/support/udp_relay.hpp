#pragma once
// A UDP relay for one client on loopback that drops or delays a chosen fraction of the
// packets in each direction, to put the QUIC handshake and the close path under loss. Runs on
// its own thread; stopped by its destructor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "net/asio.hpp"

namespace ves::testing {

struct RelayOptions final {
  double drop_to_server = 0.0;  // fraction of client packets dropped
  double drop_to_client = 0.0;  // fraction of server packets dropped
  std::chrono::milliseconds delay{0};  // added to every forwarded packet
  std::uint32_t seed = 1;
};

class UdpRelay final {
 public:
  UdpRelay(asio::ip::udp::endpoint server, RelayOptions options);
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  ~UdpRelay();

  // Where the client sends its packets.
  asio::ip::udp::endpoint endpoint() const { return front_endpoint_; }
  std::uint64_t dropped() const { return dropped_; }
  // Drops the next `n` client packets, whatever the drop fraction says.
  void drop_next_to_server(int n) { drop_next_ = n; }
  std::uint64_t forwarded() const { return forwarded_; }

 private:
  void receive_front();
  void receive_back();
  void forward(asio::ip::udp::socket& via, std::vector<std::uint8_t> data, asio::ip::udp::endpoint to, double drop);

  RelayOptions options_{};
  asio::io_context io_{1};
  asio::ip::udp::socket front_{io_};
  asio::ip::udp::socket back_{io_};
  asio::ip::udp::endpoint server_{};
  asio::ip::udp::endpoint front_endpoint_{};
  asio::ip::udp::endpoint client_{};
  bool have_client_ = false;
  std::mt19937 rng_{};
  std::vector<std::uint8_t> front_buf_ = std::vector<std::uint8_t>(65536);
  std::vector<std::uint8_t> back_buf_ = std::vector<std::uint8_t>(65536);
  asio::ip::udp::endpoint front_from_{};
  asio::ip::udp::endpoint back_from_{};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> forwarded_{0};
  std::atomic<int> drop_next_{0};
  std::thread thread_{};
};

}  // namespace ves::testing
