/*
 * Drives SessionClient from the transport side and checks the events poll returns, the state it
 * leaves behind and the commands it queues. One group of tests replaces the transport and the
 * downloads with in-memory queues, so the test decides what arrives and when. The other runs real
 * QUIC against a loopback server that records what it receives, with an HTTP chunk server in one
 * test. In both, the client has to take a link and then a welcome before it numbers and sends
 * inputs. poll does not wait, so the loopback tests repeat it until a deadline.
 */
#include "client/session_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../content/builtin_content.hpp"
#include "base/blake3.hpp"
#include "chunk_package_builder.hpp"
#include "chunk_server.hpp"
#include "content/content_hash.hpp"
#include "net/runtime.hpp"
#include "support/certs.hpp"
#include "support/poll.hpp"
#include "support/quic_server.hpp"

namespace {

using namespace ves;
namespace vt = ves::testing;
using client::SessionClient;
using client::SessionEvent;
using Event = net::ExpeditionEvent;
using Command = net::ExpeditionCommand;
using Outcome = net::ConnectOutcome<net::SessionProtocol>;

// Larger than the biggest signed 32-bit value, so an id that passes through a signed type would
// change. make_welcome and own_at share it, which is how the client recognises its own entity.
constexpr std::uint32_t kNetId = 4000000000u;

// Builds a new content object on every call. A test that compares the client's content hash with
// its own has to keep one result and use it for both.
client::SharedContent shared_content() {
  return std::make_shared<const content::Content>(vt::builtin_content());
}

// The queue tests replace the download step, so their checks depend on x and z alone; id and key
// are the same in every reference.
protocol::ChunkRef ref(std::int32_t x, std::int32_t z) {
  protocol::ChunkRef r;
  r.x = x;
  r.z = z;
  r.id = std::string(64, 'a');
  r.key = protocol::Digest{};
  return r;
}

// The start tick of 1000 becomes the clock's base tick, and the snapshots in these tests number on
// from 1001. A radius of 2 is wide enough for the chunk at (-2, 1) in the download test.
protocol::SessionWelcome make_welcome(std::vector<protocol::ChunkRef> refs, std::uint32_t radius = 2,
                                      bool tide = true) {
  protocol::SessionWelcome w;
  w.net_id = kNetId;
  w.tick = 1000;
  w.tick_hz = 30;
  w.world.origin_x = 0;
  w.world.origin_z = 0;
  w.world.radius = radius;
  w.world.chunk_base = "http://127.0.0.1:1/";
  w.world.chunks = std::move(refs);
  w.tide = tide;
  return w;
}

// Wraps a protocol message in the event the transport would deliver, so that poll handles it as if
// it had come from the server.
Event message(protocol::SessionServerMsg m) { return Event{Event::Message{std::move(m)}}; }
Event welcome_event(protocol::SessionWelcome w) { return message(protocol::SessionServerMsg{std::move(w)}); }

// An entity with the welcome's net_id, which the client treats as the local player. Positions are
// in centimetres: 1000 is expected back as 10 metres.
protocol::EntityState own_at(std::int32_t x_cm, std::int32_t y_cm, std::int32_t z_cm, std::uint8_t state = 0) {
  protocol::EntityState e;
  e.id = kNetId;
  e.x = x_cm;
  e.y = y_cm;
  e.z = z_cm;
  e.state = state;
  return e;
}

// Inputs are numbered from 1, so the default ack of 0 acknowledges none of them and leaves pending
// inputs pending.
protocol::PlayerState player(protocol::LifeState life = protocol::LifeState::Active, std::uint32_t ack = 0) {
  protocol::PlayerState m;
  m.state = life;
  m.input_ack = ack;
  return m;
}

// me is separate from the entity list: a snapshot can move the own entity without carrying player
// state, and the client treats those two cases differently.
Event snapshot(std::uint64_t tick, std::vector<protocol::EntityState> entities,
               std::optional<protocol::PlayerState> me) {
  auto map = std::make_shared<protocol::EntityMap>();
  for (auto& e : entities) (*map)[e.id] = e;
  auto s = std::make_unique<protocol::AppliedSnapshot>();
  s->tick = tick;
  s->entities = std::move(map);
  s->me = std::move(me);
  return Event{Event::Snapshot{std::move(s)}};
}

// A successful download result; a failure has an error text in the third place instead of a chunk.
chunks::ChunkResult ready(std::int32_t x, std::int32_t z) {
  return {x, z, std::make_shared<const world::ChunkData>(vt::sample_chunk(x, z))};
}

// A client whose transport is a set of queues the test fills and reads, and whose downloads are
// result queues the test feeds.
class SessionOverQueues : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that loop over cases call SetUp again for each one, so everything a previous case left
    // behind has to be replaced here: the record of downloads, the one-shot channel and the client
    // itself.
    downloads.clear();
    auto fetcher = chunks::ChunkFetcher::create(std::nullopt);
    ASSERT_TRUE(fetcher) << fetcher.error();
    // The client gets the receiving half and the test keeps the sender, so the test chooses when
    // the connection attempt ends and how.
    auto [tx, rx] = net::make_one_shot<Outcome>();
    outcome_tx = std::move(tx);
    client.emplace(shared_content(), std::move(*fetcher), std::move(rx), t0);
    // Stands in for the real download: it records what was asked for and returns the reading end
    // of a new queue. results holds the sender of the latest call, so after a second welcome new
    // results go to the second download.
    client->start_download = [this](const chunks::ChunkFetcher&, std::string base,
                                    std::vector<protocol::ChunkRef> missing, std::int32_t cx, std::int32_t cz) {
      downloads.push_back({std::move(base), std::move(missing), cx, cz});
      auto [tx, rx] = net::make_queue<chunks::ChunkResult>();
      results = std::move(tx);
      // A name from a structured binding is not moved implicitly on return, so the move has to be
      // written out.
      return std::move(rx);
    };
  }

  // Hands the client a live link and takes it.
  void connect() {
    // Two queues in opposite directions: the test sends events and reads commands, and the client
    // gets the other two ends as its link.
    auto [etx, erx] = net::make_queue<Event>();
    auto [ctx, crx] = net::make_queue<Command>();
    events = std::move(etx);
    commands = std::move(crx);
    outcome_tx.send(net::ExpeditionLink{std::move(erx), std::move(ctx)});
    // Taking the link happens inside poll and produces no event. A fatal assertion in this helper
    // leaves the helper, not the test that called it.
    EXPECT_TRUE(poll().empty());
    ASSERT_TRUE(std::holds_alternative<client::link_state::Connected<net::SessionProtocol>>(client->link));
  }

  // Every poll uses the same instant, so no time passes for the client's clock and its ticks can
  // be compared exactly.
  std::vector<SessionEvent> poll() { return client->poll(t0); }

  // Needs connect first. It also consumes the Welcome event, so event counts later in a test start
  // from zero.
  void welcome(std::vector<protocol::ChunkRef> refs = {}) {
    events.send(welcome_event(make_welcome(std::move(refs))));
    auto got = poll();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<SessionEvent::Welcome>(got[0].value));
  }

  // Empties the command queue without waiting and stops at the first result that is not a command.
  // A second call therefore returns just what was queued since the first.
  std::vector<Command> taken() {
    std::vector<Command> out;
    for (;;) {
      auto r = commands.try_receive();
      auto* c = std::get_if<Command>(&r);
      if (c == nullptr) return out;
      out.push_back(std::move(*c));
    }
  }

  // seq stays at its default, because send_input writes the number in. A seq still at 0 afterwards
  // shows that the input was refused.
  protocol::InputFrame walk() {
    protocol::InputFrame f;
    f.move_x = 100;
    return f;
  }

  struct Download {
    std::string base;
    std::vector<protocol::ChunkRef> missing;
    std::int32_t cx = 0;
    std::int32_t cz = 0;
  };

  client::Instant t0 = std::chrono::steady_clock::now();
  net::OneShotSender<Outcome> outcome_tx;
  net::Sender<Event> events;
  net::Receiver<Command> commands;
  net::Sender<chunks::ChunkResult> results;
  std::vector<Download> downloads;
  // Declared last so that it is destroyed first, while the members its download callback refers to
  // still exist.
  std::optional<SessionClient> client;
};

