/*
 * Passes UDP datagrams between a client and a fixed server over loopback, dropping or delaying
 * them as the options say. The front socket faces the client and the back socket the server; each
 * receive handler starts the next receive, and one thread runs them all. Replies go to whichever
 * address last sent to the front.
 */
#include "support/udp_relay.hpp"

#include <memory>

namespace ves::testing {

UdpRelay::UdpRelay(asio::ip::udp::endpoint server, RelayOptions options)
    : options_(options), server_(server), rng_(options.seed) {
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  front_.open(asio::ip::udp::v4());
  // Port 0 lets the system choose a free port, read back below through local_endpoint.
  front_.bind({loopback, 0});
  back_.open(asio::ip::udp::v4());
  back_.bind({loopback, 0});
  front_endpoint_ = front_.local_endpoint();
  // Both receives are posted before the thread starts, since run returns at once when there is no
  // work.
  receive_front();
  receive_back();
  thread_ = std::thread([this] {
    try {
      io_.run();
    } catch (...) {
    }
  });
}

UdpRelay::~UdpRelay() {
  // The thread is joined before the sockets and buffers its handlers use are destroyed.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void UdpRelay::forward(asio::ip::udp::socket& via, std::vector<std::uint8_t> data, asio::ip::udp::endpoint to,
                       double drop) {
  // The draw is below 1.0, so a rate of 0 drops nothing and a rate of 1 everything.
  if (std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < drop) {
    ++dropped_;
    return;
  }
  ++forwarded_;
  if (options_.delay.count() == 0) {
    std::error_code ec;
    via.send_to(asio::buffer(data), to, 0, ec);
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, options_.delay);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(data));
  // The handler owns timer and bytes: without it the timer would be destroyed, cancelling the
  // wait.
  timer->async_wait([timer, bytes, &via, to](const std::error_code& ec) {
    if (ec) return;
    std::error_code e;
    via.send_to(asio::buffer(*bytes), to, 0, e);
  });
}

void UdpRelay::receive_front() {
  front_.async_receive_from(asio::buffer(front_buf_), front_from_, [this](const std::error_code& ec, std::size_t n) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      client_ = front_from_;
      have_client_ = true;
      // Forced drops come before the random draw and consume none.
      if (drop_next_ > 0) {
        --drop_next_;
        ++dropped_;
        receive_front();
        return;
      }
      // Copied because the next receive reuses front_buf_.
      forward(back_, std::vector<std::uint8_t>(front_buf_.begin(), front_buf_.begin() + static_cast<std::ptrdiff_t>(n)),
              server_, options_.drop_to_server);
    }
    receive_front();
  });
}

void UdpRelay::receive_back() {
  back_.async_receive_from(asio::buffer(back_buf_), back_from_, [this](const std::error_code& ec, std::size_t n) {
    if (ec == asio::error::operation_aborted) return;
    // Datagrams from other senders, or before a client is known, are discarded uncounted.
    if (!ec && have_client_ && back_from_ == server_) {
      forward(front_, std::vector<std::uint8_t>(back_buf_.begin(), back_buf_.begin() + static_cast<std::ptrdiff_t>(n)),
              client_, options_.drop_to_client);
    }
    receive_back();
  });
}

}  // namespace ves::testing
