// The expedition session client fed what a server could send, through the queues the transport
// fills: stream messages (arbitrary bytes that decode, or a welcome built from the input),
// datagrams through the snapshot assembler (arbitrary bytes, or fragments of a snapshot built
// from the input), clock readings, voice packets, the connection's end, and downloaded chunks;
// between them the node's own calls (inputs, chat, voice capture, polls at moving times, the
// entity and voice reads). Nothing may crash, hang or go out of bounds, and the client's
// promises must hold: one Closed at most, and chunks reported only once a region exists.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunk_package_builder.hpp"
#include "client/session_client.hpp"
#include "client_fuzz.hpp"
#include "protocol/messages.hpp"

namespace {

using namespace ves;
using fuzzing::Input;
using fuzzing::require;
using Event = net::ExpeditionEvent;
using Command = net::ExpeditionCommand;
using Outcome = net::ConnectOutcome<net::SessionProtocol>;

// Created once and handed out as a copy on each call. No cache folder is given, and the
// start_download hook set below ignores the fetcher it receives.
chunks::ChunkFetcher fetcher() {
  static const chunks::ChunkFetcher f = [] {
    auto r = chunks::ChunkFetcher::create(std::nullopt);
    require(r.has_value());
    return std::move(*r);
  }();
  return f;
}

// Keeps the numbers small so that welcomes, snapshots and chunk refs meet on the same values:
// net_id falls in 0..7, the id range snapshot_datagrams uses too. Input that has run out reads as
// zeros, so a cut-off welcome is still complete.
protocol::SessionWelcome welcome_from(Input& in) {
  protocol::SessionWelcome w;
  w.net_id = in.byte() % 8;
  w.tick = in.u16();
  const std::uint8_t hz = in.byte();
  // Bytes below 200 give the ordinary 30; the rest pass through as rates of 200 to 255.
  w.tick_hz = hz < 200 ? 30 : hz;
  // The signed cast comes before the remainder, which keeps the sign: byte 0xFF is -1 and stays
  // -1, 0x80 is -128 and gives -2, so the origin lies in -2..2.
  w.world.origin_x = static_cast<std::int8_t>(in.byte()) % 3;
  w.world.origin_z = static_cast<std::int8_t>(in.byte()) % 3;
  w.world.radius = in.byte() % 4;
  w.world.chunk_base = "http://127.0.0.1:1/";
  // Up to nine refs, with nothing to stop two of them from naming the same x and z.
  for (int i = in.byte() % 10; i > 0; --i) {
    protocol::ChunkRef r;
    r.x = static_cast<std::int8_t>(in.byte()) % 5;
    r.z = static_cast<std::int8_t>(in.byte()) % 5;
    // One letter from a to f repeated 64 times has the shape of a hex digest. Only six such ids
    // exist, so different refs often share one.
    r.id = std::string(64, static_cast<char>('a' + in.byte() % 6));
    if (in.byte() % 8) r.key = protocol::Digest{};
    w.world.chunks.push_back(std::move(r));
  }
  w.tide = in.byte() & 1;
  w.resumed = in.byte() & 1;
  return w;
}

// State that lasts through one input. The client is optional because it can only be built once the
// connection's receiver exists.
struct Run final {
  std::optional<client::SessionClient> client;
  net::Sender<Event> events;
  net::Receiver<Command> commands;
  // Empty until the client first asks for a download; resetting it drops the sending end.
  std::optional<net::Sender<chunks::ChunkResult>> results;
  std::vector<protocol::ChunkRef> asked;
  // Kept across steps, so fragments and baselines from separate datagrams can meet in it.
  protocol::SnapshotAssembler assembly;
  client::Instant now = client::Instant{} + std::chrono::hours(1);
  bool closed = false;

