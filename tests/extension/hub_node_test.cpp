// The lobby node through the stand-in engine: its method table, its answers without a client,
// the call boundary's refusals, start failures, the fixed-step loop and the Dictionaries over a
// link the test plays itself, and a run against the loopback QUIC server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "client/hub_client.hpp"
#include "engine.hpp"
#include "extension/classes.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "extension/ves_hub.hpp"
#include "harness.hpp"
#include "support/certs.hpp"
#include "support/poll.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
namespace pr = ves::protocol;
using ext::HubCell;
using host::Engine;
using Msg = pr::HubServerMsg;
using Event = net::HubEvent;
using Command = net::HubCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An engine with the extension entered and initialised at scene, and one hub node.
struct Running final {
  Engine engine{};
  GDExtensionObjectPtr hub = nullptr;
  // The order matters: the entry function runs first, then initialisation up to the scene level,
  // and only then can the engine make a VesHub by name. The extension's state is process-wide, so
  // build this inside in_own_process and not in the parent test process.
  Running() {
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    hub = engine.instantiate("VesHub");
  }
  // Goes through the engine's call path by method name, so arguments pass the same count and type
  // checks a script's call would meet. A refused call is seen in the result's error and not as a
  // C++ failure.
  host::CallResult call(const char* method, std::vector<e::Variant> args = {}) {
    return engine.call("VesHub", method, args, hub);
  }
  // The engine object's instance pointer is read back as the extension's own cell. Tests use it to
  // look at state that no script method exposes, such as the accumulator, and to plant values
  // through take_exclusive.
  HubCell* cell() { return static_cast<HubCell*>(engine.object(hub)->instance); }
  const ext::VesHub& node() { return cell()->peek(); }
};

// A Dictionary as (key, value) pairs in its own order.
using Entries = std::vector<std::pair<std::string, e::Variant>>;
// Keeps the Dictionary's own order instead of sorting, so comparing two Entries values checks the
// order of the keys as well as their contents. Keys are read as strings.
Entries entries_of(const e::Variant& v) {
  Entries out;
  for (const auto& [k, val] : v.as<e::Dictionary>().entries()) out.emplace_back(k.as<e::String>().utf8(), val);
  return out;
}
e::Variant str(const char* s) { return e::Variant(e::String(s)); }

// ---- the method table ------------------------------------------------------------------------

struct MethodCase final {
  // For a method without a return value, result is set to nil and is not compared; has_return
  // alone decides that.
  const char* name;
  std::vector<std::pair<const char*, e::VariantType>> params;
  uint32_t flags;
  bool has_return;
  e::VariantType result;
};

constexpr uint32_t normal = e::method_flag_normal;
constexpr uint32_t query = e::method_flag_normal | e::method_flag_const;
using T = e::VariantType;

// Rows are matched to registered methods by position, so adding, removing or moving a registration
// in the extension needs the same change at the same place in this table.
TEST(HubTable, MethodsAreRegisteredInOrderWithTheirParametersAndFlags) {
  // chat and emote return nothing and still carry the const flag, while poll returns an array and
  // does not. The flags therefore cannot be worked out from has_return and are listed per row.
  const std::vector<MethodCase> table = {
      {"start", {{"address", T::string}, {"cert_sha256", T::string}, {"ticket", T::string}}, normal, true, T::boolean},
      {"last_error", {}, query, true, T::string},
      {"is_online", {}, query, true, T::boolean},
      {"set_input", {{"move_x", T::real}, {"move_z", T::real}, {"yaw", T::real}, {"sprint", T::boolean}}, normal, false, T::nil},
      {"process", {{"delta", T::real}}, normal, false, T::nil},
      {"poll", {}, normal, true, T::array},
      {"local_position", {}, query, true, T::vector3},
      {"my_net_id", {}, query, true, T::integer},
      {"avatars", {}, query, true, T::array},
      {"chat", {{"channel", T::string}, {"text", T::string}}, query, false, T::nil},
      {"emote", {{"emote", T::string}}, query, false, T::nil},
      {"leave", {}, normal, false, T::nil},
  };
  // Capturing the table by reference works across the fork because the child gets its own copy of
  // the parent's memory. A fatal assertion in the body only returns from this lambda; the child
  // then sees the recorded failure and exits with 1, which fails the parent's test.
  in_own_process([&] {
    Running r;
    const host::ClassRecord* cls = r.engine.live_class("VesHub");
    ASSERT_NE(cls, nullptr);
    // Fatal, because the loop below indexes cls->methods by the table's size.
    ASSERT_EQ(cls->methods.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
      const auto& want = table[i];
      const host::MethodRecord& got = cls->methods[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.info.method_flags, want.flags);
      EXPECT_EQ(got.has_return, want.has_return);
      if (want.has_return) {
        EXPECT_EQ(got.return_type, want.result);
      }
      ASSERT_EQ(got.arguments.size(), want.params.size());
      for (size_t a = 0; a < want.params.size(); ++a) {
        EXPECT_EQ(got.arguments[a].name, want.params[a].first);
        EXPECT_EQ(got.arguments[a].type, want.params[a].second);
      }
    }
    // The two single-precision inputs say so to the engine.
    EXPECT_EQ(r.engine.method("VesHub", "set_input")->arguments[2].metadata, e::metadata_real_is_float);
    EXPECT_EQ(r.engine.method("VesHub", "process")->arguments[0].metadata, e::metadata_real_is_double);
    EXPECT_EQ(r.engine.method("VesHub", "my_net_id")->return_metadata, e::metadata_int_is_int64);
  });
}

