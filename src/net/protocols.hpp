#pragma once
// The two protocol descriptions the tasks run with: the hub and the expedition. They differ
// only in their stream message types, their protocol identifier and their tick rate; the
// datagrams and snapshot assembly are shared.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/session.hpp"
#include "protocol/datagrams.hpp"
#include "protocol/messages.hpp"
#include "protocol/snapshot_assembler.hpp"

namespace ves::net {

// What both protocols share: datagrams and the snapshot assembler.
struct DatagramProtocol {
  using InputFrame = protocol::InputFrame;
  using AppliedSnapshot = protocol::AppliedSnapshot;
  using Assembly = protocol::SnapshotAssembler;

  static Bytes encode_ping(std::uint64_t client_ms);
  static Bytes encode_inputs(std::uint64_t ack_tick, std::span<const InputFrame> newest_first);
  static Bytes encode_voice(std::uint32_t seq, std::span<const std::uint8_t> payload);
  static std::uint64_t last_applied(const Assembly& a) { return a.last_applied(); }
};

// Decodes one server datagram (dropped when it does not decode) and feeds fragments to the
// assembler.
template <class P>
DatagramEvent<P> decode_server_datagram(protocol::SnapshotAssembler& assembly, std::span<const std::uint8_t> bytes) {
  using DE = DatagramEvent<P>;
  auto d = protocol::decode_datagram(bytes);
  if (!d) return {};
  if (auto* frag = std::get_if<protocol::SnapshotFragment>(&d->value)) {
    auto r = assembly.push(std::move(*frag));
    // A snapshot that does not decode is dropped like a bad datagram.
    if (r && *r) return {std::make_unique<protocol::AppliedSnapshot>(std::move(**r))};
    return {};
  }
  if (auto* pong = std::get_if<protocol::ServerDatagram::Pong>(&d->value)) {
    return {typename DE::Pong{pong->client_ms, pong->server_tick}};
  }
  auto& voice = std::get<protocol::ServerDatagram::Voice>(d->value);
  return {typename DE::Voice{voice.net_id, voice.seq, std::move(voice.payload)}};
}

struct HubProtocol final : DatagramProtocol {
  using ClientMsg = protocol::HubClientMsg;
  using ServerMsg = protocol::HubServerMsg;
  static constexpr std::string_view kAlpn = "veskaran-hub/1";
  // The hub's driver rate until its welcome announces its own.
  static constexpr std::uint32_t kTickRate = 15;

  static Bytes encode_client(const ClientMsg& m) { return protocol::encode_hub_message(m); }
  static std::expected<ServerMsg, std::string> decode_server(std::span<const std::uint8_t> b) {
    auto r = protocol::decode_hub_message(b);
    if (!r) return std::unexpected(protocol::text(r.error()));
    return std::move(*r);
  }
  static std::optional<std::uint32_t> announced_tick_rate(const ServerMsg& m) {
    if (auto* w = std::get_if<ServerMsg::HubWelcome>(&m.value)) return w->tick_hz;
    return std::nullopt;
  }
  static DatagramEvent<HubProtocol> on_datagram(Assembly& a, std::span<const std::uint8_t> b) {
    return decode_server_datagram<HubProtocol>(a, b);
  }
};

struct SessionProtocol final : DatagramProtocol {
  using ClientMsg = protocol::SessionClientMsg;
  using ServerMsg = protocol::SessionServerMsg;
  static constexpr std::string_view kAlpn = "veskaran-session/1";

  static Bytes encode_client(const ClientMsg& m) { return protocol::encode_session_message(m); }
  static std::expected<ServerMsg, std::string> decode_server(std::span<const std::uint8_t> b) {
    auto r = protocol::decode_session_message(b);
    if (!r) return std::unexpected(protocol::text(r.error()));
    return std::move(*r);
  }
  static std::optional<std::uint32_t> announced_tick_rate(const ServerMsg& m) {
    if (auto* w = std::get_if<protocol::SessionWelcome>(&m.value)) return w->tick_hz;
    return std::nullopt;
  }
  static DatagramEvent<SessionProtocol> on_datagram(Assembly& a, std::span<const std::uint8_t> b) {
    return decode_server_datagram<SessionProtocol>(a, b);
  }
};

using HubCommand = ClientCommand<HubProtocol>;
using HubEvent = NetEvent<HubProtocol>;
using HubLink = SessionLink<HubProtocol>;
using ExpeditionCommand = ClientCommand<SessionProtocol>;
using ExpeditionEvent = NetEvent<SessionProtocol>;
using ExpeditionLink = SessionLink<SessionProtocol>;

}  // namespace ves::net