  // The event checks run after the client's poll has returned, so the region is looked for in the
  // state the whole poll left behind, not at the moment an event was made.
  void poll() {
    for (const auto& e : client->poll(now)) {
      if (std::holds_alternative<client::SessionEvent::Closed>(e.value)) {
        require(!closed);  // one close at most
        closed = true;
      }
      if (std::holds_alternative<client::SessionEvent::ChunkReady>(e.value)) {
        require(client->region.has_value());
      }
    }
    (void)client->entities(now);
    (void)client->local_position();
    (void)client->server_tick(now);
    float out[64];
    client->voice_pull(0, out, now);
    // Empties the queue so that commands do not pile up over the steps; any result other than a
    // command ends the loop.
    for (;;) {
      auto c = commands.try_receive();
      if (!std::holds_alternative<Command>(c)) break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  Run run;
  auto [otx, orx] = net::make_one_shot<Outcome>();
  run.client.emplace(fuzzing::builtin_content(), fetcher(), std::move(orx), run.now);
  // Takes the place of the real download: it notes the refs asked for and keeps the sender, so
  // step 11 decides what arrives and when. A second request replaces both, which drops the earlier
  // sender. It must be set before the first poll, and may hold run by reference because the client
  // lives inside it.
  run.client->start_download = [&run](const chunks::ChunkFetcher&, std::string,
                                      std::vector<protocol::ChunkRef> missing, std::int32_t,
                                      std::int32_t) {
    run.asked = std::move(missing);
    auto [tx, rx] = net::make_queue<chunks::ChunkResult>();
    run.results = std::move(tx);
    return std::move(rx);
  };
  {
    auto [etx, erx] = net::make_queue<Event>();
    auto [ctx, crx] = net::make_queue<Command>();
    run.events = std::move(etx);
    run.commands = std::move(crx);
    otx.send(net::ExpeditionLink{std::move(erx), std::move(ctx)});
  }

  // A step takes at least one byte, so the input's length bounds the loop as well as the cap does.
  for (int steps = 0; !in.empty() && steps < 256; ++steps) {
    switch (in.byte() % 12) {
      case 0: {
        const auto bytes = in.bytes(512);
        if (auto m = protocol::decode_session_message(bytes)) run.events.send(Event{Event::Message{std::move(*m)}});
        break;
      }
      case 1:
        run.events.send(Event{Event::Message{protocol::SessionServerMsg{welcome_from(in)}}});
        break;
      case 2: {
        const auto bytes = in.bytes(1200);
        // The clock is an arbitrary bit pattern, so NaN and infinities get through as well.
        if (auto e = fuzzing::datagram_event<net::SessionProtocol>(run.assembly, bytes, in.f64())) {
          run.events.send(std::move(*e));
        }
        break;
      }
      case 3: {
        // Stays 0 until a poll has handled a welcome; after that, snapshots can carry the client's
        // own entity.
        const std::uint32_t own = run.client->welcome ? run.client->welcome->net_id : 0;
        for (const auto& d : fuzzing::snapshot_datagrams(in, own)) {
          if (auto e = fuzzing::datagram_event<net::SessionProtocol>(run.assembly, d, 20.0)) {
            run.events.send(std::move(*e));
          }
        }
        break;
      }
      case 4: run.events.send(Event{Event::Clock{in.f64(), in.f64()}}); break;
      case 5: {
        const std::uint32_t id = in.byte() % 8;
        const std::uint32_t seq = in.u16();
        run.events.send(Event{Event::VoicePacket{id, seq, in.bytes(300)}});
        break;
      }
      case 6:
        // The connection's last event: the transport sends nothing after it.
        if ((in.byte() & 7) == 0) {
          run.events.send(Event{Event::Closed{in.text(32)}});
          run.events = {};
        }
        break;
      case 7:
        // Time moves only here, forward by at most 1999 ms. Events sent by the steps in between
        // wait and reach the client in one poll.
        run.now += std::chrono::milliseconds(in.u16() % 2000);
        run.poll();
        break;
      case 8: {
        protocol::InputFrame f = fuzzing::input_frame(in);
        run.client->send_input(f);
        break;
      }
      case 9:
        if (in.byte() & 1) run.client->send_chat(in.text(64));
        else run.client->request_entity_info(in.byte() % 8);
        break;
      case 10: {
        std::vector<float> samples;
        // The count is 0, 480, 960 or 1440: byte 6 gives 2 * 480 = 960. The loop stops early when
        // the input ends, so odd lengths occur too.
        for (int i = in.byte() % 4 * 480; i > 0 && !in.empty(); --i) samples.push_back(in.f32());
        // An even byte gives a rate from 0 to 262140 in steps of four; 0 is what an exhausted
        // input yields.
        run.client->push_voice_capture(samples, in.byte() % 2 ? 48000 : in.u16() * 4u);
        break;
      }
      case 11:
        if (run.results && !run.asked.empty()) {
          // Answered refs stay in the list, so the same chunk can arrive twice, or fail first and
          // succeed later.
          const auto& r = run.asked[in.byte() % run.asked.size()];
          chunks::ChunkResult res{r.x, r.z, std::unexpected(std::string("indirilemedi"))};
          if (in.byte() & 1) {
            // The chunk is built with an x of its own, which may differ from the x the result
            // reports.
            res.outcome = std::make_shared<const world::ChunkData>(
                testing::sample_chunk(static_cast<std::int8_t>(in.byte()) % 5, r.z));
          }
          run.results->send(std::move(res));
          // Ends the download with refs possibly unanswered; this step then does nothing until the
          // client asks again.
          if ((in.byte() & 15) == 0) run.results.reset();
        }
        break;
    }
  }
  // Handles whatever was sent since the last polling step.
  run.poll();
  if (in.byte() & 1) {
    run.client->leave();
    run.poll();
  }
  return 0;
}
