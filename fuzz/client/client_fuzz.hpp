#pragma once
// What the two client targets share: reading the input as a series of steps, and turning the
// bytes of a step into what the transport hands a client (a server message, or a datagram that
// went through the snapshot assembler as the driver does it).

#include <bit>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/loader.hpp"
#include "net/protocols.hpp"
#include "protocol/datagrams.hpp"

namespace ves::fuzzing {

inline void require(bool ok, int line = __builtin_LINE()) {
  if (!ok) {
    std::fprintf(stderr, "requirement at line %d broken\n", line);
    __builtin_trap();
  }
}

struct Input final {
  const std::uint8_t* p;
  std::size_t n;
  bool empty() const { return n == 0; }
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | std::uint32_t{u16()} << 16); }
  std::uint64_t u64() { return u32() | std::uint64_t{u32()} << 32; }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  // A run of bytes whose length comes first (at most `max`).
  std::vector<std::uint8_t> bytes(std::size_t max) {
    std::size_t len = u16() % (max + 1);
    if (len > n) len = n;
    std::vector<std::uint8_t> out(p, p + len);
    p += len;
    n -= len;
    return out;
  }
  std::string text(std::size_t max) {
    const auto b = bytes(max);
    return std::string(b.begin(), b.end());
  }
};

// The node's input of one tick (the client numbers it).
inline protocol::InputFrame input_frame(Input& in) {
  protocol::InputFrame f;
  f.move_x = static_cast<std::int8_t>(in.byte());
  f.move_z = static_cast<std::int8_t>(in.byte());
  f.yaw = in.u16();
  f.buttons = in.u16();
  f.actions = in.byte();
  f.lantern = in.byte();
  return f;
}

inline std::shared_ptr<const content::Content> builtin_content() {
  static const auto c = [] {
    auto r = content::load_embedded();
    require(r.has_value());
    return std::make_shared<const content::Content>(std::move(*r));
  }();
  return c;
}

// A snapshot made from the input, near the origin so it lands on the region, cut into the
// fragments a server sends: the way to the assembler's baselines that raw bytes seldom find.
inline std::vector<protocol::Bytes> snapshot_datagrams(Input& in, std::uint32_t own_id) {
  protocol::Snapshot s;
  s.tick = in.byte() + 1u;
  const std::uint8_t b = in.byte();
  s.baseline = b < 128 ? 0 : (b < 250 && s.tick > 1 ? s.tick - 1 - (b % 4) : in.u64());
  if (in.byte() & 1) {
    protocol::PlayerState me;
    me.state = static_cast<protocol::LifeState>(in.byte() % 4);
    me.input_ack = in.u32() % 64;
    s.me = me;
  }
  for (int i = in.byte() % 6; i > 0; --i) {
    protocol::EntityState e;
    e.id = (in.byte() & 1) ? own_id : in.byte() % 8;
    e.kind = static_cast<protocol::EntityKind>(in.byte() % 12);
    e.x = static_cast<std::int32_t>(in.u16()) * 10;
    e.y = static_cast<std::int32_t>(static_cast<std::int16_t>(in.u16()));
    e.z = static_cast<std::int32_t>(in.u16()) * 10;
    e.yaw = in.u16();
    e.state = in.byte();
    s.entities.push_back(e);
  }
  for (int i = in.byte() % 3; i > 0; --i) s.removed.push_back(in.byte() % 8);
  const protocol::Bytes joined = protocol::encode_snapshot(s);
  const std::size_t pieces = 1 + in.byte() % 3;
  const std::size_t per = (joined.size() + pieces - 1) / pieces;
  std::vector<protocol::Bytes> out;
  for (std::size_t k = 0; k < pieces; ++k) {
    protocol::SnapshotFragment f;
    f.tick = s.tick;
    f.index = static_cast<std::uint8_t>(k);
    f.count = static_cast<std::uint8_t>(pieces);
    const std::size_t from = std::min(joined.size(), k * per);
    const std::size_t to = std::min(joined.size(), from + per);
    f.bytes.assign(joined.begin() + static_cast<std::ptrdiff_t>(from),
                   joined.begin() + static_cast<std::ptrdiff_t>(to));
    out.push_back(protocol::encode_server_datagram(protocol::ServerDatagram{std::move(f)}));
  }
  // Now and then a fragment twice, or the pieces out of order.
  if (out.size() > 1 && (in.byte() & 3) == 0) std::swap(out.front(), out.back());
  if ((in.byte() & 3) == 0) out.push_back(out.front());
  return out;
}

// One datagram through the assembler, as the driver turns it into an event (none for nothing).
template <class P>
std::optional<net::NetEvent<P>> datagram_event(typename P::Assembly& assembly,
                                               std::span<const std::uint8_t> bytes, double clock) {
  using Event = net::NetEvent<P>;
  using DE = net::DatagramEvent<P>;
  auto ev = P::on_datagram(assembly, bytes);
  if (auto* snap = std::get_if<std::unique_ptr<typename P::AppliedSnapshot>>(&ev.value)) {
    require(*snap != nullptr);
    return Event{typename Event::Snapshot{std::move(*snap)}};
  }
  if (auto* pong = std::get_if<typename DE::Pong>(&ev.value)) {
    return Event{typename Event::Clock{clock, static_cast<double>(pong->server_tick)}};
  }
  if (auto* voice = std::get_if<typename DE::Voice>(&ev.value)) {
    return Event{typename Event::VoicePacket{voice->net_id, voice->seq, std::move(voice->payload)}};
  }
  return std::nullopt;
}

}  // namespace ves::fuzzing
