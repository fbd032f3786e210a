/*
 * Turns the address text a client is given into a UDP endpoint. The text is split and its port
 * checked before the system's resolver is called, so malformed input fails without a lookup.
 */
#include "client/link.hpp"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <memory>

namespace ves::client::net_link {

namespace {

std::string unresolved(std::string_view address) {
  std::string out(kUnresolvedPrefix);
  out += address;
  return out;
}

}  // namespace

std::expected<asio::ip::udp::endpoint, std::string> resolve_address(std::string_view address) {
  // The lookup takes C strings: a NUL inside the text would resolve its prefix.
  if (address.find('\0') != std::string_view::npos) return std::unexpected(unresolved(address));
  // The last colon separates the port, because an IPv6 host contains colons itself: "[::1]:7000"
  // splits into "[::1]" and "7000", and the brackets are then stripped.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(unresolved(address));
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::unexpected(unresolved(address));
  const auto port = parse_port(address.substr(colon + 1));
  if (!port) return std::unexpected(unresolved(address));
  // getaddrinfo needs terminated strings, which a view into the address does not provide.
  const std::string host_text(host);
  const std::string port_text = std::to_string(*port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The port is a number, never a service name to be looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found);
  if (rc != 0) {
    // The system's text, where it has one (Windows can answer some codes with none).
    std::string text = ::gai_strerror(rc);
    return std::unexpected(text.empty() ? unresolved(address) : std::move(text));
  }
  // Frees the list on each return below; the chosen address is copied into the endpoint before
  // that happens.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    asio::ip::udp::endpoint ep;
    // The length has to be set first, as it differs between IPv4 and IPv6 and the copy fills
    // exactly that much.
    ep.resize(static_cast<std::size_t>(a->ai_addrlen));
    std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
    return ep;
  }
  return std::unexpected(unresolved(address));
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 655359 and cannot overflow however long
    // the text is. Leading zeros pass: "007" is 7.
    if (value > 65'535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace ves::client::net_link