// Keeps order and duplicates, so a comparison checks the order in which chunks are requested as
// well.
std::vector<std::pair<std::int32_t, std::int32_t>> coords(const std::vector<protocol::ChunkRef>& refs) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& r : refs) out.emplace_back(r.x, r.z);
  return out;
}

TEST_F(SessionOverQueues, ConnectOutcomeMovesTheLinkOnOnce) {
  struct Case {
    const char* name;
    int outcome;  // 0 none yet, 1 link, 2 error, 3 sender gone
    bool connected;
    std::optional<std::string> closed_reason;
  };
  const Case cases[] = {
      {"nothing yet", 0, false, std::nullopt},
      {"a link", 1, true, std::nullopt},
      {"an error", 2, false, "bağlantı koptu: x"},
      {"no outcome at all", 3, false, "bağlantı kurulamadı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A one-shot channel delivers one outcome, so each case needs a new client and channel.
    SetUp();
    // Held outside the branch so that the event queue's sender outlives the polls below; the
    // client then sees an open, empty queue.
    net::Sender<Event> etx;
    if (c.outcome == 1) {
      auto [tx, erx] = net::make_queue<Event>();
      auto [ctx, crx] = net::make_queue<Command>();
      etx = std::move(tx);
      commands = std::move(crx);
      outcome_tx.send(net::ExpeditionLink{std::move(erx), std::move(ctx)});
    } else if (c.outcome == 2) {
      // The transport's text has to reach the Closed event unchanged, whereas a sender that
      // disappears without an outcome gets a text of the client's own.
      outcome_tx.send(std::unexpected(std::string("bağlantı koptu: x")));
    } else if (c.outcome == 3) {
      outcome_tx.reset();
    }
    auto got = poll();
    EXPECT_EQ(std::holds_alternative<client::link_state::Connected<net::SessionProtocol>>(client->link), c.connected);
    if (c.closed_reason) {
      ASSERT_EQ(got.size(), 1u);
      auto* closed = std::get_if<SessionEvent::Closed>(&got[0].value);
      ASSERT_NE(closed, nullptr);
      EXPECT_EQ(closed->reason, *c.closed_reason);
      EXPECT_TRUE(client->closed);
      EXPECT_TRUE(std::holds_alternative<client::link_state::Closed>(client->link));
      EXPECT_TRUE(poll().empty()) << "the failure is reported once";
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_FALSE(client->closed);
    }
  }
}

// An input sent before the welcome is left untouched, keeps its seq of 77, is not queued and does
// not use up a number. The first one after the welcome is therefore 1.
TEST_F(SessionOverQueues, InputsAreNumberedFromTheWelcomeOn) {
  connect();
  auto early = walk();
  early.seq = 77;
  client->send_input(early);
  EXPECT_EQ(early.seq, 77u);
  EXPECT_TRUE(taken().empty());

  welcome();
  std::vector<std::uint32_t> sent;
  for (int i = 0; i < 3; ++i) {
    auto f = walk();
    client->send_input(f);
    // send_input takes the frame by reference and writes the assigned number back, so the caller
    // knows which seq went out.
    EXPECT_EQ(f.seq, static_cast<std::uint32_t>(i + 1));
  }
  for (auto& c : taken()) {
    auto* in = std::get_if<Command::Input>(&c.value);
    ASSERT_NE(in, nullptr);
    sent.push_back(in->frame.seq);
  }
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{1, 2, 3}));
}

