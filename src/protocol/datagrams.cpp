/*
 * Gives enum values their text names and binds the generic codec to the concrete datagram and
 * snapshot types. The client encodes ClientDatagram and decodes ServerDatagram, and the server
 * functions do the reverse.
 */
#include "protocol/datagrams.hpp"

#include "protocol/codec.hpp"

namespace ves::protocol {

std::string_view name(EntityKind kind) {
  static constexpr std::string_view kNames[] = {
      "player", "moth",     "vein",  "relic", "personal",    "beacon_site",
      "beacon", "landmark", "flare", "decoy", "fuel_pickup", "cache"};
  // This ties the table's length to wire_variants but not its order: names are looked up by
  // enumerator value, so both lists must be kept in the same sequence.
  static_assert(std::size(kNames) == wire_variants(EntityKind{}));
  const auto i = static_cast<std::size_t>(kind);
  // A value outside the enum, possible through a cast, gives an empty view instead of a read past
  // the table.
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

std::string_view name(LifeState state) {
  static constexpr std::string_view kNames[] = {"active", "downed", "extracted"};
  static_assert(std::size(kNames) == wire_variants(LifeState{}));
  const auto i = static_cast<std::size_t>(state);
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

std::string_view name(InteractKind kind) {
  static constexpr std::string_view kNames[] = {
      "harvest",     "pick_relic",   "pick_personal", "pick_cache", "pick_fuel",
      "light_beacon", "feed_beacon", "revive",        "carry"};
  static_assert(std::size(kNames) == wire_variants(InteractKind{}));
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

Bytes encode_datagram(const ClientDatagram& datagram) { return encode_value(datagram); }

std::expected<ServerDatagram, ProtocolError> decode_datagram(std::span<const std::uint8_t> in) {
  return decode_value<ServerDatagram>(in);
}

Bytes encode_server_datagram(const ServerDatagram& datagram) { return encode_value(datagram); }

std::expected<ClientDatagram, ProtocolError> decode_client_datagram(
    std::span<const std::uint8_t> in) {
  return decode_value<ClientDatagram>(in);
}

Bytes encode_snapshot(const Snapshot& snapshot) { return encode_value(snapshot); }

// Expects the whole encoded snapshot, so fragments have to be joined in index order first.
std::expected<Snapshot, ProtocolError> decode_snapshot(std::span<const std::uint8_t> in) {
  return decode_value<Snapshot>(in);
}

}  // namespace ves::protocol
