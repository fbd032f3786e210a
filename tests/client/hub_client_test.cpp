// The hub client: logic tables against queues the test fills itself (the transport's part
// played by hand, time passed in), then end to end on loopback against the QUIC test server.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/hub_client.hpp"
#include "content/content_hash.hpp"
#include "content/loader.hpp"
#include "support/certs.hpp"
#include "support/poll.hpp"
#include "support/quic_server.hpp"
#include "base/hex.hpp"
#include "world/movement.hpp"

namespace ves::client {
namespace {

namespace pr = ves::protocol;
using Msg = pr::HubServerMsg;
using Event = net::HubEvent;
using Command = net::HubCommand;

// Loaded once, on the first call, and then shared read-only by every client here. A load error is
// thrown, since the function must return a handle; the static then stays uninitialised and the
// next call tries the load again.
ContentHandle shared_content() {
  static const ContentHandle c = [] {
    auto r = content::load_embedded();
    if (!r) throw std::runtime_error(r.error().message());
    return std::make_shared<const content::Content>(std::move(*r));
  }();
  return c;
}

constexpr std::uint32_t kOwnId = 7;
// Inside the lobby's middle chunk, on its flat ground.
constexpr std::int32_t kHomeCm = 3200;
// World positions on the wire are whole centimetres, so 300 here is the 3.0 m height that the
// interpolation tests expect back.
constexpr std::int32_t kGroundCm = 300;

// The default tick of 100 lies just below 101, the tick of the snapshot that join() sends next.
// Tests that care about the rate or the render tick pass their own values.
Msg welcome(std::uint32_t tick_hz, std::uint64_t tick = 100, std::uint32_t net_id = kOwnId) {
  Msg::HubWelcome w;
  w.shard = "lobi-1";
  w.net_id = net_id;
  w.tick = tick;
  w.tick_hz = tick_hz;
  return Msg{w};
}

pr::EntityState avatar_at(std::uint32_t id, std::int32_t x_cm, std::int32_t y_cm, std::int32_t z_cm) {
  pr::EntityState e;
  e.id = id;
  e.kind = pr::EntityKind::Player;
  e.x = x_cm;
  e.y = y_cm;
  e.z = z_cm;
  return e;
}

// Builds the state as the client receives it, with the entities already in a map keyed by id. If
// an id is given twice, the later entry wins.
std::unique_ptr<pr::AppliedSnapshot> snapshot(std::uint64_t tick, std::vector<pr::EntityState> entities) {
  auto map = std::make_shared<pr::EntityMap>();
  for (auto& e : entities) (*map)[e.id] = e;
  auto s = std::make_unique<pr::AppliedSnapshot>();
  s->tick = tick;
  s->entities = std::move(map);
  return s;
}

Vec3f metres_of(const pr::EntityState& e) { return {metres(e.x), metres(e.y), metres(e.z)}; }

Vec3f predicted_position(const LocalPrediction& p) { return {p.predicted().x, p.predicted().y, p.predicted().z}; }

// The seq is left at its default of 0. Tests rely on that: a frame that send_input refuses still
// reads 0 afterwards, while an accepted one carries the number the client wrote into it.
pr::InputFrame walk_east() {
  pr::InputFrame f;
  f.move_x = 127;
  f.lantern = 1;
  return f;
}

// A client whose transport is the test: it holds the outcome's sender, then the event sender
// and the command receiver of the link it handed over, and sets the clock.
class FakeLink : public ::testing::Test {
 protected:
  FakeLink() : client_(make_client()) {}

  // Replaces outcome_ with the sender of a fresh one-shot, so table tests can call it again for a
  // new client per case. The clock lambda copies the shared pointer, not the time, so a later
  // change to *now_ is seen by the client at once.
  HubClient make_client() {
    auto [tx, rx] = net::make_one_shot<net::ConnectOutcome<net::HubProtocol>>();
    outcome_ = std::move(tx);
    return HubClient(std::move(rx), shared_content(), [t = now_] { return *t; });
  }

  // Hands the client its link and lets it take it.
  void connect() {
    // The two queues run in opposite directions: the test keeps the sending end of events and the
    // receiving end of commands, and the client gets the other two ends.
    auto [etx, erx] = net::make_queue<Event>();
    auto [ctx, crx] = net::make_queue<Command>();
    events_ = std::move(etx);
    commands_ = std::move(crx);
    outcome_.send(net::HubLink{std::move(erx), std::move(ctx)});
    // The client takes up the link only inside poll(), so this call is what makes it connected.
    // The link itself yields no message.
    EXPECT_TRUE(client_.poll().empty());
    ASSERT_TRUE(client_.connected());
  }