// Goes through three situations: no own entity yet, an active player, and an active player with
// the suspend bit set. Inputs are numbered and sent in all three, but they are added to the
// pending list only in the second.
TEST_F(SessionOverQueues, PredictionStartsWithTheOwnEntityAndPausesOnTheSuspendBit) {
  connect();
  welcome();
  results.send(ready(0, 0));
  poll();

  // No own entity yet: sent, not predicted.
  auto f = walk();
  client->send_input(f);
  EXPECT_EQ(taken().size(), 1u);
  EXPECT_FALSE(client->prediction.active());
  EXPECT_EQ(client->prediction.pending().size(), 0u);
  EXPECT_FALSE(client->local_position());

  // The first snapshot with an active player places it without an offset.
  events.send(snapshot(1001, {own_at(1000, 300, 1000)}, player()));
  poll();
  EXPECT_TRUE(client->prediction.active());
  EXPECT_EQ(client->prediction.correction_offset(), client::Vec3f{});
  EXPECT_EQ(client->local_position(), (client::Vec3f{10.0f, 3.0f, 10.0f}));
  f = walk();
  client->send_input(f);
  EXPECT_EQ(client->prediction.pending().size(), 1u);

  // The bit resets to the server position; inputs then go out unpredicted.
  events.send(snapshot(1002, {own_at(2000, 300, 1500, client::kPredictionSuspendedBit)}, player()));
  poll();
  EXPECT_EQ(client->prediction.pending().size(), 0u);
  f = walk();
  client->send_input(f);
  EXPECT_EQ(client->prediction.pending().size(), 0u);
  EXPECT_EQ(client->local_position(), (client::Vec3f{20.0f, 3.0f, 15.0f}));
  // The first command was drained earlier, so inputs 2 and 3 remain. The unpredicted one still
  // gets the next number: pausing prediction does not interrupt the sequence.
  const auto sent = taken();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<Command::Input>(sent[1].value).frame.seq, 3u);

  // The own entry of entities() shows the displayed position.
  const auto list = client->entities(t0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].x, 20.0f);
  EXPECT_EQ(list[0].z, 15.0f);
}

TEST_F(SessionOverQueues, AnInactivePlayerIsResetNotReconciled) {
  connect();
  welcome();
  events.send(snapshot(1001, {own_at(1000, 300, 1000)}, player()));
  poll();
  auto f = walk();
  client->send_input(f);
  ASSERT_EQ(client->prediction.pending().size(), 1u);

  // The ack here is 0 and the pending input is number 1, so reconciling would keep it and replay
  // it from the new position. An empty list and x at exactly 5 show that the client reset instead.
  events.send(snapshot(1002, {own_at(500, 300, 500)}, player(protocol::LifeState::Downed)));
  poll();
  EXPECT_EQ(client->prediction.pending().size(), 0u);
  EXPECT_EQ(client->prediction.predicted().x, 5.0f);
  // Downed: no prediction, the server's position is shown.
  EXPECT_EQ(client->local_position(), (client::Vec3f{5.0f, 3.0f, 5.0f}));
}

// Without player state there is no acknowledgement to reconcile against, so me and the prediction
// stay as they were. The own entity still follows the snapshot, and the snapshot is still buffered
// for drawing the others.
TEST_F(SessionOverQueues, ASnapshotWithoutPlayerStateKeepsItButMovesTheOwnEntity) {
  connect();
  welcome();
  events.send(snapshot(1001, {own_at(1000, 300, 1000)}, player(protocol::LifeState::Active, 9)));
  poll();
  const auto before = client->prediction.predicted();
  events.send(snapshot(1002, {own_at(4000, 300, 1000)}, std::nullopt));
  poll();
  ASSERT_TRUE(client->me);
  EXPECT_EQ(client->me->input_ack, 9u);
  EXPECT_EQ(client->prediction.predicted(), before);
  ASSERT_TRUE(client->own_entity);
  // own_entity keeps the raw record in centimetres, not the converted position.
  EXPECT_EQ(client->own_entity->x, 4000);
  EXPECT_EQ(client->snapshots.size(), 2u);

  // A snapshot without the own entity forgets it.
  events.send(snapshot(1003, {}, std::nullopt));
  poll();
  EXPECT_FALSE(client->own_entity);
}

