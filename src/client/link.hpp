#pragma once
// What a network client needs of its connection: the address lookup, the three states
// of the link, and taking what the transport has delivered without ever waiting for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "net/asio.hpp"
#include "net/queue.hpp"
#include "net/session.hpp"

namespace ves::client::net_link {

// Closing reason of a connect attempt whose task ended without reporting anything.
inline constexpr std::string_view kConnectFailed = "bağlantı kurulamadı";
// Prefix of a lookup that found no address; the address text follows.
inline constexpr std::string_view kUnresolvedPrefix = "adres çözülemedi: ";
// A certificate fingerprint that is not 64 hexadecimal digits.
inline constexpr std::string_view kBadPin = "sertifika parmak izi geçersiz";

// Blocking lookup of "host:port" ("[v6]:port" for an IPv6 literal) on the calling thread; the
// first address the system returns is used. A failed lookup gives the system's own text; a text
// without a valid port (see parse_port), one holding a NUL, or a lookup that finds nothing,
// gives kUnresolvedPrefix and the address.
std::expected<asio::ip::udp::endpoint, std::string> resolve_address(std::string_view address);

// A port as the address text gives it: 1 to 65535 in decimal digits only (no sign, no space, no
// service name).
std::optional<std::uint16_t> parse_port(std::string_view text);

namespace link_state {
template <class P>
struct Connecting final {
  net::OneShotReceiver<net::ConnectOutcome<P>> outcome{};
};
template <class P>
struct Connected final {
  net::SessionLink<P> link{};
};
struct Closed final {};
}  // namespace link_state

template <class P>
using LinkState = std::variant<link_state::Connecting<P>, link_state::Connected<P>, link_state::Closed>;

// What taking the connect outcome found.
enum class LinkStep {
  Waiting,    // no outcome yet, or the link was already closed: nothing to take from it
  Connected,  // the link is (now) connected: its events may be taken
  Failed,     // the attempt failed just now: the link is closed and `failure` holds the text
};

// Takes the connect outcome if it has arrived, moving the link on; never waits.
template <class P>
LinkStep advance_link(LinkState<P>& link, std::string& failure) {
  if (std::holds_alternative<link_state::Connected<P>>(link)) return LinkStep::Connected;
  auto* connecting = std::get_if<link_state::Connecting<P>>(&link);
  if (connecting == nullptr) return LinkStep::Waiting;
  auto got = connecting->outcome.try_receive();
  if (std::holds_alternative<net::QueueEmpty>(got)) return LinkStep::Waiting;
  if (auto* outcome = std::get_if<net::ConnectOutcome<P>>(&got)) {
    if (outcome->has_value()) {
      auto session = std::move(**outcome);
      link = link_state::Connected<P>{std::move(session)};
      return LinkStep::Connected;
    }
    failure = std::move(outcome->error());
  } else {
    failure = kConnectFailed;
  }
  link = link_state::Closed{};
  return LinkStep::Failed;
}

// Every event already queued, oldest first; none while the link is not connected.
template <class P>
std::vector<net::NetEvent<P>> take_events(LinkState<P>& link) {
  std::vector<net::NetEvent<P>> out;
  auto* connected = std::get_if<link_state::Connected<P>>(&link);
  if (connected == nullptr) return out;
  (void)connected->link.events.take_all(out);  // the driver's last event says when it ended
  return out;
}

// Queues a command while connected; anything else drops it, as does a queue whose driver ended.
template <class P>
void queue_command(LinkState<P>& link, net::ClientCommand<P> command) {
  if (auto* connected = std::get_if<link_state::Connected<P>>(&link)) {
    connected->link.commands.send(std::move(command));
  }
}

}  // namespace ves::client::net_link
