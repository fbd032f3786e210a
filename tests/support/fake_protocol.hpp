#pragma once
// A small stand-in protocol for the transport tests: messages are their raw bytes (a payload
// starting with 0xFF, or an empty one, does not decode), datagrams a tag byte and
// little-endian fields. It lets the framing and the tasks be tested on their own, apart from
// the real message set.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/session.hpp"

namespace ves::testing {

using ves::net::Bytes;

struct FakeProto final {
  struct ClientMsg {
    Bytes bytes{};
  };
  struct ServerMsg {
    Bytes bytes{};
  };
  struct InputFrame {
    std::uint32_t seq = 0;
  };
  struct AppliedSnapshot {
    std::uint64_t tick = 0;
    Bytes joined{};
  };
  struct Assembly {
    std::uint64_t last_applied = 0;
    std::map<std::uint64_t, std::map<std::uint8_t, Bytes>> partial{};
  };

  static constexpr const char* kDecodeError = "mesaj kod çözme hatası";

  static Bytes encode_client(const ClientMsg& m) { return m.bytes; }
  // A message 'R' followed by a u32 announces a tick rate, as a welcome does.
  static std::optional<std::uint32_t> announced_tick_rate(const ServerMsg& m) {
    if (m.bytes.size() == 5 && m.bytes[0] == 'R') return static_cast<std::uint32_t>(get(m.bytes, 1, 4));
    return std::nullopt;
  }
  static Bytes rate_message(std::uint32_t rate) {
    Bytes out{'R'};
    put(out, rate, 4);
    return out;
  }
  static std::expected<ServerMsg, std::string> decode_server(std::span<const std::uint8_t> b) {
    if (b.empty() || b[0] == 0xFF) return std::unexpected(std::string(kDecodeError));
    return ServerMsg{Bytes(b.begin(), b.end())};
  }

  static void put(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static std::uint64_t get(std::span<const std::uint8_t> b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
    return v;
  }

  // Client datagrams: 0 Inputs (ack u64, count u8, seq u32 each), 1 Ping (u64), 2 Voice.
  static Bytes encode_inputs(std::uint64_t ack, std::span<const InputFrame> frames) {
    Bytes out{0};
    put(out, ack, 8);
    out.push_back(static_cast<std::uint8_t>(frames.size()));
    for (auto& f : frames) put(out, f.seq, 4);
    return out;
  }
  static Bytes encode_ping(std::uint64_t ms) {
    Bytes out{1};
    put(out, ms, 8);
    return out;
  }
  static Bytes encode_voice(std::uint32_t seq, std::span<const std::uint8_t> payload) {
    Bytes out{2};
    put(out, seq, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  static std::uint64_t last_applied(const Assembly& a) { return a.last_applied; }

  // Server datagrams: 0 fragment (tick u64, index u8, count u8, bytes), 1 Pong (u64, u64),
  // 2 Voice (net_id u32, seq u32, payload). Anything else, or a short one, does not decode.
  static ves::net::DatagramEvent<FakeProto> on_datagram(Assembly& a, std::span<const std::uint8_t> b) {
    using DE = ves::net::DatagramEvent<FakeProto>;
    if (b.empty()) return {};
    if (b[0] == 0 && b.size() >= 11) {
      const std::uint64_t tick = get(b, 1, 8);
      const std::uint8_t index = b[9], count = b[10];
      if (count == 0 || tick <= a.last_applied) return {};
      auto& parts = a.partial[tick];
      parts[index] = Bytes(b.begin() + 11, b.end());
      if (parts.size() < count) return {};
      auto snap = std::make_unique<AppliedSnapshot>();
      snap->tick = tick;
      for (auto& [i, p] : parts) snap->joined.insert(snap->joined.end(), p.begin(), p.end());
      a.partial.erase(a.partial.begin(), a.partial.upper_bound(tick));
      a.last_applied = tick;
      return {std::move(snap)};
    }
    if (b[0] == 1 && b.size() == 17) return {typename DE::Pong{get(b, 1, 8), get(b, 9, 8)}};
    if (b[0] == 2 && b.size() >= 9) {
      return {typename DE::Voice{static_cast<std::uint32_t>(get(b, 1, 4)), static_cast<std::uint32_t>(get(b, 5, 4)),
                                 Bytes(b.begin() + 9, b.end())}};
    }
    return {};
  }

  // Server-side helpers for scripting.
  static Bytes fragment(std::uint64_t tick, std::uint8_t index, std::uint8_t count, const Bytes& bytes) {
    Bytes out{0};
    put(out, tick, 8);
    out.push_back(index);
    out.push_back(count);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }
  static Bytes pong(std::uint64_t client_ms, std::uint64_t server_tick) {
    Bytes out{1};
    put(out, client_ms, 8);
    put(out, server_tick, 8);
    return out;
  }
  static Bytes voice(std::uint32_t net_id, std::uint32_t seq, const Bytes& payload) {
    Bytes out{2};
    put(out, net_id, 4);
    put(out, seq, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  // Decoded client datagram: the Ping's client_ms.
  static std::optional<std::uint64_t> ping_ms(const Bytes& d) {
    if (d.size() == 9 && d[0] == 1) return get(d, 1, 8);
    return std::nullopt;
  }
  // Decoded client datagram: Inputs as (ack, seqs newest first).
  static std::optional<std::pair<std::uint64_t, std::vector<std::uint32_t>>> inputs(const Bytes& d) {
    if (d.size() < 10 || d[0] != 0 || d.size() != 10 + 4u * d[9]) return std::nullopt;
    std::vector<std::uint32_t> seqs;
    for (std::size_t i = 0; i < d[9]; ++i) seqs.push_back(static_cast<std::uint32_t>(get(d, 10 + 4 * i, 4)));
    return std::make_pair(get(d, 1, 8), seqs);
  }
};

}  // namespace ves::testing