TEST_F(SessionOverQueues, ALaterWelcomeKeepsDeliveredChunksAndFetchesTheRest) {
  connect();
  welcome({ref(0, 0), ref(1, 0), ref(0, 1)});
  // Nothing is held yet, so the first welcome asks for every chunk, in the order it lists them.
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(coords(downloads[0].missing), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {1, 0}, {0, 1}}));
  results.send(ready(1, 0));
  chunks::ChunkResult failed{0, 1, std::unexpected(std::string("paket bütünlüğü bozuk: x"))};
  // One success and one failure go through the same queue, and poll reports them in the order they
  // were sent.
  results.send(std::move(failed));
  auto got = poll();
  ASSERT_EQ(got.size(), 2u);
  auto* ok = std::get_if<SessionEvent::ChunkReady>(&got[0].value);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(std::pair(ok->x, ok->z), std::pair(1, 0));
  auto* bad = std::get_if<SessionEvent::ChunkFailed>(&got[1].value);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->text, "paket bütünlüğü bozuk: x");
  EXPECT_EQ(std::pair(bad->x, bad->z), std::pair(0, 1));

  // The world delta's tide is not the region's.
  events.send(message(protocol::SessionServerMsg{protocol::SessionServerMsg::WorldDelta{5, {}, false}}));
  got = poll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(client->region->tide());

  // Same chunks, but a larger radius and the opposite tide, so it shows that the region is rebuilt
  // from the new welcome rather than kept.
  auto second = make_welcome({ref(0, 0), ref(1, 0), ref(0, 1)}, 3, false);
  events.send(welcome_event(second));
  got = poll();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(downloads.size(), 2u);
  // Chunk (1, 0) was delivered and is not requested again. Chunk (0, 1) failed, so it counts as
  // missing just like (0, 0), which had not arrived.
  EXPECT_EQ(coords(downloads[1].missing), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {0, 1}}));
  ASSERT_TRUE(client->region);
  EXPECT_EQ(client->region->radius(), 3u);
  EXPECT_FALSE(client->region->tide());
  EXPECT_NE(client->region->cell_at_offset(1, 0), nullptr) << "the held chunk is in the new region";
  EXPECT_EQ(client->region->cell_at_offset(0, 0), nullptr);
  // A welcome restarts the clock at its own tick, and the clock stays unsynced until a clock
  // sample arrives.
  EXPECT_EQ(client->clock.base_tick(), 1000.0);
  EXPECT_FALSE(client->clock.synced());
}

TEST_F(SessionOverQueues, AnOversizedRadiusEndsTheSessionWithoutAllocating) {
  struct Case {
    std::uint32_t radius;
    bool accepted;
  };
  // The limit itself is accepted and one more is refused. The largest 32-bit value covers a radius
  // whose area could not be allocated, so the check has to come before the region is built.
  const Case cases[] = {{world::kMaxRegionRadius, true}, {world::kMaxRegionRadius + 1, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    SetUp();
    connect();
    events.send(welcome_event(make_welcome({ref(0, 0)}, c.radius)));
    // Queued behind the welcome to show whether poll goes on: an accepted welcome gives two
    // events, a refused one gives a single Closed.
    events.send(message(protocol::SessionServerMsg{protocol::SessionServerMsg::SessionChat{{}, "a", "b"}}));
    const auto got = poll();
    if (c.accepted) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_TRUE(std::holds_alternative<SessionEvent::Welcome>(got[0].value));
      EXPECT_FALSE(client->closed);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << "nothing after the refused welcome is applied";
    auto* closed = std::get_if<SessionEvent::Closed>(&got[0].value);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->reason, "bölge yarıçapı çok büyük");
    EXPECT_TRUE(client->closed);
    EXPECT_FALSE(client->welcome);
    EXPECT_FALSE(client->region);
    EXPECT_TRUE(downloads.empty());
    // Refusing the welcome makes the client ask the transport to close by itself, without the
    // caller having to call leave.
    const auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Command::Close>(sent[0].value));
    // The transport's own closing report never reaches the node as a second Closed.
    events.send(Event{Event::Closed{"client kapattı"}});
    EXPECT_TRUE(poll().empty());
  }
}

TEST_F(SessionOverQueues, ServerMessagesPassThroughAndEntityInfoIsKept) {
  connect();
  protocol::EntityInfo first;
  first.value = protocol::EntityInfo::Vein{};
  protocol::EntityInfo second;
  second.value = protocol::EntityInfo::Relic{};
  // Two messages about the same entity: both are passed on as events, but the stored information
  // is the later one, so the map ends with one entry holding a Relic.
  events.send(message(protocol::SessionServerMsg{protocol::SessionServerMsg::EntityInfoMsg{17, first}}));
  events.send(message(protocol::SessionServerMsg{protocol::SessionServerMsg::EntityInfoMsg{17, second}}));
  events.send(message(protocol::SessionServerMsg{
      protocol::SessionServerMsg::Rejected{protocol::RejectReason{protocol::RejectReason::ServerFull{}}}}));
  // Closed exists at two levels. As a server message it passes through like other messages and
  // leaves the session open; the client is closed when the transport reports its own Closed event.
  events.send(message(protocol::SessionServerMsg{protocol::SessionServerMsg::Closed{"metin"}}));
  const auto got = poll();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<SessionEvent::Message>(got[0].value));
  EXPECT_TRUE(std::holds_alternative<SessionEvent::Message>(got[1].value));
  EXPECT_TRUE(std::holds_alternative<SessionEvent::Rejected>(got[2].value));
  auto* closing = std::get_if<SessionEvent::Message>(&got[3].value);
  ASSERT_NE(closing, nullptr);
  EXPECT_TRUE(std::holds_alternative<protocol::SessionServerMsg::Closed>(closing->message.value));
  EXPECT_FALSE(client->closed) << "a server's close message is not the end of the transport";
  ASSERT_EQ(client->entity_info.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<protocol::EntityInfo::Relic>(client->entity_info.at(17).value));
  EXPECT_FALSE(client->welcome) << "a rejection changes nothing";
}

