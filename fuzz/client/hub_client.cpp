// The hub client fed what a hub server could send, through the queues the transport fills:
// stream messages (arbitrary bytes that decode, or a welcome built from the input), datagrams
// through the snapshot assembler (arbitrary bytes, or fragments of a snapshot built from the
// input), clock readings and the connection's end; between them the node's own calls (inputs,
// chat, emotes, polls at moving times, the avatar reads). Nothing may crash, hang or go out of
// bounds; the rate the client steps at stays within its bounds, and besides the closed messages
// the server sent, the client adds one close of its own at most.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/hub_client.hpp"
#include "client_fuzz.hpp"
#include "protocol/messages.hpp"

namespace {

using namespace ves;
using fuzzing::Input;
using fuzzing::require;
using Event = net::HubEvent;
using Command = net::HubCommand;
using Outcome = net::ConnectOutcome<net::HubProtocol>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  auto now = std::make_shared<client::Instant>(client::Instant{} + std::chrono::hours(1));
  auto [otx, orx] = net::make_one_shot<Outcome>();
  client::HubClient hub(std::move(orx), fuzzing::builtin_content(), [now] { return *now; });
  auto [etx, erx] = net::make_queue<Event>();
  auto [ctx, crx] = net::make_queue<Command>();
  otx.send(net::HubLink{std::move(erx), std::move(ctx)});
  protocol::SnapshotAssembler assembly;
  // A closed message from the server passes to the script as it came and leaves the client
  // open; the connection's own end then brings the client's close, so only the surplus counts.
  int server_closes = 0;
  int closes_seen = 0;

  auto poll = [&] {
    for (const auto& m : hub.poll()) {
      if (std::holds_alternative<protocol::HubServerMsg::Closed>(m.value)) {
        ++closes_seen;
        require(closes_seen <= server_closes + 1);
      }
    }
    require(hub.tick_hz() >= client::kHubMinTickHz && hub.tick_hz() <= client::kHubMaxTickHz);
    (void)hub.interpolated_players();
    hub.decay_offset(1.0f / 60.0f);
    for (;;) {
      auto c = crx.try_receive();
      if (!std::holds_alternative<Command>(c)) break;
    }
  };

  for (int steps = 0; !in.empty() && steps < 256; ++steps) {
    switch (in.byte() % 9) {
      case 0: {
        const auto bytes = in.bytes(512);
        if (auto m = protocol::decode_hub_message(bytes)) {
          if (std::holds_alternative<protocol::HubServerMsg::Closed>(m->value)) ++server_closes;
          etx.send(Event{Event::Message{std::move(*m)}});
        }
        break;
      }
      case 1: {
        protocol::HubServerMsg::HubWelcome w;
        w.shard = in.text(16);
        w.net_id = in.byte() % 8;
        w.tick = in.u16();
        const std::uint8_t hz = in.byte();
        w.tick_hz = hz < 128 ? 20 : (hz < 250 ? hz : in.u32());
        etx.send(Event{Event::Message{protocol::HubServerMsg{std::move(w)}}});
        break;
      }
      case 2: {
        const auto bytes = in.bytes(1200);
        if (auto e = fuzzing::datagram_event<net::HubProtocol>(assembly, bytes, in.f64())) {
          etx.send(std::move(*e));
        }
        break;
      }
      case 3: {
        const std::uint32_t own = hub.welcome() ? hub.welcome()->net_id : 0;
        for (const auto& d : fuzzing::snapshot_datagrams(in, own)) {
          if (auto e = fuzzing::datagram_event<net::HubProtocol>(assembly, d, 20.0)) etx.send(std::move(*e));
        }
        break;
      }
      case 4: etx.send(Event{Event::Clock{in.f64(), in.f64()}}); break;
      case 5:
        // The connection's last event: the transport sends nothing after it.
        if ((in.byte() & 7) == 0) {
          etx.send(Event{Event::Closed{in.text(32)}});
          etx = {};
        }
        break;
      case 6:
        *now += std::chrono::milliseconds(in.u16() % 2000);
        poll();
        break;
      case 7: {
        protocol::InputFrame f = fuzzing::input_frame(in);
        hub.send_input(f);
        break;
      }
      case 8:
        if (in.byte() & 1) hub.chat(in.text(8), in.text(64));
        else hub.emote(in.text(16));
        break;
    }
  }
  poll();
  if (in.byte() & 1) {
    hub.leave();
    poll();
  }
  return 0;
}
