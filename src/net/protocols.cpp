/*
 * Wraps pings, inputs and voice in ClientDatagram and serialises them through
 * protocol::encode_datagram. Inputs and voice are first copied out of the caller's spans, so those
 * buffers need to stay valid only during the call.
 */
#include "net/protocols.hpp"

namespace ves::net {

Bytes DatagramProtocol::encode_ping(std::uint64_t client_ms) {
  return protocol::encode_datagram(protocol::ClientDatagram{protocol::ClientDatagram::Ping{client_ms}});
}

Bytes DatagramProtocol::encode_inputs(std::uint64_t ack_tick, std::span<const InputFrame> newest_first) {
  return protocol::encode_datagram(protocol::ClientDatagram{
      protocol::ClientDatagram::Inputs{ack_tick, std::vector<InputFrame>(newest_first.begin(), newest_first.end())}});
}

Bytes DatagramProtocol::encode_voice(std::uint32_t seq, std::span<const std::uint8_t> payload) {
  return protocol::encode_datagram(
      protocol::ClientDatagram{protocol::ClientDatagram::Voice{seq, Bytes(payload.begin(), payload.end())}});
}

}  // namespace ves::net