TEST_F(SessionOverQueues, ClockSamplesAndVoiceSpeakers) {
  connect();
  welcome();
  // Carries the round-trip time and the server tick. The tick is read back at the same instant it
  // was sampled, so it comes out as exactly 2000.0.
  events.send(Event{Event::Clock{41.5, 2000.0}});
  // Three packets from two speakers within one poll: each speaker is reported once, in the order
  // first heard, so the second packet from 9 adds no event.
  events.send(Event{Event::VoicePacket{9, 1, {0xF8, 0xFF, 0xFE}}});
  events.send(Event{Event::VoicePacket{9, 2, {0xF8, 0xFF, 0xFE}}});
  events.send(Event{Event::VoicePacket{3, 1, {0xF8, 0xFF, 0xFE}}});
  const auto got = poll();
  EXPECT_EQ(client->rtt_ms, 41.5);
  EXPECT_TRUE(client->clock.synced());
  EXPECT_EQ(client->server_tick(t0), 2000.0);
  std::vector<std::uint32_t> speakers;
  for (const auto& e : got) {
    if (auto* s = std::get_if<SessionEvent::VoiceSpeaker>(&e.value)) speakers.push_back(s->net_id);
  }
  EXPECT_EQ(speakers, (std::vector<std::uint32_t>{9, 3}));
}

TEST_F(SessionOverQueues, TransportCloseIsReportedOnceAndStopsInputs) {
  connect();
  welcome();
  events.send(Event{Event::Closed{"sunucu kanalı kapattı"}});
  // Dropping the sender right after the closing event gives the client two signs of the end, the
  // event and the ended queue. They must still lead to one Closed.
  events.reset();
  auto got = poll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<SessionEvent::Closed>(got[0].value).reason, "sunucu kanalı kapattı");
  EXPECT_TRUE(client->closed);
  // The link keeps its Connected state here, so it is the closed flag that tells callers the
  // session is over. Inputs are refused because of it, while chat is still put into the queue.
  EXPECT_TRUE(std::holds_alternative<client::link_state::Connected<net::SessionProtocol>>(client->link));
  EXPECT_TRUE(poll().empty());

  auto f = walk();
  client->send_input(f);
  EXPECT_EQ(f.seq, 0u);
  client->send_chat("hala burada");
  const auto sent = taken();
  ASSERT_EQ(sent.size(), 1u) << "only the chat goes into the (dead) queue";
  EXPECT_TRUE(std::holds_alternative<Command::Send>(sent[0].value));
}

// Leave has to be queued ahead of Close, because the transport takes commands in order and the
// server should read the farewell before the connection ends. The earlier request stays in front
// of both.
TEST_F(SessionOverQueues, LeaveQueuesLeaveThenCloseAndReportsNothing) {
  connect();
  welcome({ref(0, 0)});
  client->request_entity_info(5);
  client->leave();
  const auto sent = taken();
  ASSERT_EQ(sent.size(), 3u);
  const auto& numeric = std::get<Command::Send>(sent[0].value).message.value;
  EXPECT_EQ(std::get<protocol::SessionClientMsg::Numeric>(numeric).id, 5u);
  const auto& leaving = std::get<Command::Send>(sent[1].value).message.value;
  EXPECT_TRUE(std::holds_alternative<protocol::SessionClientMsg::Leave>(leaving));
  EXPECT_TRUE(std::holds_alternative<Command::Close>(sent[2].value));
  EXPECT_TRUE(client->closed);

  events.send(Event{Event::Closed{"client kapattı"}});
  // Sent after leave to show what poll still does: the transport's closing event is ignored, but a
  // finished chunk is still delivered.
  results.send(ready(0, 0));
  const auto got = poll();
  ASSERT_EQ(got.size(), 1u) << "only the chunk result is drained";
  EXPECT_TRUE(std::holds_alternative<SessionEvent::ChunkReady>(got[0].value));
  // After leave even chat is dropped, unlike after a close that came from the transport, where it
  // still enters the queue.
  client->send_chat("x");
  EXPECT_TRUE(taken().empty());
}

TEST_F(SessionOverQueues, VoiceCaptureIsSentOnlyWithAWelcome) {
  connect();
  // Push-to-talk with transmit held on opens the client's own voice gate, so the missing welcome
  // is what holds back the first capture.
  client->voice.set_mode(voice::kModePushToTalk);
  client->voice.transmit = true;
  // A tenth of a second at 48 kHz, 4800 samples, filled with a sine of about 380 Hz at half
  // amplitude, so the capture is not silent.
  std::vector<float> tone(48000 / 10);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  client->push_voice_capture(tone, 48000);
  EXPECT_TRUE(taken().empty());
  welcome();
  client->push_voice_capture(tone, 48000);
  const auto sent = taken();
  ASSERT_FALSE(sent.empty());
  // Starting at 0 requires the first packet to be numbered at least 1 and every later one to be
  // higher than the one before.
  std::uint32_t prev = 0;
  for (const auto& c : sent) {
    auto* v = std::get_if<Command::Voice>(&c.value);
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->seq, prev);
    EXPECT_FALSE(v->payload.empty());
    prev = v->seq;
  }
}

