/*
 * Turns the message types into what others consume: bytes, display text and script names. The
 * encode and decode functions merely fix the message type and hand over to the codec's templates,
 * so the format comes from the wire records alone. Texts and names are picked from the active
 * variant alternative or the enum value, and the returned views point at string literals that
 * outlive the message.
 */
#include "protocol/messages.hpp"

#include <utility>

#include "protocol/codec.hpp"

namespace ves::protocol {
namespace {

// Merges lambdas into one callable by inheriting from them; the using line makes their call
// operators compete in ordinary overload resolution.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the lambda types from the braces, since closure types have no name to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Copies field by field because the two structs order their members differently.
Hello Hello::make(const ContentIdentity& identity, std::string client, std::string ticket) {
  Hello h;
  h.protocol = identity.protocol;
  h.content_version = identity.content_version;
  h.content_hash = identity.content_hash;
  h.worldgen = identity.worldgen;
  h.sim = identity.sim;
  h.client = std::move(client);
  h.ticket = std::move(ticket);
  return h;
}

std::string text(const RejectReason& reason) {
  using R = RejectReason;
  // There is no catch-all lambda, so a new reason fails to compile until it gets a text here.
  return std::visit(
      Overloaded{
          [](const R::UpdateRequired&) -> std::string { return "güncelleme gerekli"; },
          [](const R::InvalidTicket&) -> std::string { return "geçersiz bilet"; },
          [](const R::TicketExpired&) -> std::string { return "biletin süresi doldu"; },
          [](const R::WrongServer&) -> std::string { return "bilet bu sunucu için değil"; },
          [](const R::ServerFull&) -> std::string { return "sunucu dolu"; },
          [](const R::ExpeditionNotFound&) -> std::string { return "sefer bulunamadı"; },
          [](const R::ExpeditionEnded&) -> std::string { return "sefer sona erdi"; },
          [](const R::ServerError& e) -> std::string { return "sunucu hatası: " + e.text; },
      },
      reason.value);
}

std::string_view name(EndOutcome outcome) {
  return outcome == EndOutcome::Lost ? "lost" : "returned";
}

std::string_view name(DiscoveryKind kind) {
  switch (kind) {
    case DiscoveryKind::Anchor: return "anchor";
    case DiscoveryKind::Wonder: return "wonder";
    // Leaves through the final return, which also gives a value outside the enum a result.
    case DiscoveryKind::FirstFire: break;
  }
  return "first_fire";
}

std::string_view script_name(const GameEvent& event) {
  // Position i names alternative i: an event holding `Downed` has index 5 and yields "downed".
  static constexpr std::string_view kNames[] = {
      "discovery", "beacon_lit", "fuel_delivered", "item_found", "cache_recovered", "downed",
      "revived",   "extracted",  "lantern_out",    "connection", "notice"};
  // Breaks the build when an alternative is added without a name.
  static_assert(std::size(kNames) == std::variant_size_v<decltype(event.value)>);
  return kNames[event.value.index()];
}

std::string_view script_name(const EntityInfo& info) {
  // Follows the variant order too: `BeaconSite` is 4 and `Beacon` is 5.
  static constexpr std::string_view kNames[] = {
      "player",      "vein",   "relic",    "personal", "beacon_site", "beacon",
      "landmark",    "cache",  "light",    "moth",     "fuel_pickup"};
  static_assert(std::size(kNames) == std::variant_size_v<decltype(info.value)>);
  return kNames[info.value.index()];
}

Bytes encode_hub_message(const HubClientMsg& msg) { return encode_value(msg); }
Bytes encode_session_message(const SessionClientMsg& msg) { return encode_value(msg); }

std::expected<HubServerMsg, ProtocolError> decode_hub_message(std::span<const std::uint8_t> in) {
  return decode_value<HubServerMsg>(in);
}
std::expected<SessionServerMsg, ProtocolError> decode_session_message(
    std::span<const std::uint8_t> in) {
  return decode_value<SessionServerMsg>(in);
}

Bytes encode_hub_server_message(const HubServerMsg& msg) { return encode_value(msg); }
Bytes encode_session_server_message(const SessionServerMsg& msg) { return encode_value(msg); }

std::expected<HubClientMsg, ProtocolError> decode_hub_client_message(
    std::span<const std::uint8_t> in) {
  return decode_value<HubClientMsg>(in);
}
std::expected<SessionClientMsg, ProtocolError> decode_session_client_message(
    std::span<const std::uint8_t> in) {
  return decode_value<SessionClientMsg>(in);
}

}  // namespace ves::protocol
