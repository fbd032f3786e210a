#pragma once
// The transport's error values and their display texts.

#include <cstdint>
#include <string>

namespace ves::net {

// Which step of the transport failed; the order is the order of the display table.
enum class NetErrorKind : std::uint8_t {
  Tls,             // building the TLS configuration
  Io,              // binding the UDP socket
  Connect,         // the QUIC client refused to start connecting
  ConnectionLost,  // the handshake failed, or the connection was gone when the stream opened
  Write,           // a stream write failed
  Read,            // a stream read failed, or the stream ended inside a frame
  Datagram,        // a datagram could not be sent (never reported)
  Protocol,        // a frame payload did not decode
  FrameTooLarge,   // a frame length above the limit
  Certificate,     // generating a certificate failed (no operation of this library)
};

// One transport error: its kind and its payload (the inner text, or the frame length).
struct NetError final {
  NetErrorKind kind = NetErrorKind::Io;
  std::string detail{};     // the inner error text (every kind but FrameTooLarge)
  std::uint64_t length = 0;  // FrameTooLarge only: the refused length in bytes

  static NetError tls(std::string d) { return {NetErrorKind::Tls, std::move(d), 0}; }
  static NetError io(std::string d) { return {NetErrorKind::Io, std::move(d), 0}; }
  static NetError connect(std::string d) { return {NetErrorKind::Connect, std::move(d), 0}; }
  static NetError connection_lost(std::string d) { return {NetErrorKind::ConnectionLost, std::move(d), 0}; }
  static NetError write(std::string d) { return {NetErrorKind::Write, std::move(d), 0}; }
  static NetError read(std::string d) { return {NetErrorKind::Read, std::move(d), 0}; }
  static NetError datagram(std::string d) { return {NetErrorKind::Datagram, std::move(d), 0}; }
  // `d` is the display text of the protocol error.
  static NetError protocol(std::string d) { return {NetErrorKind::Protocol, std::move(d), 0}; }
  static NetError frame_too_large(std::uint64_t n) { return {NetErrorKind::FrameTooLarge, {}, n}; }
  static NetError certificate(std::string d) { return {NetErrorKind::Certificate, std::move(d), 0}; }

  friend bool operator==(const NetError&, const NetError&) = default;
};

// The display text: the kind's Turkish template with the payload filled in.
std::string text(const NetError& e);

}  // namespace ves::net