// Chunk (1, 0) is held and drops out. The reference to (2, 2) is listed twice and stays twice: the
// function filters by what is held and does not remove duplicates.
TEST(SessionCollectMissingChunks, KeepsTheWelcomeOrderAndSkipsHeldOnes) {
  SessionClient::ChunkMap held;
  held[{1, 0}] = std::make_shared<const world::ChunkData>(vt::sample_chunk(1, 0));
  const std::vector<protocol::ChunkRef> refs{ref(2, 2), ref(1, 0), ref(-1, 0), ref(2, 2)};
  EXPECT_EQ(coords(client::collect_missing_chunks(refs, held)),
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 2}, {-1, 0}, {2, 2}}));
}

TEST(SessionResolveAddress, LiteralsAndMalformedTexts) {
  using namespace std::string_view_literals;
  // text is a string_view so that the entries with an embedded NUL keep their full length; their
  // literals need the sv suffix, as a plain literal would end at the NUL.
  struct Case {
    std::string_view text;
    std::optional<std::string> endpoint;  // none: fails with the address text
  };
  // Leading zeros are accepted, so 00080 is port 80. 4294967377 is 2^32 + 81 and would wrap to
  // port 81 in 32-bit arithmetic, so the range check has to work before any narrowing.
  const Case cases[] = {
      {"127.0.0.1:4433", "127.0.0.1:4433"},
      {"[::1]:9", "[::1]:9"},
      {"127.0.0.1:1", "127.0.0.1:1"},
      {"127.0.0.1:65535", "127.0.0.1:65535"},
      {"127.0.0.1:00080", "127.0.0.1:80"},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":80", std::nullopt},
      // Ports: a number of the range, written in digits only.
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"127.0.0.1:99999", std::nullopt},
      {"127.0.0.1:4294967377", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1: 80", std::nullopt},
      {"127.0.0.1:80 ", std::nullopt},
      {"127.0.0.1:0x50", std::nullopt},
      {"localhost:https", std::nullopt},
      // A NUL would cut the text short for the lookup.
      {"127.0.0.1\0.example:80"sv, std::nullopt},
      {"127.0.0.1:80\0"sv, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto r = client::resolve_address(c.text);
    if (c.endpoint) {
      ASSERT_TRUE(r) << r.error();
      std::ostringstream os;
      os << *r;
      EXPECT_EQ(os.str(), *c.endpoint);
    } else {
      ASSERT_FALSE(r);
      // The error repeats the text as given, including spaces and any NUL, so it shows what was
      // typed.
      EXPECT_EQ(r.error(), std::string("adres çözülemedi: ") + std::string(c.text));
    }
  }
}

// ---- through the real transport, on loopback ----------------------------------------------

class SessionOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override { net::ensure_crypto_provider(); }

  // The port is known once the server exists, so a test has to create the server before calling
  // this.
  std::string address() const {
    return "127.0.0.1:" + std::to_string(server->endpoint().port());
  }
  // Writes each byte as two lowercase hex digits, high half first: 0xA5 becomes "a5".
  std::string pin_text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : cert.pin) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  }

  // The server presents this certificate and pin_text is derived from it, so the client's pin
  // check matches.
  vt::TestCertificate cert = vt::make_certificate();
  std::unique_ptr<vt::QuicTestServer> server;
};

TEST_F(SessionOnLoopback, LocalFailuresNeverReachTheServer) {
  server = std::make_unique<vt::QuicTestServer>(vt::ServerOptions{cert, {"veskaran-session/1"}});
  // The process id in the name keeps test runs going on at the same time from sharing the file.
  // Since it is a regular file, the cache directory below it cannot be created.
  const auto file = std::filesystem::temp_directory_path() /
                    ("ves-session-client-" + std::to_string(::getpid()) + "-file");
  { std::ofstream(file) << "not a directory"; }
  struct Case {
    const char* name;
    std::string address;
    std::string pin;
    std::optional<std::filesystem::path> cache;
    // The two texts written by the client are compared exactly. The cache failure just has to give
    // some text.
    std::optional<std::string> error;  // none: any text
  };
  const Case cases[] = {
      {"bad pin", address(), "abc", std::nullopt, "sertifika parmak izi geçersiz"},
      {"no port", "127.0.0.1", pin_text(), std::nullopt, "adres çözülemedi: 127.0.0.1"},
      {"cache is a file", address(), pin_text(), file / "sub", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = SessionClient::connect(c.address, c.pin, "bilet", shared_content(), c.cache, "0.1.0");
    ASSERT_FALSE(r);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    }
    EXPECT_FALSE(r.error().empty());
  }
  std::filesystem::remove(file);
  // A connect that works afterwards is the first and only one the server ever sees: a failed
  // connect that had started its task would have shown its ticket before it.
  auto good = SessionClient::connect(address(), pin_text(), "iyi-bilet", shared_content(), std::nullopt, "0.1.0");
  ASSERT_TRUE(good) << good.error();
  // Record 0 is the first connection the server saw. If one of the failed attempts had reached it,
  // its ticket would be here instead.
  ASSERT_TRUE(server->wait_for(0, [](const vt::ServerRecord& r) { return !r.frames.empty(); }));
  const auto hello = protocol::decode_session_client_message(server->record(0).frames[0].bytes);
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<protocol::Hello>(hello->value).ticket, "iyi-bilet");
  EXPECT_EQ(server->connections(), 1u);
}