// ---- without a client ------------------------------------------------------------------------

TEST(HubIdle, EveryQueryAnswersItsNeutralValueAndCommandsDoNothing) {
  in_own_process([] {
    Running r;
    struct Case {
      const char* method;
      std::vector<e::Variant> args;
      e::Variant want;
    };
    // The neutral net id is -1, which no real id can equal because ids are unsigned 32-bit numbers
    // widened to 64 bits. The position has no such marker: a zero vector can also be a real place.
    const std::vector<Case> table = {
        {"last_error", {}, str("")},
        {"is_online", {}, e::Variant(false)},
        {"poll", {}, e::Variant(e::Array{})},
        {"avatars", {}, e::Variant(e::Array{})},
        {"local_position", {}, e::Variant(e::Vector3{})},
        {"my_net_id", {}, e::Variant(int64_t{-1})},
    };
    for (const auto& c : table) {
      SCOPED_TRACE(c.method);
      auto got = r.call(c.method, c.args);
      ASSERT_EQ(got.error.error, e::call_ok);
      EXPECT_EQ(got.value, c.want);
    }
    // Plants a value that stepping would change. If process(1.0) ran the loop without a client,
    // the accumulator would move away from 0.125; that number is exact in binary, so the later
    // check can compare for equality.
    r.cell()->take_exclusive().value().input_accumulator = 0.125;
    for (auto [m, args] : std::vector<std::pair<const char*, std::vector<e::Variant>>>{
             {"process", {e::Variant(1.0)}},
             {"chat", {str("genel"), str("selam")}},
             {"emote", {str("el salla")}},
             {"leave", {}}}) {
      EXPECT_EQ(r.call(m, args).error.error, e::call_ok) << m;
    }
    EXPECT_EQ(r.node().input_accumulator, 0.125) << "no client, no stepping";
    EXPECT_FALSE(r.node().net_client.has_value());
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

// The expected numbers show the rules. A stick longer than 1 is scaled to unit length: (3, 4)
// becomes (0.6, 0.8), and times 127 gives 76.2 and 101.6, stored as 76 and 102. Halves round away
// from zero: 0.5 gives 63.5, stored as 64, and -0.5 gives -64.
TEST(HubIdle, SetInputStoresTheQuantisedInputWithoutAClient) {
  struct Case {
    float x, z, yaw;
    bool sprint;
    int8_t mx, mz;
    uint16_t yaw_units;
    uint16_t buttons;
  };
  const float nan = std::nanf("");
  const float pi = std::numbers::pi_v<float>;
  // Yaw is a fraction of a turn in 65536 units: -pi/2 wraps to three quarters, 49152, and pi is
  // 32768. A tiny negative angle wraps to just under a full turn, which would round to 65536 and
  // not fit 16 bits, so it must come out as 0. NaN and infinity also give 0.
  const std::vector<Case> table = {
      {3, 4, 0, false, 76, 102, 0, 0},
      {0.5f, 0, 0, false, 64, 0, 0, 0},
      {-0.5f, 0, 0, true, -64, 0, 0, 1},
      {nan, nan, 0, false, 0, 0, 0, 0},
      {0, 0, -pi / 2, false, 0, 0, 49152, 0},
      {0, 0, pi, false, 0, 0, 32768, 0},
      {0, 0, 2 * pi, false, 0, 0, 0, 0},
      {0, 0, -0.000000001f, false, 0, 0, 0, 0},
      {0, 0, nan, true, 0, 0, 0, 1},
      {0, 0, INFINITY, false, 0, 0, 0, 0},
  };
  in_own_process([&] {
    Running r;
    EXPECT_EQ(r.node().pending_input.lantern, 0) << "no lantern before the first input";
    // One node takes all the rows in turn, so each call has to replace the whole input. The NaN
    // row follows a sprinting one and expects buttons back at 0, which catches a button bit left
    // over from the call before.
    for (const auto& c : table) {
      SCOPED_TRACE(::testing::Message() << c.x << "," << c.z << " yaw " << c.yaw);
      // Scripts pass 64-bit floats; the node narrows them.
      auto got = r.call("set_input", {e::Variant(double(c.x)), e::Variant(double(c.z)),
                                      e::Variant(double(c.yaw)), e::Variant(c.sprint)});
      ASSERT_EQ(got.error.error, e::call_ok);
      const pr::InputFrame& in = r.node().pending_input;
      EXPECT_EQ(in.move_x, c.mx);
      EXPECT_EQ(in.move_z, c.mz);
      EXPECT_EQ(in.yaw, c.yaw_units);
      EXPECT_EQ(in.buttons, c.buttons);
      // The lantern turns to 1 with the first set_input and stays there, although no argument asks
      // for it. Sequence numbers stay 0 here because the client gives them out when it sends.
      EXPECT_EQ(in.lantern, 1);
      EXPECT_EQ(in.actions, 0);
      EXPECT_EQ(in.seq, 0u);
    }
  });
}

// ---- the call boundary -----------------------------------------------------------------------

TEST(HubCalls, ArgumentsThatDoNotFitAreRefusedAndTheNodeIsUntouched) {
  in_own_process([] {
    Running r;
    struct Case {
      const char* method;
      std::vector<e::Variant> args;
    };
    // The rows cover too few arguments, too many, and the right number with a wrong type. The text
    // "0.5" is not turned into a number for process, and the integer 5 is not turned into text for
    // chat.
    const std::vector<Case> table = {
        {"start", {str("127.0.0.1:1"), str("00")}},
        {"set_input", {e::Variant(1.0), e::Variant(0.0), e::Variant(0.0)}},
        {"set_input", {e::Variant(1.0), e::Variant(0.0), str("yön"), e::Variant(false)}},
        {"process", {str("0.5")}},
        {"process", {}},
        {"last_error", {e::Variant(int64_t{1})}},
        {"chat", {str("genel"), e::Variant(int64_t{5})}},
        {"emote", {}},
    };
    size_t errors = 0;
    for (const auto& c : table) {
      SCOPED_TRACE(c.method);
      auto got = r.call(c.method, c.args);
      EXPECT_EQ(got.error.error, 1337);
      // Each refused call must add exactly one report. The counter goes up inside the assertion,
      // which evaluates its arguments once, so a silent refusal or a doubled report fails on the
      // row that caused it.
      ASSERT_EQ(r.engine.errors().size(), ++errors);
      EXPECT_THAT(r.engine.errors().back().description, ::testing::HasSubstr(std::string("VesHub.") + c.method));
    }
    // Equality with a default frame also covers the lantern, which an accepted set_input would
    // have set to 1. The row with a bad yaw thus shows that its valid move_x was not stored before
    // the refusal.
    EXPECT_EQ(r.node().pending_input, pr::InputFrame{});
    EXPECT_EQ(r.node().last_error, "");
    // Still usable afterwards.
    EXPECT_EQ(r.call("my_net_id").value, e::Variant(int64_t{-1}));
  });
}

// ---- start -----------------------------------------------------------------------------------

TEST(HubStart, LocalFailuresReturnFalseWithTheirTextAndKeepTheEarlierClient) {
  in_own_process([] {
    Running r;
    struct Case {
      const char* address;
      const char* pin;
      std::string error;
    };
    // 64 hex digits make a well-formed 32-byte fingerprint, so the rows using it get past the pin
    // check. It is declared before the table because the table keeps a pointer into its
    // characters.
    const std::string good_pin(64, 'a');
    const std::vector<Case> table = {
        {"127.0.0.1:4433", "zz", "sertifika parmak izi geçersiz"},
        {"127.0.0.1:4433", "", "sertifika parmak izi geçersiz"},
        {"127.0.0.1", good_pin.c_str(), "adres çözülemedi: 127.0.0.1"},
    };
    // All rows run on the same node, so each one also shows that a new failure replaces the text
    // of the one before.
    for (const auto& c : table) {
      SCOPED_TRACE(c.address + std::string(" ") + c.pin);
      auto got = r.call("start", {str(c.address), str(c.pin), str("bilet")});
      ASSERT_EQ(got.error.error, e::call_ok);
      EXPECT_EQ(got.value, e::Variant(false));
      EXPECT_EQ(r.call("last_error").value, e::Variant(e::String(c.error)));
      EXPECT_FALSE(r.node().net_client.has_value());
    }
    // A good start keeps the old text; a later bad one leaves its client in place.
    auto ok = r.call("start", {str("127.0.0.1:9"), str(good_pin.c_str()), str("bilet")});
    // True means that an attempt has begun, not that a server answered: is_online is still false
    // at the end of this test. Since a good start does not clear last_error, the text says
    // something about a start only when that start returned false.
    EXPECT_EQ(ok.value, e::Variant(true));
    EXPECT_EQ(r.call("last_error").value, str("adres çözülemedi: 127.0.0.1"));
    ASSERT_TRUE(r.node().net_client.has_value());
    const client::HubClient* first = &*r.node().net_client;
    EXPECT_EQ(r.call("start", {str("127.0.0.1:9"), str("x"), str("bilet")}).value, e::Variant(false));
    EXPECT_EQ(r.call("last_error").value, str("sertifika parmak izi geçersiz"));
    ASSERT_TRUE(r.node().net_client.has_value());
    EXPECT_EQ(&*r.node().net_client, first);
    EXPECT_EQ(r.call("is_online").value, e::Variant(false));
    EXPECT_EQ(r.call("my_net_id").value, e::Variant(int64_t{-1}));
  });
}

TEST(HubStart, WithoutContentStartFailsAndCreatesNoClient) {
  in_own_process([] {
    Engine engine;
    std::string why;
    // Loads the library through a configuration in which the content cannot be read, instead of
    // entering the linked entry function as Running does. That is why this test builds its engine
    // by hand.
    ASSERT_TRUE(engine.load(VES_FAILING_CONFIG, &why)) << why;
    engine.initialize(e::level_scene);
    GDExtensionObjectPtr hub = engine.instantiate("VesHub");
    // The address and the pin have the right form, so neither of those checks can be what makes
    // start fail here.
    auto got = engine.call("VesHub", "start", {str("127.0.0.1:9"), str(std::string(64, 'a').c_str()), str("t")}, hub);
    EXPECT_EQ(got.value, e::Variant(false));
    EXPECT_EQ(engine.call("VesHub", "last_error", {}, hub).value, str("içerik yüklenemedi"));
    EXPECT_EQ(engine.call("VesHub", "is_online", {}, hub).value, e::Variant(false));
    // The load failure itself was reported once.
    ASSERT_EQ(engine.errors().size(), 1u);
    EXPECT_THAT(engine.errors()[0].description, ::testing::StartsWith("içerik yüklenemedi: "));
    engine.free_object(hub);
  });
}

// ---- the node over a link the test plays -----------------------------------------------------

constexpr uint32_t kOwnId = 4000000000u;

// The default id 4000000000 does not fit a signed 32-bit integer, so an id narrowed on its way to
// the script would show up as negative. The tick of 100 sits below the 101 that the tests use for
// their snapshots.
Msg welcome(uint32_t tick_hz, uint32_t net_id = kOwnId) {
  Msg::HubWelcome w;
  w.shard = "lobi-1";
  w.net_id = net_id;
  w.tick = 100;
  w.tick_hz = tick_hz;
  // Gives the bytes 00, 11, 22 up to ff (15 * 0x11 = 255, the last that fits), so each byte of the
  // account's text form can be told from the others and a swapped or dropped one shows.
  for (uint8_t i = 0; i < 16; ++i) w.account.bytes[i] = uint8_t(i * 0x11);
  return Msg{w};
}

// Places are whole centimetres and come out divided by 100: x_cm 3200 is shown as 32.0, and the
// fixed height of 300 as 3.0. An id that equals the welcome's net_id makes this the player's own
// avatar.
pr::EntityState avatar_at(uint32_t id, int32_t x_cm, int32_t z_cm, uint16_t value = 0, uint8_t state = 0) {
  pr::EntityState s;
  s.id = id;
  s.kind = pr::EntityKind::Player;
  s.x = x_cm;
  s.y = 300;
  s.z = z_cm;
  s.value = value;
  s.state = state;
  return s;
}

// A node whose client's transport is this fixture: it hands the link over and reads the
// commands the client queues.
struct FakeHub final {
  Running r;
  // The client reads its time through this pointer, and no test moves it, so time stands still and
  // only the deltas given to process drive the input loop.
  std::shared_ptr<client::Instant> now = std::make_shared<client::Instant>(client::Instant{} + std::chrono::hours(1));
  net::OneShotSender<net::ConnectOutcome<net::HubProtocol>> outcome;
  net::Sender<Event> events;
  net::Receiver<Command> commands;

  FakeHub() {
    auto [tx, rx] = net::make_one_shot<net::ConnectOutcome<net::HubProtocol>>();
    outcome = std::move(tx);
    // Puts a client straight into the node, without start, so no address, pin or network is
    // involved. The clock function holds its own share of now: members are destroyed in reverse
    // order, so the fixture's pointer goes before the engine and the client in it.
    r.cell()->take_exclusive().value().net_client.emplace(std::move(rx), ext::shared(), [t = now] { return *t; });
    auto [etx, erx] = net::make_queue<Event>();
    auto [ctx, crx] = net::make_queue<Command>();
    events = std::move(etx);
    commands = std::move(crx);
    // The client gets the event receiver and the command sender, while the fixture keeps the
    // opposite ends. Nothing has polled yet, so the link waits in the one-shot until a test makes
    // the first poll.
    outcome.send(net::HubLink{std::move(erx), std::move(ctx)});
  }
  e::Array poll() { return r.call("poll").value.as<e::Array>(); }
  // Queues the message and polls at once, so the returned array also holds whatever else was still
  // waiting. To test several messages in one poll, send on events directly.
  e::Array deliver(Msg m) {
    events.send(Event{Event::Message{std::move(m)}});
    return poll();
  }
  // Feeds an already assembled snapshot, skipping the datagram and fragment decoding that the
  // loopback test goes through. Entities are keyed by id, so with a repeated id the last one wins.
  // The poll is what makes the client take it in; the array it returns is dropped.
  void snapshot(uint64_t tick, std::vector<pr::EntityState> list) {
    auto map = std::make_shared<pr::EntityMap>();
    for (auto& s : list) (*map)[s.id] = s;
    auto snap = std::make_unique<pr::AppliedSnapshot>();
    snap->tick = tick;
    snap->entities = std::move(map);
    events.send(Event{Event::Snapshot{std::move(snap)}});
    poll();
  }
  // Empties the command queue and returns only the input frames. Each call therefore counts the
  // frames since the call before, and other commands are lost, so a test that needs those must
  // drain the queue itself.
  std::vector<pr::InputFrame> inputs() {
    std::vector<pr::InputFrame> out;
    for (;;) {
      auto got = commands.try_receive();
      auto* c = std::get_if<Command>(&got);
      if (c == nullptr) break;
      if (auto* in = std::get_if<Command::Input>(&c->value)) out.push_back(in->frame);
    }
    return out;
  }
};

TEST(HubLoop, FixedStepsFollowTheClientsBoundedRateUnderTheCap) {
  struct Case {
    const char* name;
    std::optional<uint32_t> welcome_hz;  // none: before the welcome
    double delta;
    size_t frames;
    double left;
  };
  // Waiting time is capped at 0.5 s. At 15 Hz that holds 7.5 steps: 7 run and 0.5 - 7/15, about
  // 0.033 s, is left. The first row leaves the same remainder with no frames sent, so steps before
  // the welcome use up time at 15 Hz too. The huge rate gives 60 frames in 0.5 s, which is 120 Hz.
  const std::vector<Case> table = {
      {"before the welcome nothing is sent", std::nullopt, 2.0, 0, 0.5 - 7.0 / 15.0},
      {"rate 15, a long frame is capped", 15, 2.0, 7, 0.5 - 7.0 / 15.0},
      {"rate 20, one 60th of a second", 20, 1.0 / 60.0, 0, 1.0 / 60.0},
      {"rate 20, a tenth of a second", 20, 0.1, 2, 0.0},
      {"rate 0 steps a whole second, which the cap never reaches", 0, 2.0, 0, 0.5},
      {"rate 1 likewise", 1, 2.0, 0, 0.5},
      {"a huge rate from the server is held to the client's bound", 4294967295u, 2.0, 60, 0.0},
      {"a frame time that is not a number counts as the cap", 15, std::nan(""), 7, 0.5 - 7.0 / 15.0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    in_own_process([&] {
      FakeHub f;
      if (c.welcome_hz) {
        auto got = f.deliver(welcome(*c.welcome_hz));
        ASSERT_EQ(got.size(), 1u);
      }
      ASSERT_EQ(f.r.call("set_input", {e::Variant(1.0), e::Variant(0.0), e::Variant(0.0), e::Variant(true)}).error.error, e::call_ok);
      ASSERT_EQ(f.r.call("process", {e::Variant(c.delta)}).error.error, e::call_ok);
      auto sent = f.inputs();
      // At most a step's rounding either way at the highest rate.
      if (c.frames == 60) {
        EXPECT_GE(sent.size(), 59u);
        EXPECT_LE(sent.size(), 60u);
        // Taking 1/120 away again and again collects rounding error, so the 60th step may just
        // miss and leave almost a whole step behind. This row therefore checks a bound where the
        // others check the exact remainder.
        EXPECT_LT(f.r.node().input_accumulator, 1.0 / 120.0);
      } else {
        EXPECT_EQ(sent.size(), c.frames);
        EXPECT_NEAR(f.r.node().input_accumulator, c.left, 1e-9);
      }
      for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].seq, i + 1) << "the client numbers every frame";
        EXPECT_EQ(sent[i].move_x, 127);
        EXPECT_EQ(sent[i].buttons, 1);
        EXPECT_EQ(sent[i].lantern, 1);
      }
      EXPECT_EQ(f.r.node().pending_input.seq, 0u) << "the node's own copy is never numbered";
    });
  }
}

// Time never runs back: a negative frame time (however large) adds nothing, so the steps that
// follow it go out as if it had never come.
TEST(HubLoop, ANegativeFrameTimeAddsNothingToTheInputLoop) {
  // The values run from a tiny step back to minus infinity. Added as they are, the large ones
  // would leave the accumulator so far below zero that no normal frame time could bring the loop
  // back to sending.
  for (double bad : {-60.0, -double(INFINITY), -1e300, -1e-9}) {
    SCOPED_TRACE(bad);
    in_own_process([&] {
      FakeHub f;
      f.deliver(welcome(20));
      f.r.call("set_input", {e::Variant(1.0), e::Variant(0.0), e::Variant(0.0), e::Variant(false)});
      // Starts below one step of 0.05 s, so any frame seen after the bad delta could only come
      // from the delta itself. The equality check then demands that the value was not touched at
      // all, neither reduced nor reset to zero.
      f.r.cell()->take_exclusive().value().input_accumulator = 0.02;
      ASSERT_EQ(f.r.call("process", {e::Variant(bad)}).error.error, e::call_ok);
      EXPECT_EQ(f.inputs().size(), 0u);
      EXPECT_EQ(f.r.node().input_accumulator, 0.02);
      f.r.call("process", {e::Variant(0.1)});
      EXPECT_EQ(f.inputs().size(), 2u) << "0.12 s holds two steps of 1/20 s";
      // The cap and the NaN rule still hold afterwards.
      f.r.call("process", {e::Variant(std::nan(""))});
      // A NaN counts as the full 0.5 s, which is ten steps at 20 Hz. The roughly 0.02 s left from
      // before is too short to make an eleventh.
      EXPECT_EQ(f.inputs().size(), 10u);
    });
  }
}

TEST(HubLoop, LocalPositionIsThePredictionOnceItRuns) {
  in_own_process([] {
    FakeHub f;
    f.deliver(welcome(20));
    EXPECT_EQ(f.r.call("local_position").value, e::Variant(e::Vector3{})) << "no snapshot of the own avatar yet";
    // The snapshot must hold the welcome's own id, as prediction starts from the server's place
    // for that avatar. Until then local_position answers the zero vector, even though the client
    // is already online.
    f.snapshot(101, {avatar_at(kOwnId, 3200, 3200)});
    ASSERT_TRUE(f.r.node().net_client->prediction().active());
    EXPECT_EQ(f.r.call("local_position").value, e::Variant(e::Vector3{32.0f, 3.0f, 32.0f}));
    f.r.call("set_input", {e::Variant(1.0), e::Variant(0.0), e::Variant(0.0), e::Variant(false)});
    f.r.call("process", {e::Variant(0.1)});
    ASSERT_EQ(f.inputs().size(), 2u);
    const client::Vec3f shown = f.r.node().net_client->prediction().displayed();
    EXPECT_GT(shown.x, 32.0f) << "two steps east";
    // Compared without tolerance: the method must hand on the predicted, displayed place itself,
    // not the last snapshot, which still says 32.0.
    EXPECT_EQ(f.r.call("local_position").value, e::Variant(e::Vector3{shown.x, shown.y, shown.z}));
    // A frame time that is no number leaves the shown place a number.
    f.r.call("process", {e::Variant(std::nan(""))});
    const client::Vec3f after = f.r.node().net_client->prediction().displayed();
    EXPECT_FALSE(std::isnan(after.x) || std::isnan(after.y) || std::isnan(after.z));
  });
}

TEST(HubEvents, EveryMessageBecomesOneDictionaryWithItsKeysInOrder) {
  in_own_process([] {
    FakeHub f;
    pr::Profile with_crew;
    with_crew.name = "Deniz";
    with_crew.cosmetics = {"şapka", "atkı"};
    with_crew.crew = pr::Uuid{};
    // Only the last byte is set here and only the first byte in from, so the expected texts fix
    // the byte order at both ends of the id.
    with_crew.crew->bytes[15] = 0x01;
    pr::Profile bare;
    bare.name = "Ece";
    pr::Uuid from;
    from.bytes[0] = 0xab;
    // All nine messages are queued before a single poll, which must return them in sending order.
    // The loop variable is a copy because the elements of an initializer list are const and could
    // not be moved into the event.
    for (auto m : {welcome(20), Msg{Msg::Rejected{pr::RejectReason{pr::RejectReason::InvalidTicket{}}}},
                   Msg{Msg::Avatar{9, with_crew}}, Msg{Msg::Avatar{kOwnId, bare}},
                   Msg{Msg::HubChat{"genel", from, "Deniz", "selam"}}, Msg{Msg::HubChat{"genel", from, "Deniz", "nasılsın"}},
                   Msg{Msg::HubEmote{9, "el salla"}}, Msg{Msg::Notice{"bakım"}}, Msg{Msg::Closed{"metin"}}}) {
      f.events.send(Event{Event::Message{std::move(m)}});
    }
    e::Array got = f.poll();
    e::Array one_cosmetic_list;
    one_cosmetic_list.push_back(str("şapka"));
    one_cosmetic_list.push_back(str("atkı"));
    const std::string from_text = "ab000000-0000-0000-0000-000000000000";
    // Absent values keep their keys: the profile without a crew gives an empty string and one
    // without cosmetics an empty array, so scripts need not test for missing keys. The welcome's
    // tick and rate are left out of its Dictionary.
    const std::vector<Entries> want = {
        {{"type", str("welcome")}, {"shard", str("lobi-1")}, {"net_id", e::Variant(int64_t{kOwnId})},
         {"account", str("00112233-4455-6677-8899-aabbccddeeff")}},
        {{"type", str("rejected")}, {"reason", str("geçersiz bilet")}},
        {{"type", str("avatar")}, {"id", e::Variant(int64_t{9})}, {"account", str("00000000-0000-0000-0000-000000000000")},
         {"name", str("Deniz")}, {"cosmetics", e::Variant(one_cosmetic_list)},
         {"crew", str("00000000-0000-0000-0000-000000000001")}},
        {{"type", str("avatar")}, {"id", e::Variant(int64_t{kOwnId})}, {"account", str("00000000-0000-0000-0000-000000000000")},
         {"name", str("Ece")}, {"cosmetics", e::Variant(e::Array{})}, {"crew", str("")}},
        {{"type", str("chat")}, {"channel", str("genel")}, {"from", str(from_text.c_str())}, {"name", str("Deniz")},
         {"text", str("selam")}},
        {{"type", str("chat")}, {"channel", str("genel")}, {"from", str(from_text.c_str())}, {"name", str("Deniz")},
         {"text", str("nasılsın")}},
        {{"type", str("emote")}, {"id", e::Variant(int64_t{9})}, {"emote", str("el salla")}},
        {{"type", str("notice")}, {"text", str("bakım")}},
        {{"type", str("closed")}, {"reason", str("metin")}},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(entries_of(got[i]), want[i]) << "message " << i;
    EXPECT_THAT(f.poll().values(), IsEmpty()) << "nothing is handed out twice";
    // The server's close message does not close the client.
    EXPECT_EQ(f.r.call("is_online").value, e::Variant(true));
    EXPECT_EQ(f.r.call("my_net_id").value, e::Variant(int64_t{kOwnId}));
  });
}

TEST(HubEvents, AvatarsCarryPlaceStateAndTheNameOfTheirProfile) {
  in_own_process([] {
    FakeHub f;
    // The own id is 7 and no entity in the snapshot has it, so both avatars belong to others and
    // prediction stays off.
    f.deliver(welcome(20, 7));
    pr::Profile p;
    p.name = "Deniz";
    f.deliver(Msg{Msg::Avatar{10, p}});
    // value in hundredths: 50 is exactly the threshold, 51 just above it.
    f.snapshot(101, {avatar_at(10, 100, 200, 51, 0x20), avatar_at(11, -300, 0, 50, 0x10)});
    // Moving needs a value strictly above 50: 51 counts and 50 does not. State 0x20 comes with
    // sprinting, 0x10 does not. Only avatar 10 had a profile delivered, so 11 is listed with an
    // empty name instead of being left out.
    auto got = f.r.call("avatars").value.as<e::Array>();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(entries_of(got[0]), (Entries{{"id", e::Variant(int64_t{10})}, {"pos", e::Variant(e::Vector3{1.0f, 3.0f, 2.0f})},
                                           {"yaw", e::Variant(0.0)}, {"moving", e::Variant(true)},
                                           {"sprinting", e::Variant(true)}, {"name", str("Deniz")}}));
    EXPECT_EQ(entries_of(got[1]), (Entries{{"id", e::Variant(int64_t{11})}, {"pos", e::Variant(e::Vector3{-3.0f, 3.0f, 0.0f})},
                                           {"yaw", e::Variant(0.0)}, {"moving", e::Variant(false)},
                                           {"sprinting", e::Variant(false)}, {"name", str("")}}));
    // Prediction is not running (the own avatar is absent), so there is no local position.
    EXPECT_EQ(f.r.call("local_position").value, e::Variant(e::Vector3{}));
  });
}

TEST(HubEvents, LeaveClosesWithoutAnEventAndKeepsTheNetId) {
  in_own_process([] {
    FakeHub f;
    f.deliver(welcome(20));
    ASSERT_EQ(f.r.call("is_online").value, e::Variant(true));
    f.r.call("leave");
    EXPECT_EQ(f.r.call("is_online").value, e::Variant(false));
    EXPECT_EQ(f.r.call("my_net_id").value, e::Variant(int64_t{kOwnId}));
    EXPECT_THAT(f.poll().values(), IsEmpty());
    f.r.call("chat", {str("genel"), str("selam")});
    f.r.call("emote", {str("el salla")});
    // Half a second at 20 Hz would be ten input frames on a live link. Together with the chat and
    // emote above, this makes sure that calls after leave put nothing in the queue.
    f.r.call("process", {e::Variant(0.5)});
    // Only the leave and the close were queued before the link was let go.
    std::vector<Command> left;
    // Drained by hand because inputs() would throw away the very commands checked here. Their
    // order counts: the leave message has to be queued ahead of the close.
    for (;;) {
      auto got = f.commands.try_receive();
      auto* c = std::get_if<Command>(&got);
      if (c == nullptr) break;
      left.push_back(std::move(*c));
    }
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Command::Send>(left[0].value));
    EXPECT_TRUE(std::holds_alternative<Command::Close>(left[1].value));
  });
}

// ---- end to end on loopback ------------------------------------------------------------------

net::Bytes snapshot_datagram(uint64_t tick, std::vector<pr::EntityState> entities) {
  pr::Snapshot snap;
  snap.tick = tick;
  snap.entities = std::move(entities);
  // The encoded snapshot travels whole in one fragment, so the client can apply it as soon as this
  // datagram arrives.
  pr::SnapshotFragment fragment{tick, 0, 1, pr::encode_snapshot(snap)};
  return pr::encode_server_datagram(pr::ServerDatagram{std::move(fragment)});
}

// A hub server that answers the Hello with `answers` and records everything.
std::unique_ptr<QuicTestServer> answering_server(const TestCertificate& cert, std::vector<Msg> answers) {
  return std::make_unique<QuicTestServer>(
      ServerOptions{cert, {std::string(net::HubProtocol::kAlpn)}},
      [answers = std::move(answers)](std::size_t, const net::Bytes& payload) {
        std::vector<net::Bytes> out;
        // Only a Hello that decodes gets answers; other messages get an empty list. The handler
        // owns its copy of the answers and encodes them anew for each Hello, so a second
        // connection is welcomed like the first.
        auto m = pr::decode_hub_client_message(payload);
        if (m && std::holds_alternative<pr::Hello>(m->value))
          for (auto& a : answers) out.push_back(pr::encode_hub_server_message(a));
        return out;
      });
}

TEST(HubLoopback, JoinsShowsAvatarsAndLeaves) {
  in_own_process([] {
    TestCertificate cert = make_certificate();
    pr::Profile p;
    p.name = "Deniz";
    std::vector<Msg> answers = {welcome(20, 7), Msg{Msg::Avatar{9, p}}};
    auto owned = answering_server(cert, answers);
    QuicTestServer& server = *owned;
    Running r;
    // The port is read back from the running server, not fixed in the test.
    const std::string address = "127.0.0.1:" + std::to_string(server.endpoint().port());
    auto started = r.call("start", {str(address.c_str()), str(base::hex_encode(cert.pin).c_str()), str("bilet-1")});
    ASSERT_EQ(started.value, e::Variant(true));
    EXPECT_EQ(r.call("is_online").value, e::Variant(false)) << "nothing is taken in before a poll";

    std::vector<Entries> seen;
    const auto deadline = Clock::now() + kWaitBound;
    // Welcome and avatar may arrive in one poll or in two, so batches are gathered until both are
    // there. The deadline turns a lost answer into a failed assertion instead of an endless wait.
    while (seen.size() < 2 && Clock::now() < deadline) {
      const e::Array batch = r.call("poll").value.as<e::Array>();
      for (const auto& d : batch.values()) seen.push_back(entries_of(d));
      std::this_thread::sleep_for(kPollPause);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Entries{{"type", str("welcome")}, {"shard", str("lobi-1")}, {"net_id", e::Variant(int64_t{7})},
                                {"account", str("00112233-4455-6677-8899-aabbccddeeff")}}));
    EXPECT_EQ(seen[1][0].second, str("avatar"));
    EXPECT_EQ(r.call("is_online").value, e::Variant(true));
    EXPECT_EQ(r.call("my_net_id").value, e::Variant(int64_t{7}));

    server.send_datagram(0, snapshot_datagram(101, {avatar_at(9, 500, 600, 80)}));
    e::Array drawn;
    const auto until = Clock::now() + kWaitBound;
    while (drawn.empty() && Clock::now() < until) {
      // The avatar list shows only what a poll has taken in, so each round polls before it asks.
      // The datagram was sent once; the loop only waits for it to arrive.
      r.call("poll");
      drawn = r.call("avatars").value.as<e::Array>();
      std::this_thread::sleep_for(kPollPause);
    }
    ASSERT_EQ(drawn.size(), 1u);
    // Read by position, in the order id, pos, yaw, moving, sprinting, name. The value 80 is above
    // the threshold of 50, so index 3 is true.
    const Entries a = entries_of(drawn[0]);
    EXPECT_EQ(a[0].second, e::Variant(int64_t{9}));
    EXPECT_EQ(a[1].second, e::Variant(e::Vector3{5.0f, 3.0f, 6.0f}));
    EXPECT_EQ(a[3].second, e::Variant(true));
    EXPECT_EQ(a[5].second, str("Deniz"));

    // A frame's steps reach the server as numbered inputs.
    r.call("set_input", {e::Variant(0.0), e::Variant(1.0), e::Variant(0.0), e::Variant(true)});
    r.call("process", {e::Variant(0.1)});
    // 0.1 s at 20 Hz is two steps, so the wait looks for a datagram whose front frame has number
    // 2. With the wrong buttons the condition stays false and the wait fails when its time is up.
    ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) {
      for (const auto& d : rec.datagrams) {
        auto m = pr::decode_client_datagram(d.bytes);
        if (!m) continue;
        if (auto* in = std::get_if<pr::ClientDatagram::Inputs>(&m->value))
          if (!in->inputs.empty() && in->inputs.front().seq == 2) return in->inputs.front().buttons == 1;
      }
      return false;
    }));

    r.call("leave");
    EXPECT_EQ(r.call("is_online").value, e::Variant(false));
    // Waits until the connection is closed before copying the record; read earlier, the last frame
    // might not be the Leave yet.
    ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return rec.closed && rec.peer_close; }));
    const ServerRecord rec = server.record(0);
    ASSERT_FALSE(rec.frames.empty());
    auto last = pr::decode_hub_client_message(rec.frames.back().bytes);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(std::holds_alternative<pr::HubClientMsg::Leave>(last->value));
    EXPECT_THAT(r.call("poll").value.as<e::Array>().values(), IsEmpty()) << "no closed event after leave";
    r.engine.free_object(r.hub);
  });
}