  // Sends one event and polls straight away, so the returned messages stem from this event plus
  // whatever was still queued. The result of send is ignored; a test that needs it calls
  // events_.send itself.
  std::vector<Msg> deliver(Event e) {
    events_.send(std::move(e));
    return client_.poll();
  }
  std::vector<Msg> deliver(Msg m) { return deliver(Event{Event::Message{std::move(m)}}); }
  std::vector<Msg> deliver(std::unique_ptr<pr::AppliedSnapshot> s) { return deliver(Event{Event::Snapshot{std::move(s)}}); }

  // Welcome plus a first snapshot holding the own avatar at home: prediction is then running.
  void join(std::uint32_t tick_hz = 20) {
    // The welcome has to come before the snapshot, because it tells the client which entity is its
    // own. A failed ASSERT in here leaves only this helper, not the test that called it.
    connect();
    deliver(welcome(tick_hz));
    deliver(snapshot(101, {avatar_at(kOwnId, kHomeCm, kGroundCm, kHomeCm)}));
    ASSERT_TRUE(client_.prediction().active());
  }

  // Empties the queue: a second call returns only commands queued since the first. The loop stops
  // both when nothing is waiting and when the sender is gone, so a test that must tell these apart
  // calls try_receive afterwards.
  std::vector<Command> queued() {
    std::vector<Command> out;
    for (;;) {
      auto got = commands_.try_receive();
      auto* c = std::get_if<Command>(&got);
      if (c == nullptr) break;
      out.push_back(std::move(*c));
    }
    return out;
  }

  // Drains through queued(), so commands of other kinds are taken out and lost as well. Read those
  // first if a test needs both.
  std::vector<std::uint32_t> queued_input_seqs() {
    std::vector<std::uint32_t> seqs;
    for (auto& c : queued()) {
      if (auto* in = std::get_if<Command::Input>(&c.value)) seqs.push_back(in->frame.seq);
    }
    return seqs;
  }

