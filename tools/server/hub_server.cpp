/*
 * Runs the lobby: an accepted Hello creates a peer and is answered with the welcome, both avatars,
 * the expedition ticket and a greeting. Later chat and emotes are answered using the identity
 * stored in that peer. Movement, clock answers and snapshots come from the base class, whose pump
 * calls others for the strolling avatar. on_message and others run with the base's lock held.
 */
#include "hub_server.hpp"

#include <cmath>

namespace ves::local {
namespace {

constexpr std::uint32_t kWalkerId = 2;  // the lobby's other avatar
// Same seed as the crew mate's account in the expedition, so the lobby walker and the mate are one
// account to a client that visits both.
const protocol::Uuid kWalkerAccount = seeded_uuid(0xa1);
constexpr const char* kWalkerName = "Ayla";
constexpr const char* kPlayerName = "Gezgin";

using Msg = protocol::HubServerMsg;

Bytes encode(Msg::HubWelcome m) { return protocol::encode_hub_server_message(Msg{std::move(m)}); }
Bytes encode(Msg::Rejected m) { return protocol::encode_hub_server_message(Msg{std::move(m)}); }
Bytes encode(Msg::Avatar m) { return protocol::encode_hub_server_message(Msg{std::move(m)}); }
Bytes encode(Msg::HubChat m) { return protocol::encode_hub_server_message(Msg{std::move(m)}); }
Bytes encode(Msg::HubEmote m) { return protocol::encode_hub_server_message(Msg{std::move(m)}); }
Bytes encode(Msg::Notice m) { return protocol::encode_hub_server_message(Msg{std::move(m)}); }

}  // namespace

// The content pointer can be moved here because the tick rate is a constant and nothing else reads
// the pointer. The expedition ticket is not checked by this server, only passed on in the
// welcome's notice.
HubServer::HubServer(const testing::TestCertificate& certificate, std::shared_ptr<const content::Content> content,
                     std::string ticket, std::string expedition_ticket)
    : GameServer(certificate, "veskaran-hub/1", kHubTickHz, world::build_hub_region(), std::move(content)),
      ticket_(std::move(ticket)),
      expedition_ticket_(std::move(expedition_ticket)) {
  start();
}

// Ends the hooks before the tickets they read are destroyed.
HubServer::~HubServer() { stop(); }

std::vector<Bytes> HubServer::on_message(std::size_t conn, const Bytes& payload) {
  auto msg = protocol::decode_hub_client_message(payload);
  if (!msg) return {};
  auto it = peers_.find(conn);
  if (auto* hello = std::get_if<protocol::Hello>(&msg->value)) {
    if (it != peers_.end()) return {};
    // Only the ticket is checked; content and protocol version are left to the expedition. A
    // refusal creates no peer, so another Hello on this connection can still succeed.
    if (hello->ticket != ticket_)
      return {encode(Msg::Rejected{protocol::RejectReason{protocol::RejectReason::InvalidTicket{}}})};
    Peer& p = peers_[conn];
    p.welcomed = true;
    // Starts at 100, clear of the walker's id 2: connection 3 becomes 103.
    p.net_id = static_cast<std::uint32_t>(100 + conn);
    p.account = seeded_uuid(static_cast<std::uint8_t>(0x10 + conn));
    p.name = kPlayerName;
    p.welcomed_at = Clock::now();
    place(p, 30.0f, 30.0f);
    ++stats_.sessions;
    protocol::Profile own{p.account, p.name, {"cos.kemik_maske"}, std::nullopt, std::nullopt};
    protocol::Profile walker{kWalkerAccount, kWalkerName, {}, std::nullopt, seeded_uuid(0xc1)};
    // The welcome goes first because it carries the net_id by which the client can tell its own
    // avatar from the walker's in the messages that follow.
    return {encode(Msg::HubWelcome{"yerel-lobi", p.net_id, p.account, tick_at(Clock::now()), tick_hz_}),
            encode(Msg::Avatar{p.net_id, std::move(own)}),
            encode(Msg::Avatar{kWalkerId, std::move(walker)}),
            encode(Msg::Notice{"sefer bileti: " + expedition_ticket_}),
            encode(Msg::HubChat{"genel", kWalkerAccount, kWalkerName, "Merhaba! Sefer hazır."})};
  }
  if (it == peers_.end()) return {};
  const Peer& p = it->second;
  // Account and name come from the stored peer, not from the message; channel and text are
  // returned as received.
  if (auto* chat = std::get_if<protocol::HubClientMsg::Chat>(&msg->value))
    return {encode(Msg::HubChat{chat->channel, p.account, p.name, chat->text})};
  if (auto* emote = std::get_if<protocol::HubClientMsg::Emote>(&msg->value))
    return {encode(Msg::HubEmote{p.net_id, emote->emote})};
  return {};
}

std::vector<protocol::EntityState> HubServer::others(double seconds) {
  // Half a radian a second round a circle of 6 m: a slow stroll across the lobby.
  const double a = seconds * 0.5;
  // Circles (40, 36), taking 2π / 0.5, about 12.6 s, per turn at 3 m/s. The heading passed below
  // is the tangent: at time 0 the walker stands at (46, 36) and faces +z.
  const float x = float(40.0 + 6.0 * std::cos(a)), z = float(36.0 + 6.0 * std::sin(a));
  const float y = region_.height_at(x, z).value_or(0.0f);
  return {moving_entity(kWalkerId, protocol::EntityKind::Player, x, y, z, float(-std::sin(a)), float(std::cos(a)), 100)};
}

}  // namespace ves::local