TEST(HubLoopback, ASecondStartAndFreeingTheNodeEndConnectionsWithoutLeave) {
  in_own_process([] {
    TestCertificate cert = make_certificate();
    std::vector<Msg> answers = {welcome(15, 7)};
    auto owned = answering_server(cert, answers);
    QuicTestServer& server = *owned;
    Running r;
    const std::string address = "127.0.0.1:" + std::to_string(server.endpoint().port());
    const std::string pin = base::hex_encode(cert.pin);
    // Requires exactly one frame, and that one a Hello. A record with no frames fails too, so a
    // connection that broke before it said anything does not pass as a quiet ending.
    auto only_hello = [](const ServerRecord& rec) {
      for (const auto& f : rec.frames) {
        auto m = pr::decode_hub_client_message(f.bytes);
        if (!m || !std::holds_alternative<pr::Hello>(m->value)) return false;
      }
      return rec.frames.size() == 1;
    };
    ASSERT_EQ(r.call("start", {str(address.c_str()), str(pin.c_str()), str("bilet-1")}).value, e::Variant(true));
    // The first Hello must have arrived before the second start replaces the client, or the check
    // on record 0 would find no frame. Nothing in this test polls, so connecting and greeting do
    // not depend on the node being polled.
    ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return !rec.frames.empty(); }));
    ASSERT_EQ(r.call("start", {str(address.c_str()), str(pin.c_str()), str("bilet-2")}).value, e::Variant(true));
    ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return rec.closed; }));
    EXPECT_TRUE(only_hello(server.record(0))) << "the replaced client sent no Leave";
    ASSERT_TRUE(server.wait_for(1, [](const ServerRecord& rec) { return !rec.frames.empty(); }));
    // The second client is connection 1 and is live at this point, so the close awaited next comes
    // from freeing the node. Waiting for that close before reading the record gives a wrongly sent
    // Leave the time to show up.
    r.engine.free_object(r.hub);
    ASSERT_TRUE(server.wait_for(1, [](const ServerRecord& rec) { return rec.closed; }));
    EXPECT_TRUE(only_hello(server.record(1))) << "a freed node sends no Leave";
  });
}

}  // namespace
}  // namespace ves::testing