TEST_F(SessionOnLoopback, HelloWelcomeInputsAndLeave) {
  server = std::make_unique<vt::QuicTestServer>(vt::ServerOptions{cert, {"veskaran-session/1"}});
  const auto shared = shared_content();
  // The spaces and newline around the pin have to be ignored, as they would come along with pasted
  // text.
  auto made = SessionClient::connect(address(), "  " + pin_text() + "\n", "bilet-1", shared, std::nullopt, "0.1.0");
  ASSERT_TRUE(made) << made.error();
  auto& c = *made;

  ASSERT_TRUE(server->wait_for(0, [](const vt::ServerRecord& r) { return !r.frames.empty(); }));
  const auto hello = protocol::decode_session_client_message(server->record(0).frames[0].bytes);
  ASSERT_TRUE(hello);
  const auto& h = std::get<protocol::Hello>(hello->value);
  EXPECT_EQ(h.protocol, 2);
  EXPECT_EQ(h.worldgen, 1);
  EXPECT_EQ(h.sim, 1u);
  EXPECT_EQ(h.client, "0.1.0");
  EXPECT_EQ(h.ticket, "bilet-1");
  EXPECT_EQ(h.content_version, shared->manifest.version);
  const auto digest = content::content_hash(*shared);
  // The three-iterator form compares digest's length, so the hello's hash must be at least that
  // long.
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), h.content_hash.begin()));

  server->send_frame(0, protocol::encode_session_server_message(protocol::SessionServerMsg{make_welcome({})}));
  bool welcomed = false;
  const auto deadline = vt::Clock::now() + vt::kWaitBound;
  // Real network events arrive at some later time, so the loop polls with short pauses. The
  // deadline turns a lost message into a failed assertion instead of a hang.
  while (!welcomed && vt::Clock::now() < deadline) {
    for (const auto& e : c.poll()) welcomed |= std::holds_alternative<SessionEvent::Welcome>(e.value);
    if (!welcomed) std::this_thread::sleep_for(vt::kPollPause);
  }
  ASSERT_TRUE(welcomed);
  EXPECT_EQ(c.welcome->net_id, kNetId);

  protocol::InputFrame f;
  f.move_z = 50;
  c.send_input(f);
  EXPECT_EQ(f.seq, 1u);
  c.send_chat("merhaba");
  c.leave();
  // Waiting for the close before reading the record makes sure it already holds everything the
  // client sent.
  ASSERT_TRUE(server->wait_for(0, [](const vt::ServerRecord& r) { return r.closed; }));
  const auto rec = server->record(0);
  std::vector<std::size_t> tags;
  // Starts at 1 to skip the hello. The tags are positions in the client message variant: 1 is chat
  // and 3 is leave. The input sent before them is not in the list, so it does not travel as a
  // stream frame.
  for (std::size_t i = 1; i < rec.frames.size(); ++i) {
    auto m = protocol::decode_session_client_message(rec.frames[i].bytes);
    ASSERT_TRUE(m);
    tags.push_back(m->value.index());
  }
  EXPECT_EQ(tags, (std::vector<std::size_t>{1, 3})) << "chat, then leave";
  EXPECT_TRUE(rec.stream_fin);
  ASSERT_TRUE(rec.peer_close);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.poll().empty()) << "leave reports no close";
}

TEST_F(SessionOnLoopback, WelcomedChunksDownloadAndArriveNearestFirst) {
  // A proxy configured on the machine would otherwise receive the requests meant for the local
  // chunk server.
  vt::bypass_proxies_for_loopback();
  vt::ChunkServer http(vt::ChunkServer::Scheme::Http);
  const auto near_package = vt::build_chunk_package(vt::sample_chunk(0, 0), vt::test_key());
  const auto far_package = vt::build_chunk_package(vt::sample_chunk(-2, 1), vt::test_key());
  // A package is named by the hash of its bytes, so the route, the id in the welcome and the
  // served data all have to come from the same package.
  const auto near_id = base::hash_hex(near_package);
  const auto far_id = base::hash_hex(far_package);
  const std::string missing_id(64, 'c');
  http.set_route("/chunks/" + near_id + ".vkc", {200, near_package});
  http.set_route("/chunks/" + far_id + ".vkc", {200, far_package});
  http.set_route("/chunks/" + missing_id + ".vkc", {404, {}});

  auto descriptor = [](std::int32_t x, std::int32_t z, std::string id) {
    protocol::ChunkRef r;
    r.x = x;
    r.z = z;
    r.id = std::move(id);
    r.key = vt::test_key();
    return r;
  };
  // Listed farthest first, the reverse of the expected arrival, so the result cannot come from
  // simply following the list. From the centre, the squared distances are 5, 2 and 0.
  auto w = make_welcome({descriptor(-2, 1, far_id), descriptor(1, 1, missing_id), descriptor(0, 0, near_id)});
  w.world.chunk_base = http.base();

  server = std::make_unique<vt::QuicTestServer>(vt::ServerOptions{cert, {"veskaran-session/1"}});
  auto made = SessionClient::connect(address(), pin_text(), "bilet-2", shared_content(), std::nullopt, "0.1.0");
  ASSERT_TRUE(made) << made.error();
  auto& c = *made;
  ASSERT_TRUE(server->wait_for(0, [](const vt::ServerRecord& r) { return !r.frames.empty(); }));
  server->send_frame(0, protocol::encode_session_server_message(protocol::SessionServerMsg{w}));

  std::vector<std::string> seen;
  const auto deadline = vt::Clock::now() + vt::kWaitBound;
  // Four entries are expected: the welcome and one result for each of the three chunks.
  while (seen.size() < 4 && vt::Clock::now() < deadline) {
    for (const auto& e : c.poll()) {
      if (std::holds_alternative<SessionEvent::Welcome>(e.value)) seen.push_back("welcome");
      if (auto* r = std::get_if<SessionEvent::ChunkReady>(&e.value)) {
        seen.push_back("ready " + std::to_string(r->x) + "," + std::to_string(r->z));
      }
      if (auto* f = std::get_if<SessionEvent::ChunkFailed>(&e.value)) {
        seen.push_back("failed " + std::to_string(f->x) + "," + std::to_string(f->z));
        EXPECT_NE(f->text.find("404"), std::string::npos) << f->text;
      }
    }
    if (seen.size() < 4) std::this_thread::sleep_for(vt::kPollPause);
  }
  // The failed chunk keeps its place in the order and does not stop the one after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"welcome", "ready 0,0", "failed 1,1", "ready -2,1"}));
  // The failed chunk is reported but not stored, so two of three are held.
  EXPECT_EQ(c.chunks.size(), 2u);
  ASSERT_TRUE(c.region);
  EXPECT_NE(c.region->cell_at_offset(0, 0), nullptr);
  EXPECT_NE(c.region->cell_at_offset(-2, 1), nullptr);
  c.leave();
}