  // now_ and outcome_ must stay declared above client_. Members are initialised in declaration
  // order, and the constructor fills client_ through make_client(), which copies now_ and assigns
  // outcome_.
  std::shared_ptr<Instant> now_ = std::make_shared<Instant>(Instant{} + std::chrono::hours(1));
  net::OneShotSender<net::ConnectOutcome<net::HubProtocol>> outcome_;
  net::Sender<Event> events_;
  net::Receiver<Command> commands_;
  HubClient client_;
};

// ---- the connect outcome ---------------------------------------------------------------------

TEST_F(FakeLink, NoOutcomeYetGivesNothingAndStaysOpen) {
  // With the outcome still pending, poll() has to return empty at once rather than wait for it or
  // treat it as a failure.
  EXPECT_TRUE(client_.poll().empty());
  EXPECT_FALSE(client_.closed());
  EXPECT_FALSE(client_.connected());
}

// An attempt can fail in two ways: an error is sent, whose text must come through unchanged, or
// the sender disappears without a word, for which the client supplies its own text.
TEST_F(FakeLink, FailedOutcomesBecomeOneCloseMessage) {
  struct Case {
    const char* name;
    bool send_error;
    std::string expected;
  };
  for (const Case& c : {Case{"error text", true, "bağlantı koptu: el sıkışma"},
                        Case{"sender vanished", false, "bağlantı kurulamadı"}}) {
    SCOPED_TRACE(c.name);
    // Each case closes its client for good, so the next one needs a new client and a new one-shot.
    client_ = make_client();
    if (c.send_error) {
      outcome_.send(std::unexpected(std::string("bağlantı koptu: el sıkışma")));
    } else {
      // Destroys the sender without sending, which the receiving side sees as a channel that ended
      // with no value.
      outcome_.reset();
    }
    auto out = client_.poll();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Msg::Closed>(out[0].value));
    EXPECT_EQ(std::get<Msg::Closed>(out[0].value).reason, c.expected);
    EXPECT_TRUE(client_.closed());
    EXPECT_TRUE(client_.poll().empty()) << "the failure is reported once";
  }
}

// ---- inputs ----------------------------------------------------------------------------------

TEST_F(FakeLink, InputsWaitForTheWelcomeThenCountFromOne) {
  connect();
  auto early = walk_east();
  // A number the client would not assign here, so any write to seq before the welcome would show.
  early.seq = 99;
  client_.send_input(early);
  EXPECT_EQ(early.seq, 99u) << "the frame keeps its seq before the welcome";
  EXPECT_TRUE(queued().empty());

  deliver(welcome(20));
  // send_input takes the frame by reference and writes the assigned number into it. The early
  // frame used up no number and was not kept for later, so the first frame after the welcome gets
  // 1.
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto f = walk_east();
    client_.send_input(f);
    EXPECT_EQ(f.seq, i + 1);
  }
  EXPECT_EQ(queued_input_seqs(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(client_.prediction().active()) << "no own avatar seen yet: nothing is predicted";
}

TEST_F(FakeLink, StepLengthFollowsTheWelcomesRateWithinBounds) {
  // The rate comes from the server: the client never steps faster than the content allows an
  // expedition, nor at a rate that would never step. The welcome itself is kept as sent.
  struct Case {
    // The rate named in the welcome, against the rate the client steps at. Values from 1 to 120
    // pass unchanged; 0 is raised to 1, and both 121 and the largest 32-bit value are lowered to
    // 120.
    std::uint32_t sent;
    std::uint32_t used;
  };
  for (const Case& c : {Case{20, 20}, Case{1, 1}, Case{120, 120}, Case{0, 1}, Case{121, 120},
                        Case{4'294'967'295u, 120}}) {
    SCOPED_TRACE(c.sent);
    client_ = make_client();
    // Before a welcome the client reports 15, which is none of the rates in the table, so the
    // check after join() cannot pass on a leftover default.
    EXPECT_EQ(client_.tick_hz(), 15u);
    join(c.sent);
    EXPECT_EQ(client_.tick_hz(), c.used);
    EXPECT_EQ(client_.welcome()->tick_hz, c.sent);

    // Taken before the input is sent, because sending it moves the prediction at once.
    const Vec3f start = predicted_position(client_.prediction());
    auto f = walk_east();
    client_.send_input(f);
    const auto& content = *shared_content();
    // The expected step is worked out with the same movement function, region and balance the
    // client uses, which allows an exact comparison. The length is one over the clamped rate: 0.05
    // s for 20, and a full second for a sent 0.
    const auto ctx = world::MoveContext::create(client_.region(), content.balance.movement, content::Modifiers{}, 0.0f,
                                                false);
    world::MoveState from{};
    from.x = start.x;
    from.y = start.y;
    from.z = start.z;
    const auto expected = world::step_movement(from, f, ctx, 1.0f / static_cast<float>(c.used));
    EXPECT_EQ(client_.prediction().predicted(), expected);
    EXPECT_GT(client_.prediction().predicted().x, start.x) << "the step moved the avatar";
    // The input stays pending because no snapshot has arrived since it was sent.
    EXPECT_EQ(client_.prediction().pending().size(), 1u);
  }
}

// A close from the transport stops input even though the welcome is known and prediction was
// running. The untouched seq shows that the frame was refused before it was numbered.
TEST_F(FakeLink, ClosedClientSendsNothing) {
  join();
  deliver(Event{Event::Closed{"sunucu kanalı kapattı"}});
  auto f = walk_east();
  client_.send_input(f);
  EXPECT_EQ(f.seq, 0u);
  EXPECT_TRUE(queued_input_seqs().empty());
}

// ---- snapshots and the snap rule -------------------------------------------------------------

TEST_F(FakeLink, FirstSnapshotWithTheOwnAvatarStartsPredictionThere) {
  connect();
  // Before the welcome the own id is unknown; later, a snapshot without it changes nothing.
  deliver(snapshot(90, {avatar_at(kOwnId, kHomeCm, kGroundCm, kHomeCm)}));
  EXPECT_FALSE(client_.own_entity().has_value());
  deliver(welcome(20));
  deliver(snapshot(101, {avatar_at(kOwnId + 1, 0, kGroundCm, 0)}));
  EXPECT_FALSE(client_.prediction().active());
  EXPECT_FALSE(client_.own_entity().has_value());

  // Shifted from home by 150 cm and -20 cm, so a prediction that started at a fixed spot instead
  // of the server's position, here 33.5 m and 31.8 m, would be noticed.
  const auto own = avatar_at(kOwnId, kHomeCm + 150, kGroundCm, kHomeCm - 20);
  deliver(snapshot(102, {own, avatar_at(kOwnId + 1, 0, kGroundCm, 0)}));
  ASSERT_TRUE(client_.prediction().active());
  EXPECT_EQ(predicted_position(client_.prediction()), metres_of(own));
  // Starting prediction is not a correction: there is no earlier position to blend from, so the
  // offset must be zero.
  EXPECT_EQ(client_.prediction().correction_offset(), Vec3f{});
  EXPECT_EQ(client_.own_entity()->x, own.x);
  // All three snapshots are kept for interpolation, including the one that came before the welcome
  // and the one without the own avatar.
  EXPECT_EQ(client_.snapshots().size(), 3u);
}

// Drift is measured as a distance in the horizontal plane. 170 and 169 cm give about 239.7 cm and
// stay; 184 and 184 give about 260.2 cm and snap, though neither axis alone reaches 2.4 m. A climb
// of 9 m does not count at all.
TEST_F(FakeLink, OnlyHorizontalDriftBeyondTheLimitSnaps) {
  struct Case {
    const char* name;
    std::int32_t dx_cm, dy_cm, dz_cm;
    bool snaps;
  };
  const Case cases[] = {
      {"2.4 m east", 240, 0, 0, false},
      {"2.4 m north with a large climb", 0, 900, 240, false},
      {"2.4 m diagonally", 170, 0, 169, false},
      {"2.6 m east", 260, 0, 0, true},
      {"2.6 m south", 0, 0, -260, true},
      {"2.6 m diagonally", 184, 0, 184, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = make_client();
    join();
    auto f = walk_east();
    // The same frame is sent twice and renumbered each time, leaving two pending inputs for the
    // checks below to find kept or dropped.
    client_.send_input(f);
    client_.send_input(f);
    // A copy, so that the state from before the snapshot is still there to compare with
    // afterwards.
    const auto before = client_.prediction().predicted();
    const auto& p = client_.prediction().predicted();
    // Server position at the given offset from the displayed one, in whole centimetres.
    const auto base_x = static_cast<std::int32_t>(std::lround(p.x * 100.0f));
    // Rounding to centimetres moves the position by at most half a centimetre per axis, about 0.7
    // cm diagonally. That is far less than the gap between the 2.4 m and 2.6 m cases.
    const auto base_z = static_cast<std::int32_t>(std::lround(p.z * 100.0f));
    const auto base_y = static_cast<std::int32_t>(std::lround(p.y * 100.0f));
    const auto server = avatar_at(kOwnId, base_x + c.dx_cm, base_y + c.dy_cm, base_z + c.dz_cm);
    deliver(snapshot(110, {server}));
    if (c.snaps) {
      // A snap puts the prediction exactly on the server's position and drops the pending inputs
      // instead of replaying them on top, so the exact comparison holds.
      EXPECT_EQ(predicted_position(client_.prediction()), metres_of(server));
      EXPECT_TRUE(client_.prediction().pending().empty());
    } else {
      EXPECT_EQ(client_.prediction().predicted(), before) << "no replay, no acknowledgement";
      EXPECT_EQ(client_.prediction().pending().size(), 2u);
    }
  }
}

// ---- messages --------------------------------------------------------------------------------

TEST_F(FakeLink, ServerMessagesComeBackInOrderAndAvatarsReplace) {
  connect();
  pr::Profile first;
  first.name = "Ayşe";
  pr::Profile second;
  second.name = "Ayşe K.";
  second.cosmetics = {"cos.sapka"};
  Msg::HubChat chat{"genel", {}, "Can", "merhaba"};
  std::vector<Msg> sent = {
      welcome(20),
      Msg{Msg::Avatar{9, first}},
      Msg{chat},
      Msg{Msg::HubEmote{9, "el salla"}},
      Msg{Msg::Notice{"bakım 10 dakika sonra"}},
      Msg{Msg::Avatar{9, second}},
      Msg{Msg::Rejected{pr::RejectReason{pr::RejectReason::InvalidTicket{}}}},
      Msg{Msg::Closed{"sunucu yeniden başlıyor"}},
  };
  // Everything is queued before the single poll below, which must therefore drain the whole queue
  // and keep its order. The messages are copied because the loop after it compares against sent.
  for (auto& m : sent) events_.send(Event{Event::Message{m}});
  events_.send(Event{Event::VoicePacket{9, 1, {1, 2, 3}}});
  auto out = client_.poll();
  ASSERT_EQ(out.size(), sent.size()) << "a voice packet produces nothing";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(out[i].value.index(), sent[i].value.index()) << i;
  }
  EXPECT_EQ(std::get<Msg::HubChat>(out[2].value).text, "merhaba");
  // The returned message still carries the first profile, while the client's table, keyed by id,
  // already holds the second. Later updates replace the entry without altering messages handed out
  // earlier.
  EXPECT_EQ(std::get<Msg::Avatar>(out[1].value).profile.name, "Ayşe");
  ASSERT_EQ(client_.avatars().size(), 1u);
  EXPECT_EQ(client_.avatars().at(9).name, "Ayşe K.");
  EXPECT_EQ(client_.avatars().at(9).cosmetics, std::vector<std::string>{"cos.sapka"});
  EXPECT_FALSE(client_.closed()) << "the server's close message leaves the connection as it is";
  EXPECT_TRUE(client_.connected());
}

// The transport's own close event ends the client, unlike a close message from the server, which
// is merely passed on. The caller sees both as the same message type, so closed() is what tells
// them apart.
TEST_F(FakeLink, TransportCloseIsOneCloseMessageWithItsReason) {
  join();
  auto out = deliver(Event{Event::Closed{"bağlantı kapandı"}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Msg::Closed>(out[0].value).reason, "bağlantı kapandı");
  EXPECT_TRUE(client_.closed());
  EXPECT_TRUE(client_.poll().empty());
}

// The text sent before the link exists is dropped, not held back, as the empty queue after
// connect() shows. Chat and emotes need only the link; unlike inputs, they do not wait for the
// welcome.
TEST_F(FakeLink, ChatAndEmoteQueueOnlyWhileConnected) {
  client_.chat("genel", "önce");
  connect();
  EXPECT_TRUE(queued().empty());
  client_.chat("genel", "selam");
  client_.emote("dans");
  auto cmds = queued();
  ASSERT_EQ(cmds.size(), 2u);
  auto& chat = std::get<pr::HubClientMsg::Chat>(std::get<Command::Send>(cmds[0].value).message.value);
  EXPECT_EQ(chat.channel, "genel");
  EXPECT_EQ(chat.text, "selam");
  EXPECT_EQ(std::get<pr::HubClientMsg::Emote>(std::get<Command::Send>(cmds[1].value).message.value).emote, "dans");
}

// Leave has to be queued ahead of Close so that the server hears of the departure before the
// connection goes.
TEST_F(FakeLink, LeaveQueuesLeaveThenCloseAndLetsGo) {
  join();
  client_.leave();
  auto cmds = queued();
  ASSERT_EQ(cmds.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Command::Send>(cmds[0].value));
  EXPECT_TRUE(std::holds_alternative<pr::HubClientMsg::Leave>(std::get<Command::Send>(cmds[0].value).message.value));
  EXPECT_TRUE(std::holds_alternative<Command::Close>(cmds[1].value));
  // queued() has already taken both commands, so the queue can report its end here only because
  // the client gave up its sender.
  EXPECT_TRUE(std::holds_alternative<net::QueueEnded>(commands_.try_receive())) << "the command sender is dropped";
  EXPECT_TRUE(client_.closed());
  EXPECT_FALSE(events_.send(Event{Event::Closed{"client kapattı"}})) << "the event receiver is dropped";
  EXPECT_TRUE(client_.poll().empty()) << "no close message follows a leave";
}

TEST_F(FakeLink, LeaveWhileConnectingSendsNothingAndClosesTheAttempt) {
  client_.leave();
  EXPECT_TRUE(client_.closed());
  // send returns false because leave() dropped the receiving end of the one-shot. An outcome that
  // arrives late therefore cannot bring the client back.
  EXPECT_FALSE(outcome_.send(std::unexpected(std::string("geç"))));
  EXPECT_TRUE(client_.poll().empty());
}

// ---- interpolation ---------------------------------------------------------------------------

TEST_F(FakeLink, AvatarsAreDrawnTwoTicksBehindWithTheOwnOneAtItsPrediction) {
  connect();
  deliver(welcome(10, 95));
  // The own avatar and another, both walking east by 1 m a tick between ticks 96 and 100.
  deliver(snapshot(96, {avatar_at(kOwnId, kHomeCm, kGroundCm, kHomeCm), avatar_at(9, 0, kGroundCm, 0)}));
  ASSERT_TRUE(client_.prediction().active());
  // Displace the prediction so that it is told apart from the interpolated own entry.
  auto f = walk_east();
  client_.send_input(f);
  const Vec3f shown = client_.prediction().displayed();
  // The server now has the own avatar at 36 m while the prediction is a single step from 32 m, so
  // this snapshot is beyond the limit and snaps it.
  deliver(snapshot(100, {avatar_at(kOwnId, kHomeCm + 400, kGroundCm, kHomeCm), avatar_at(9, 400, kGroundCm, 0)}));
  ASSERT_NE(client_.prediction().displayed(), shown) << "4 m off: snapped";
  const Vec3f own_shown = client_.prediction().displayed();

  // Unsynced, the estimate sits on the newest snapshot's tick; a tenth of a second later at
  // 10 ticks a second it is 101, so the render tick is 99.
  *now_ += std::chrono::milliseconds(100);
  auto list = client_.interpolated_players();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, kOwnId);
  // Interpolating the own avatar would give 35 m here, a metre behind the snapped prediction, so
  // this check tells the two sources apart.
  EXPECT_EQ(list[0].x, own_shown.x);
  EXPECT_EQ(list[0].z, own_shown.z);
  EXPECT_EQ(list[1].id, 9u);
  // Render tick 99 is three quarters of the way from 96 to 100, and three quarters of 400 cm is
  // 3.0 m.
  EXPECT_FLOAT_EQ(list[1].x, 3.0f);
  EXPECT_FLOAT_EQ(list[1].y, 3.0f);
}

// Until prediction is active there is no predicted position to draw, so the list consists of
// interpolated avatars alone.
TEST_F(FakeLink, OwnAvatarIsInterpolatedUntilPredictionRuns) {
  connect();
  deliver(welcome(10, 95));
  // The welcome names another id: the client's own avatar never appears, so nothing predicts.
  deliver(snapshot(96, {avatar_at(3, 100, kGroundCm, 0)}));
  deliver(snapshot(100, {avatar_at(3, 500, kGroundCm, 0)}));
  *now_ += std::chrono::milliseconds(100);
  EXPECT_FALSE(client_.prediction().active());
  auto list = client_.interpolated_players();
  ASSERT_EQ(list.size(), 1u);
  // Again three quarters of the way, now from 100 cm to 500 cm: 100 + 0.75 * 400 = 400 cm.
  EXPECT_FLOAT_EQ(list[0].x, 4.0f);
}

TEST_F(FakeLink, ClockSamplesMoveTheRenderTick) {
  connect();
  deliver(welcome(10, 95));
  deliver(snapshot(96, {avatar_at(3, 0, kGroundCm, 0)}));
  deliver(snapshot(100, {avatar_at(3, 400, kGroundCm, 0)}));
  // Without this sample the estimate would sit on tick 100, giving render tick 98 and x = 2.0 m.
  // The 1.0 m expected below therefore proves that the sample is used.
  deliver(Event{Event::Clock{12.0, 99.0}});
  EXPECT_TRUE(client_.clock().synced());
  // Estimate 99 now: render tick 97, a quarter of the way.
  auto list = client_.interpolated_players();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FLOAT_EQ(list[0].x, 1.0f);
}


// ---- end to end on loopback ------------------------------------------------------------------

using testing::QuicTestServer;

net::Bytes hub_frame(const Msg& m) { return pr::encode_hub_server_message(m); }

// Packs the whole snapshot into a single fragment, so one datagram is enough to deliver it. The
// same tick goes into the fragment and into the snapshot inside it.
net::Bytes snapshot_datagram(std::uint64_t tick, std::vector<pr::EntityState> entities) {
  pr::Snapshot snap;
  snap.tick = tick;
  snap.entities = std::move(entities);
  pr::SnapshotFragment fragment{tick, 0, 1, pr::encode_snapshot(snap)};
  return pr::encode_server_datagram(pr::ServerDatagram{std::move(fragment)});
}

class Loopback : public ::testing::Test {
 protected:
  // The server answers the Hello with `answers` and records everything else.
  void start_server(std::vector<Msg> answers) {
    // The callback copies from answers without using them up, so each connection that says Hello
    // gets the full list. Other or undecodable payloads get no reply. A second call replaces the
    // running server.
    server_ = std::make_unique<QuicTestServer>(
        testing::ServerOptions{cert_, {std::string(net::HubProtocol::kAlpn)}},
        [answers = std::move(answers)](std::size_t, const net::Bytes& payload) {
          std::vector<net::Bytes> out;
          auto m = pr::decode_hub_client_message(payload);
          if (m && std::holds_alternative<pr::Hello>(m->value)) {
            for (auto& a : answers) out.push_back(hub_frame(a));
          }
          return out;
        });
  }

  // Valid only after start_server, because the port is read from the running server.
  std::string address() const { return "127.0.0.1:" + std::to_string(server_->endpoint().port()); }
  std::string pin_text() const { return base::hex_encode(cert_.pin); }

  // Throws instead of asserting, since a fatal gtest assertion cannot be used in a function that
  // returns a value. Success means only that the attempt has started; certificate and handshake
  // errors show up later through poll().
  HubClient connect_ok() {
    auto c = HubClient::connect(address(), pin_text(), "bilet-1", shared_content(), "0.1.0");
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }

  // Polls like the node's frames do, gathering messages until `done` holds or the bound passes.
  static std::vector<Msg> poll_until(HubClient& client, const std::function<bool(const std::vector<Msg>&)>& done) {
    // Running into the bound is not reported here: the messages gathered so far are returned, and
    // the caller must check them. A poll is always taken in full, so more messages than done asked
    // for can come back.
    std::vector<Msg> all;
    const auto deadline = testing::Clock::now() + testing::kWaitBound;
    while (testing::Clock::now() < deadline) {
      for (auto& m : client.poll()) all.push_back(std::move(m));
      if (done(all)) break;
      std::this_thread::sleep_for(testing::kPollPause);
    }
    return all;
  }
  static std::function<bool(const std::vector<Msg>&)> count_at_least(std::size_t n) {
    return [n](const std::vector<Msg>& all) { return all.size() >= n; };
  }
  static bool has_closed(const std::vector<Msg>& all) {
    for (auto& m : all) {
      if (std::holds_alternative<Msg::Closed>(m.value)) return true;
    }
    return false;
  }

  // Frames that do not decode are left out, so an index here matches the server's record only
  // while every frame decodes. The Hello is expected at index 0.
  std::vector<pr::HubClientMsg> frames_seen(std::size_t conn = 0) {
    std::vector<pr::HubClientMsg> out;
    for (auto& f : server_->record(conn).frames) {
      if (auto m = pr::decode_hub_client_message(f.bytes)) out.push_back(std::move(*m));
    }
    return out;
  }

  // Works on the record passed in and never asks the server for one, which lets the wait_for
  // predicates call it while the server's lock is held.
  static std::vector<pr::client_datagram::Inputs> inputs_seen(const testing::ServerRecord& record) {
    std::vector<pr::client_datagram::Inputs> out;
    for (auto& d : record.datagrams) {
      auto m = pr::decode_client_datagram(d.bytes);
      if (m && std::holds_alternative<pr::ClientDatagram::Inputs>(m->value)) {
        out.push_back(std::get<pr::ClientDatagram::Inputs>(m->value));
      }
    }
    return out;
  }

  testing::TestCertificate cert_ = testing::make_certificate();
  std::unique_ptr<QuicTestServer> server_;
};

TEST_F(Loopback, JoinsTheHubPredictsAndTalks) {
  pr::Profile profile;
  profile.name = "Deniz";
  start_server({welcome(20, 1000), Msg{Msg::Avatar{kOwnId, profile}},
                Msg{Msg::HubChat{"genel", {}, "Deniz", "selam"}}});
  auto client = connect_ok();
  auto got = poll_until(client, count_at_least(3));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Msg::HubWelcome>(got[0].value));
  EXPECT_TRUE(std::holds_alternative<Msg::Avatar>(got[1].value));
  EXPECT_EQ(std::get<Msg::HubChat>(got[2].value).text, "selam");
  EXPECT_EQ(client.tick_hz(), 20u);
  EXPECT_EQ(client.avatars().at(kOwnId).name, "Deniz");

  // The Hello carried the content's identity, the client version and the ticket.
  auto frames = frames_seen();
  ASSERT_FALSE(frames.empty());
  const auto& hello = std::get<pr::Hello>(frames[0].value);
  EXPECT_EQ(hello.ticket, "bilet-1");
  EXPECT_EQ(hello.client, "0.1.0");
  EXPECT_EQ(hello.content_hash, content::content_hash(*shared_content()));
  EXPECT_EQ(hello.content_version, shared_content()->manifest.version);
  EXPECT_EQ(hello.protocol, pr::kProtocolVersion);

  // The first snapshot holding the own avatar starts prediction at the server's position.
  const auto own = avatar_at(kOwnId, kHomeCm, kGroundCm, kHomeCm);
  server_->send_datagram(0, snapshot_datagram(1001, {own, avatar_at(9, 0, kGroundCm, 0)}));
  // Snapshots produce no messages, so poll_until has nothing to count. This loop polls until the
  // datagram has arrived and started the prediction.
  const auto deadline = testing::Clock::now() + testing::kWaitBound;
  while (!client.prediction().active() && testing::Clock::now() < deadline) {
    client.poll();
    std::this_thread::sleep_for(testing::kPollPause);
  }
  ASSERT_TRUE(client.prediction().active());
  EXPECT_EQ(predicted_position(client.prediction()), metres_of(own));

  for (int i = 0; i < 3; ++i) {
    auto f = walk_east();
    client.send_input(f);
  }
  EXPECT_GT(client.prediction().predicted().x, metres(own.x));
  // The predicate runs under the server's lock: it reads only the record it is given.
  ASSERT_TRUE(server_->wait_for(0, [&](const testing::ServerRecord& r) {
    auto seen = inputs_seen(r);
    return !seen.empty() && !seen.back().inputs.empty() && seen.back().inputs.front().seq == 3;
  }));
  // Inputs not yet acknowledged are sent again with newer ones: the last datagram carries 3, 2 and
  // 1, so a lost datagram is made up for by the next.
  auto last = inputs_seen(server_->record(0)).back();
  EXPECT_EQ(last.inputs.size(), 3u) << "newest first, all three so far";
  EXPECT_EQ(last.inputs.back().seq, 1u);
  // Tells the server the newest snapshot the client holds, here the one sent above.
  EXPECT_EQ(last.ack_tick, 1001u);

  client.chat("genel", "merhaba");
  client.emote("el salla");
  // Three frames in total: the Hello, the chat and the emote. Inputs travel as datagrams and do
  // not count.
  ASSERT_TRUE(server_->wait_for(0, [&](const testing::ServerRecord& r) { return r.frames.size() >= 3; }));
  frames = frames_seen();
  EXPECT_EQ(std::get<pr::HubClientMsg::Chat>(frames[1].value).text, "merhaba");
  EXPECT_EQ(std::get<pr::HubClientMsg::Emote>(frames[2].value).emote, "el salla");
}

// A rejection is an ordinary message to the client, returned with its reason intact, and it leaves
// the welcome unset.
TEST_F(Loopback, RejectionComesBackAsTheServerSentIt) {
  start_server({Msg{Msg::Rejected{pr::RejectReason{pr::RejectReason::InvalidTicket{}}}}});
  auto client = connect_ok();
  auto got = poll_until(client, count_at_least(1));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Msg::Rejected>(got[0].value));
  EXPECT_EQ(pr::text(std::get<Msg::Rejected>(got[0].value).reason), "geçersiz bilet");
  EXPECT_FALSE(client.welcome().has_value());
}

TEST_F(Loopback, LeaveSendsLeaveThenEndsAndClosesWithoutAnEvent) {
  start_server({welcome(15)});
  auto client = connect_ok();
  ASSERT_EQ(poll_until(client, count_at_least(1)).size(), 1u);
  client.leave();
  // Waits for the recorded close details as well as the closed flag, since the checks below read
  // both.
  ASSERT_TRUE(server_->wait_for(0, [](const testing::ServerRecord& r) { return r.closed && r.peer_close; }));
  auto rec = server_->record(0);
  auto frames = frames_seen();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<pr::HubClientMsg::Leave>(frames[1].value));
  EXPECT_TRUE(rec.stream_fin);
  // The stream must be finished before the connection is closed. A QUIC close discards stream data
  // still on its way, so the other order could lose the Leave.
  EXPECT_TRUE(rec.fin_before_close);
  EXPECT_EQ(rec.peer_close->code, 0u);
  EXPECT_EQ(rec.peer_close->reason, "client ayrildi");
  EXPECT_TRUE(client.poll().empty());
  EXPECT_TRUE(client.closed());
}

TEST_F(Loopback, ServerEndingsBecomeOneCloseMessage) {
  struct Case {
    const char* name;
    bool finish_stream;  // else the server closes the connection
  };
  for (const Case& c : {Case{"stream finished", true}, Case{"connection closed", false}}) {
    SCOPED_TRACE(c.name);
    start_server({welcome(15)});
    auto client = connect_ok();
    ASSERT_EQ(poll_until(client, count_at_least(1)).size(), 1u);
    if (c.finish_stream) {
      server_->finish_stream(0);
    } else {
      server_->close_connection(0, 0, "kapanış");
    }
    auto got = poll_until(client, has_closed);
    // The welcome was already taken by the first poll_until, so the close message must be the only
    // one left, however many parts of the transport noticed the ending.
    ASSERT_EQ(got.size(), 1u);
    const auto& reason = std::get<Msg::Closed>(got[0].value).reason;
    if (c.finish_stream) {
      EXPECT_EQ(reason, "sunucu kanalı kapattı");
    } else {
      // The reader runs to its end on the closed connection: its text carries the server's.
      EXPECT_EQ(reason, "okuma hatası: peer closed the connection with application code 0 (kapanış)");
    }
    EXPECT_TRUE(client.closed());
    auto f = walk_east();
    client.send_input(f);
    EXPECT_EQ(f.seq, 0u);
    EXPECT_TRUE(client.poll().empty()) << "reported once";
  }
}

TEST_F(Loopback, LocalFailuresReturnTheirTextBeforeAnythingReachesTheServer) {
  // Must run before the table is built, because address() and pin_text() supply its otherwise
  // valid halves. Each case then spoils just one of the two arguments.
  start_server({welcome(15)});
  struct Case {
    const char* name;
    std::string address;
    std::string pin;
    std::string expected;  // empty: the system's own lookup text, whatever it says
  };
  const Case cases[] = {
      {"fingerprint too short", address(), pin_text().substr(2), "sertifika parmak izi geçersiz"},
      {"fingerprint not hex", address(), std::string(64, 'g'), "sertifika parmak izi geçersiz"},
      {"no port", "127.0.0.1", pin_text(), "adres çözülemedi: 127.0.0.1"},
      {"empty address", "", pin_text(), "adres çözülemedi: "},
      {"unknown service", "127.0.0.1:yokboyleport", pin_text(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These errors are returned by connect itself, so no client exists and nothing has to be
    // polled.
    auto r = HubClient::connect(c.address, c.pin, "bilet-1", shared_content(), "0.1.0");
    ASSERT_FALSE(r.has_value());
    // The text of a failed service lookup differs between systems, so only its presence is
    // checked.
    if (c.expected.empty()) {
      EXPECT_FALSE(r.error().empty());
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // Connections are accepted in order: had a failed attempt reached the server, this one would
  // not be its first.
  auto client = connect_ok();
  ASSERT_EQ(poll_until(client, count_at_least(1)).size(), 1u);
  EXPECT_EQ(server_->connections(), 1u);
  auto hello = std::get<pr::Hello>(frames_seen(0).at(0).value);
  EXPECT_EQ(hello.ticket, "bilet-1");
}

TEST_F(Loopback, WrongCertificateEndsAsACloseMessage) {
  start_server({welcome(15)});
  // One byte differs but the length and the hex digits are right, so the pin passes the format
  // check in connect and fails only against the real certificate.
  const auto wrong = base::hex_encode(testing::pin_one_byte_off(cert_.pin));
  auto r = HubClient::connect(address(), wrong, "bilet-1", shared_content(), "0.1.0");
  ASSERT_TRUE(r.has_value()) << "the certificate is checked by the connection, not by connect";
  auto got = poll_until(*r, has_closed);
  ASSERT_EQ(got.size(), 1u);
  // Only the beginning is compared, because the rest is detail from the failed handshake. The full
  // text is printed if the check fails.
  EXPECT_TRUE(std::get<Msg::Closed>(got[0].value).reason.starts_with("bağlantı koptu")) <<
      std::get<Msg::Closed>(got[0].value).reason;
  EXPECT_TRUE(r->closed());
  EXPECT_FALSE(r->welcome().has_value());
}

}  // namespace
}  // namespace ves::client