TEST_F(SessionOnLoopback, AServerThatEndsTheStreamIsReportedOnce) {
  server = std::make_unique<vt::QuicTestServer>(vt::ServerOptions{cert, {"veskaran-session/1"}});
  auto made = SessionClient::connect(address(), pin_text(), "bilet-3", shared_content(), std::nullopt, "0.1.0");
  ASSERT_TRUE(made) << made.error();
  auto& c = *made;
  ASSERT_TRUE(server->wait_for(0, [](const vt::ServerRecord& r) { return !r.frames.empty(); }));
  // The stream ends right behind the welcome, so both may arrive together. The welcome still has
  // to be handled before the close is reported.
  server->send_frame(0, protocol::encode_session_server_message(protocol::SessionServerMsg{make_welcome({})}));
  server->finish_stream(0);

  std::vector<std::string> closings;
  bool welcomed = false;
  const auto deadline = vt::Clock::now() + vt::kWaitBound;
  while (closings.empty() && vt::Clock::now() < deadline) {
    for (const auto& e : c.poll()) {
      welcomed |= std::holds_alternative<SessionEvent::Welcome>(e.value);
      if (auto* cl = std::get_if<SessionEvent::Closed>(&e.value)) closings.push_back(cl->reason);
    }
    if (closings.empty()) std::this_thread::sleep_for(vt::kPollPause);
  }
  EXPECT_TRUE(welcomed);
  EXPECT_EQ(closings, (std::vector<std::string>{"sunucu kanalı kapattı"}));
  EXPECT_TRUE(c.closed);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.poll().empty());
  protocol::InputFrame f;
  c.send_input(f);
  EXPECT_EQ(f.seq, 0u) << "no inputs once the transport has closed";
}

// A server that refuses the ticket sends the rejection and its close in one burst: the player
// sees the rejection, then the close with the server's reason, on every try.
TEST_F(SessionOnLoopback, ARejectionSentWithTheCloseReachesPollFirst) {
  server = std::make_unique<vt::QuicTestServer>(vt::ServerOptions{cert, {"veskaran-session/1"}});
  const auto rejected = protocol::encode_session_server_message(
      protocol::SessionServerMsg{protocol::SessionServerMsg::Rejected{{protocol::RejectReason::InvalidTicket{}}}});
  // Rejection and close race each other on the network, so a wrong order might show up only
  // sometimes; ten tries make it more likely to be seen.
  for (std::size_t trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    auto made = SessionClient::connect(address(), pin_text(), "eski-bilet", shared_content(), std::nullopt, "0.1.0");
    ASSERT_TRUE(made) << made.error();
    auto& c = *made;
    // Each connect opens another connection, so the trial number is also the index of its record
    // on the server.
    ASSERT_TRUE(server->wait_for(trial, [](const vt::ServerRecord& r) { return !r.frames.empty(); }));
    server->burst_then_close(trial, {}, {rejected}, 4, "gecersiz bilet");
    std::vector<std::size_t> kinds;
    std::string reason;
    const auto deadline = vt::Clock::now() + vt::kWaitBound;
    while (reason.empty() && vt::Clock::now() < deadline) {
      for (const auto& e : c.poll()) {
        kinds.push_back(e.value.index());
        if (auto* cl = std::get_if<SessionEvent::Closed>(&e.value)) reason = cl->reason;
      }
      if (reason.empty()) std::this_thread::sleep_for(vt::kPollPause);
    }
    // These are positions in the SessionEvent variant. Adding or reordering its alternatives
    // changes them, so they have to be kept in step.
    constexpr std::size_t kRejected = 1, kClosed = 6;
    EXPECT_EQ(kinds, (std::vector<std::size_t>{kRejected, kClosed}));
    EXPECT_EQ(reason, "okuma hatası: peer closed the connection with application code 4 (gecersiz bilet)");
    // The checks above do not end the loop by themselves; stopping at the first failed try avoids
    // repeating the same failure.
    if (HasFailure()) break;
  }
}

}  // namespace
