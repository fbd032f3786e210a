// VesExpedition through the stand-in engine: its method table, the answers of a node without a
// client, refused calls, start, the input loop, and what a client fed through its queues shows
// to scripts (events, world queries, voice).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8_path.hpp"
#include "chunks/fetcher.hpp"
#include "client/session_client.hpp"
#include "engine.hpp"
#include "array_mesh.hpp"
#include "extension/call.hpp"
#include "extension/classes.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "extension/ves_expedition.hpp"
#include "harness.hpp"
#include "net/queue.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::Engine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Event = net::ExpeditionEvent;
using Command = net::ExpeditionCommand;
using Outcome = net::ConnectOutcome<net::SessionProtocol>;

constexpr const char* kClass = "VesExpedition";
// A pin of 64 hex digits is the form start accepts. The failure cases feed it "zz" and the same
// text one digit short, and both are refused.
const std::string kPin(64, 'a');

// These three fix the exact Variant kind of an argument, which matters because a call whose kinds
// do not fit is refused. f(0) is a real even though the literal is an integer, so it suits
// height_at, while entity_info needs i().
e::Variant s(const char* t) { return e::Variant(t); }
e::Variant i(int64_t v) { return e::Variant(v); }
e::Variant f(double v) { return e::Variant(v); }

// Keys come out in the dictionary's own entry order, so comparing the result with ElementsAre
// checks the order as well as the set. The value must be a Dictionary with String keys.
std::vector<std::string> keys(const e::Variant& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as<e::Dictionary>().entries()) out.push_back(k.as<e::String>().utf8());
  return out;
}

// An absent key answers the text "<missing>" instead of nil. An expectation on it then fails with
// a readable value, even where the wanted value is itself nil or empty.
e::Variant at(const e::Variant& dict, const char* key) {
  const e::Variant* v = dict.as<e::Dictionary>().find(s(key));
  return v ? *v : e::Variant(s("<missing>"));
}

// The extension loaded in the scenario's process, with one expedition node.
struct Script final {
  Engine engine{};
  GDExtensionObjectPtr node = nullptr;
  // The order matters: the entry function runs first, then initialization up to the scene level,
  // and the node is instantiated by class name only after that, when the class can be found.
  Script() {
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    node = engine.instantiate(kClass);
  }
  // Gives the bare call result, error included, for tests that expect a refusal or need to see
  // whether the result slot was written at all.
  host::CallResult raw(const char* method, std::vector<e::Variant> args = {}) {
    return engine.call(kClass, method, args, node);
  }
  // For calls that must succeed. The check is an EXPECT, so a failed call is reported under the
  // method's name and the test still goes on with whatever value came back.
  e::Variant call(const char* method, std::vector<e::Variant> args = {}) {
    host::CallResult r = raw(method, std::move(args));
    EXPECT_EQ(r.error.error, e::call_ok) << method;
    return r.value;
  }
  // Reaches the C++ object behind the node through its cell. peek() gives a const view; the cast
  // lets tests plant a client or set input_accumulator directly, without passing through a script
  // call.
  ext::VesExpedition& x() {
    auto* cell = static_cast<ext::ExpeditionCell*>(engine.object(node)->instance);
    return const_cast<ext::VesExpedition&>(cell->peek());
  }
};

// All descriptors share one id, so tests tell them apart by coordinates, kind and whether a key is
// present. Only the presence of the key is varied, not its content.
protocol::ChunkRef descriptor(int32_t x, int32_t z, uint8_t kind, bool key) {
  protocol::ChunkRef r;
  r.x = x;
  r.z = z;
  r.kind = protocol::ChunkKind(kind);
  r.id = std::string(64, 'b');
  if (key) r.key = protocol::Digest{};
  return r;
}

world::ChunkData chunk_at(int32_t cx, int32_t cz) {
  world::ChunkData c;
  c.header.cx = cx;
  c.header.cz = cz;
  // The top bit is set, so the stored number is negative as int32. chunk_info has to report it as
  // the unsigned 2147483653, which would show a sign extension at once.
  c.header.epoch = int32_t(0x80000005u);
  c.biome = "kul_ovasi";
  c.fog = 0.25f;
  c.moth = 0.5f;
  c.flags = 200;
  c.heights.resize(65 * 65);
  // Heights climb by 7 for each sample, so no two are equal and a wrong index gives a wrong
  // height. The last of the 4225 samples is 1000 + 7 * 4224 = 30568, still within uint16_t.
  for (size_t k = 0; k < c.heights.size(); ++k) c.heights[k] = uint16_t(1000 + 7 * k);
  return c;
}

// A client on the node whose transport and downloads are queues the test feeds and reads.
struct Fed final {
  Script& script;
  // The client stays in its connecting state until something is sent here, which is what connect()
  // does. It can be used once for each Fed.
  net::OneShotSender<Outcome> outcome_tx;
  net::Sender<Event> events;
  net::Receiver<Command> commands;
  // Has no queue behind it until the client asks for a download. Use chunk() or send results only
  // after a welcome has been applied by poll.
  net::Sender<chunks::ChunkResult> results;

  // Puts a client straight into the node and so skips start, its address and pin checks and its
  // real connection. Passing other content lets a test change the balance values the client runs
  // with.
  explicit Fed(Script& sc, client::SharedContent content = ext::shared()) : script(sc) {
    auto fetcher = chunks::ChunkFetcher::create(std::nullopt);
    EXPECT_TRUE(fetcher.has_value());
    auto [tx, rx] = net::make_one_shot<Outcome>();
    outcome_tx = std::move(tx);
    // emplace destroys a client that is already there, so a second Fed on the same Script starts
    // from a fresh one. The node's own fields, such as input_accumulator, survive the change.
    auto& c = sc.x().net_client.emplace(std::move(content), std::move(*fetcher), std::move(rx),
                                        std::chrono::steady_clock::now());
    // Replaces the download with a plain queue: the base address and descriptors are ignored, so
    // nothing is fetched. The lambda captures this, so the Fed must stay at its address for as
    // long as the client may start downloads.
    c.start_download = [this](const chunks::ChunkFetcher&, std::string, std::vector<protocol::ChunkRef>,
                              int32_t, int32_t) {
      auto [rtx, rrx] = net::make_queue<chunks::ChunkResult>();
      results = std::move(rtx);
      // rrx is a structured binding, which a return statement does not move from by itself, so the
      // move has to be written out.
      return std::move(rrx);
    };
  }
  client::SessionClient& client() { return *script.x().net_client; }
  // Builds both directions of the link and splits the ends: the test keeps the event sender and
  // the command receiver, the client gets the opposite pair. The client sees the link when it next
  // looks at its outcome, not at the moment of the call.
  void connect() {
    auto [etx, erx] = net::make_queue<Event>();
    auto [ctx, crx] = net::make_queue<Command>();
    events = std::move(etx);
    commands = std::move(crx);
    outcome_tx.send(net::ExpeditionLink{std::move(erx), std::move(ctx)});
  }
  void message(protocol::SessionServerMsg m) { events.send(Event{Event::Message{std::move(m)}}); }
  // Only queues the welcome; the world has no region until a poll applies it. The default net id
  // lies above 2147483647, so a path that narrows it to a signed 32-bit number would answer a
  // negative id.
  void welcome(int32_t ox, int32_t oz, uint32_t radius, std::vector<protocol::ChunkRef> refs,
               uint32_t net_id = 4000000000u) {
    protocol::SessionWelcome w;
    w.net_id = net_id;
    w.tick = 500;
    w.tick_hz = 30;
    w.world.origin_x = ox;
    w.world.origin_z = oz;
    w.world.radius = radius;
    w.world.chunk_base = "http://127.0.0.1:1/";
    w.world.chunks = std::move(refs);
    message(protocol::SessionServerMsg{std::move(w)});
  }
  // Connected and welcomed into a one-chunk-radius world at the origin, the welcome applied.
  void online() {
    connect();
    welcome(0, 0, 1, {});
    script.call("poll");
  }
  // The result waits in the queue, and queries do not see the chunk until the next poll. Sending
  // coordinates that were not in the welcome's descriptors is up to the test.
  void chunk(int32_t cx, int32_t cz) {
    results.send(chunks::ChunkResult{cx, cz, std::make_shared<const world::ChunkData>(chunk_at(cx, cz))});
  }
  // Empties the command queue in sending order and stops at the first receive that yields no
  // command. Tests also call it just to discard earlier traffic, so that a later count starts from
  // zero.
  std::vector<Command> taken() {
    std::vector<Command> out;
    for (;;) {
      auto r = commands.try_receive();
      auto* c = std::get_if<Command>(&r);
      if (c == nullptr) return out;
      out.push_back(std::move(*c));
    }
  }
  // Drains the whole queue and keeps only the input frames, in order. Other commands are lost, so
  // a count of requests has to be taken before this call or for a later stretch of traffic.
  std::vector<protocol::InputFrame> inputs() {
    std::vector<protocol::InputFrame> out;
    for (auto& c : taken())
      if (auto* in = std::get_if<Command::Input>(&c.value)) out.push_back(in->frame);
    return out;
  }
  // Counts the sent messages of the Numeric kind, the ones that appear when entity_info misses its
  // cache. It drains the queue like inputs(), so a second call in a row answers 0.
  size_t info_requests() {
    size_t n = 0;
    for (auto& c : taken())
      if (auto* send = std::get_if<Command::Send>(&c.value))
        n += std::holds_alternative<protocol::SessionClientMsg::Numeric>(send->message.value);
    return n;
  }
};

// ---- the method table -------------------------------------------------------------------------

struct Row final {
  const char* name;
  std::vector<std::string> params;
  uint32_t flags;
};

constexpr uint32_t N = e::method_flag_normal;
// Flags are compared as whole numbers, so a method that gains or loses a single bit fails its row.
// A static method carries the static bit without the const one.
constexpr uint32_t C = e::method_flag_normal | e::method_flag_const;
constexpr uint32_t S = e::method_flag_normal | e::method_flag_static;

// Methods are matched by position, so this also pins the order of registration. A new method needs
// its row at the same place in the table, along with its parameter names and flags.
TEST(ExpeditionNode, RegistersItsThirtyEightMethodsInOrderWithNamesAndFlags) {
  in_own_process([] {
    Script script;
    // Const describes the script-facing signature, not silence on the wire: entity_info is const
    // here, yet on a cache miss it queues a request.
    const std::vector<Row> table = {
        {"start", {"address", "cert_sha256", "ticket", "cache_dir"}, N},
        {"last_error", {}, C}, {"is_online", {}, C},
        {"set_input", {"move_x", "move_z", "yaw", "buttons", "actions", "lantern"}, N},
        {"process", {"delta"}, N}, {"poll", {}, N}, {"local_position", {}, C},
        {"has_local", {}, C}, {"my_net_id", {}, C}, {"entities", {}, C}, {"me", {}, C},
        {"entity_info", {"id"}, C}, {"rtt_ms", {}, C}, {"server_tick", {}, C},
        {"loaded_chunks", {}, C}, {"height_at", {"x", "z"}, C}, {"chunk_origin", {"cx", "cz"}, C},
        {"chunk_at", {"x", "z"}, C}, {"chunk_mesh", {"cx", "cz", "lod"}, C},
        {"chunk_decor", {"cx", "cz"}, C}, {"chunk_info", {"cx", "cz"}, C}, {"wall_chunks", {}, C},
        {"send_chat", {"text"}, C}, {"leave", {}, N}, {"voice_push_capture", {"frames", "mix_rate"}, N},
        {"voice_set_transmit", {"on"}, N}, {"voice_set_mode", {"mode"}, N},
        {"voice_set_vad_threshold", {"threshold"}, N}, {"voice_set_mic_gain", {"gain"}, N},
        {"voice_mic_level", {}, C}, {"voice_is_transmitting", {}, C}, {"voice_sample_rate", {}, C},
        {"voice_pull", {"net_id", "frames"}, N}, {"voice_is_speaking", {"net_id"}, C},
        {"voice_level", {"net_id"}, C}, {"voice_speakers", {}, C},
        {"voice_frame_level", {"frames", "gain"}, S}, {"debug_info", {}, C},
    };
    const host::ClassRecord* cls = script.engine.live_class(kClass);
    ASSERT_NE(cls, nullptr);
    // This has to stop the test on a mismatch, because the loop below indexes the registered
    // methods with the table's length.
    ASSERT_EQ(cls->methods.size(), table.size());
    for (size_t k = 0; k < table.size(); ++k) {
      const host::MethodRecord& m = cls->methods[k];
      SCOPED_TRACE(table[k].name);
      EXPECT_EQ(m.name, table[k].name);
      EXPECT_EQ(m.info.method_flags, table[k].flags);
      // Without defaults a script must pass each argument. That is why a set_input with five
      // values instead of six is refused further down.
      EXPECT_EQ(m.info.default_argument_count, 0u);
      std::vector<std::string> names;
      for (const auto& a : m.arguments) names.push_back(a.name);
      EXPECT_EQ(names, table[k].params);
    }
  });
}

// Picks methods that between them cover the argument kinds in use. Scripts have a single real
// type, so the metadata is what separates the float arguments of set_input from the double delta
// of process.
TEST(ExpeditionNode, ArgumentAndResultKindsFollowTheScriptTypes) {
  in_own_process([] {
    Script script;
    struct Kind {
      const char* method;
      std::vector<e::VariantType> args;
      std::vector<e::MethodArgumentMetadata> meta;
      // nil stands for a method without a result: has_return must then be false and the return
      // type is not looked at.
      e::VariantType result;
    };
    using T = e::VariantType;
    const Kind kinds[] = {
        {"set_input", {T::real, T::real, T::real, T::integer, T::integer, T::integer},
         {e::metadata_real_is_float, e::metadata_real_is_float, e::metadata_real_is_float,
          e::metadata_int_is_int64, e::metadata_int_is_int64, e::metadata_int_is_int64}, T::nil},
        {"process", {T::real}, {e::metadata_real_is_double}, T::nil},
        {"height_at", {T::real, T::real}, {e::metadata_real_is_float, e::metadata_real_is_float}, T::real},
        {"chunk_at", {T::real, T::real}, {e::metadata_real_is_float, e::metadata_real_is_float}, T::vector2i},
        {"chunk_origin", {T::integer, T::integer}, {e::metadata_int_is_int64, e::metadata_int_is_int64}, T::vector2},
        {"local_position", {}, {}, T::vector3},
        {"voice_push_capture", {T::packed_vector2_array, T::real}, {e::metadata_none, e::metadata_real_is_double}, T::nil},
        {"voice_set_transmit", {T::boolean}, {e::metadata_none}, T::nil},
        {"voice_pull", {T::integer, T::integer}, {e::metadata_int_is_int64, e::metadata_int_is_int64}, T::packed_vector2_array},
        {"is_online", {}, {}, T::boolean},
        {"start", {T::string, T::string, T::string, T::string}, {e::metadata_none, e::metadata_none, e::metadata_none, e::metadata_none}, T::boolean},
    };
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.method);
      const host::MethodRecord* m = script.engine.method(kClass, k.method);
      ASSERT_NE(m, nullptr);
      // The sizes are compared first because the next loop indexes the arguments, kinds and
      // metadata side by side.
      ASSERT_EQ(m->arguments.size(), k.args.size());
      for (size_t a = 0; a < k.args.size(); ++a) {
        EXPECT_EQ(m->arguments[a].type, k.args[a]);
        EXPECT_EQ(m->arguments[a].metadata, k.meta[a]);
      }
      EXPECT_EQ(m->has_return, k.result != T::nil);
      if (m->has_return) {
        EXPECT_EQ(m->return_type, k.result);
      }
    }
    EXPECT_EQ(script.engine.method(kClass, "voice_mic_level")->return_metadata, e::metadata_real_is_float);
  });
}

// A bare array or object type would lose the element type and the class. The hint and its text
// carry them, and for the object the class name does so too.
TEST(ExpeditionNode, WallChunksAndChunkMeshCarryTheirEngineTypes) {
  in_own_process([] {
    Script script;
    const host::MethodRecord* walls = script.engine.method(kClass, "wall_chunks");
    ASSERT_NE(walls, nullptr);
    EXPECT_EQ(walls->return_type, e::VariantType::array);
    EXPECT_EQ(walls->return_value.hint, e::property_hint_array_type);
    EXPECT_EQ(walls->return_value.hint_string, "Vector2i");
    EXPECT_EQ(walls->return_value.class_name, "");
    const host::MethodRecord* mesh = script.engine.method(kClass, "chunk_mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->return_type, e::VariantType::object);
    EXPECT_EQ(mesh->return_value.hint, e::property_hint_resource_type);
    EXPECT_EQ(mesh->return_value.hint_string, "ArrayMesh");
    EXPECT_EQ(mesh->return_value.class_name, "ArrayMesh");
    EXPECT_EQ(mesh->return_usage, e::property_usage_default);
    // Without a client the typed calls answer an empty Array[Vector2i] and no mesh.
    const e::Variant none = script.engine.ptrcall(kClass, "wall_chunks", {}, script.node);
    ASSERT_EQ(none.type(), e::VariantType::array);
    EXPECT_TRUE(none.as<e::Array>().empty());
    EXPECT_EQ(none.as<e::Array>().element_type(), e::VariantType::vector2i);
    EXPECT_EQ(script.engine.ptrcall(kClass, "chunk_mesh", {i(0), i(0), i(0)}, script.node),
              e::Variant(e::ObjectHandle()));
  });
}

// ---- without a client ---------------------------------------------------------------------------

TEST(ExpeditionNode, EveryQueryGivesItsNeutralAnswerWithoutAClient) {
  in_own_process([] {
    Script script;
    e::PackedVector2Array two({{0.5f, 0.5f}, {0.5f, 0.5f}});
    struct Case {
      const char* method;
      std::vector<e::Variant> args;
      e::Variant want;
    };
    const Case cases[] = {
        {"last_error", {}, s("")},
        {"is_online", {}, e::Variant(false)},
        {"has_local", {}, e::Variant(false)},
        {"my_net_id", {}, i(-1)},
        {"local_position", {}, e::Variant(e::Vector3{})},
        {"rtt_ms", {}, f(0.0)},
        {"server_tick", {}, f(0.0)},
        {"loaded_chunks", {}, i(0)},
        {"height_at", {f(1.0), f(2.0)}, f(0.0)},
        {"chunk_origin", {i(3), i(4)}, e::Variant(e::Vector2{})},
        {"chunk_at", {f(100.0), f(-100.0)}, e::Variant(e::Vector2i{})},
        {"chunk_mesh", {i(0), i(0), i(0)}, e::Variant(e::ObjectHandle())},
        {"chunk_info", {i(0), i(0)}, e::Variant(e::Dictionary())},
        {"me", {}, e::Variant(e::Dictionary())},
        {"entity_info", {i(1)}, e::Variant(e::Dictionary())},
        {"debug_info", {}, e::Variant(e::Dictionary())},
        {"poll", {}, e::Variant(e::Array())},
        {"entities", {}, e::Variant(e::Array())},
        {"chunk_decor", {i(0), i(0)}, e::Variant(e::Array())},
        {"voice_speakers", {}, e::Variant(e::Array())},
        {"voice_is_transmitting", {}, e::Variant(false)},
        {"voice_is_speaking", {i(5)}, e::Variant(false)},
        {"voice_level", {i(5)}, f(0.0)},
        {"voice_sample_rate", {}, i(48000)},
        {"voice_mic_level", {}, f(0.0)},
        {"voice_pull", {i(5), i(2)}, e::Variant(e::PackedVector2Array({{0, 0}, {0, 0}}))},
        {"voice_pull", {i(5), i(0)}, e::Variant(e::PackedVector2Array())},
        {"voice_pull", {i(5), i(-3)}, e::Variant(e::PackedVector2Array())},
        {"send_chat", {s("selam")}, e::Variant()},
        {"leave", {}, e::Variant()},
        {"process", {f(1.0)}, e::Variant()},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      host::CallResult r = script.raw(c.method, c.args);
      EXPECT_EQ(r.error.error, e::call_ok);
      // A void method leaves the result slot as it was, so a nil in the table accepts the
      // untouched marker. A method that does write a result falls through to the comparison.
      if (c.want.is_nil() && r.value == host::untouched_result) continue;  // no result
      EXPECT_EQ(r.value, c.want);
    }
    e::Variant walls = script.call("wall_chunks");
    EXPECT_TRUE(walls.as<e::Array>().empty());
    EXPECT_EQ(walls.as<e::Array>().element_type(), e::VariantType::vector2i);
    // The frame count is capped: 100000 asked for gives 48000, one second at the rate
    // voice_sample_rate reports. Together with the table, where 0 and -3 give empty arrays, this
    // bounds what one call can allocate.
    EXPECT_EQ(script.call("voice_pull", {i(5), i(100000)}).as<e::PackedVector2Array>().size(), 48000u);
    // The table above has already called process with a full second, so a leftover here would mean
    // time was being saved up for a client that does not exist.
    EXPECT_EQ(script.x().input_accumulator, 0.0) << "process without a client does not step";
    // The static meter needs no instance.
    host::CallResult lvl = script.engine.call(kClass, "voice_frame_level", {e::Variant(two), f(1.0)});
    EXPECT_EQ(lvl.error.error, e::call_ok);
    // A steady half amplitude reads above 0.8, so the meter is not linear in amplitude.
    EXPECT_GT(lvl.value.as<double>(), 0.8);
    EXPECT_THAT(script.engine.errors(), IsEmpty());
  });
}

TEST(ExpeditionNode, CallsThatDoNotFitAreRefusedWithoutRunning) {
  in_own_process([] {
    Script script;
    // Plants values that the refused calls below would overwrite with zeros. Full movement is
    // stored as 127 and the lantern as 1, so even a partly applied call would show.
    script.call("set_input", {f(1.0), f(0.0), f(0.0), i(1), i(0), i(1)});
    struct Case {
      const char* method;
      std::vector<e::Variant> args;
    };
    // Two ways not to fit: too few arguments (one of two, five of six, three of four) and a wrong
    // kind, such as the text "1" where entity_info wants an integer. Neither kind of text is
    // converted.
    const Case cases[] = {
        {"height_at", {f(1.0)}},
        {"set_input", {f(0.0), f(0.0), f(0.0), i(0), i(0)}},
        {"set_input", {s("x"), f(0.0), f(0.0), i(0), i(0), i(0)}},
        {"entity_info", {s("1")}},
        {"voice_push_capture", {e::Variant(e::Dictionary()), f(48000.0)}},
        {"start", {s("a"), s("b"), s("c")}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      size_t before = script.engine.errors().size();
      host::CallResult r = script.raw(c.method, c.args);
      EXPECT_EQ(r.error.error, 1337);
      // The result slot must be untouched, which shows that the call was turned away before a
      // result was written.
      EXPECT_EQ(r.value, host::untouched_result);
      // Each refusal reports exactly one error. The assertion also makes sure that back() below
      // refers to this call's report.
      ASSERT_EQ(script.engine.errors().size(), before + 1);
      EXPECT_NE(script.engine.errors().back().description.find(std::string("VesExpedition")),
                std::string::npos);
    }
    EXPECT_EQ(script.x().pending_input.move_x, 127) << "a refused set_input stored nothing";
    EXPECT_EQ(script.x().pending_input.lantern, 1);
  });
}

// ---- start --------------------------------------------------------------------------------------

TEST(ExpeditionNode, FailedStartsKeepTheirTextAndChangeNothingElse) {
  in_own_process([] {
    Script script;
    struct Case {
      const char* address;
      std::string pin;
      std::string text_prefix;
    };
    // The two bad pins come with a usable address and the bad address with a good pin, so each
    // text can be traced to one cause. Resolver texts differ between systems, so only the prefix
    // is compared.
    const Case cases[] = {
        {"127.0.0.1:4433", "zz", "sertifika parmak izi geçersiz"},
        {"127.0.0.1:4433", kPin.substr(1), "sertifika parmak izi geçersiz"},
        {"port-yok", kPin, "adres çözülemedi: "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.address);
      EXPECT_EQ(script.call("start", {s(c.address), e::Variant(e::String(c.pin)), s("bilet"), s("")}),
                e::Variant(false));
      EXPECT_TRUE(script.call("last_error").as<e::String>().utf8().starts_with(c.text_prefix));
      EXPECT_FALSE(script.x().net_client.has_value());
      // A start that fails on its pin or address has not taken hold of the game content yet, so
      // the node is left as if start had not been called.
      EXPECT_EQ(script.x().content_ref, nullptr);
    }
    // A success keeps the last failure's text; a later failure leaves the client in place.
    EXPECT_EQ(script.call("start", {s("127.0.0.1:9"), e::Variant(e::String(kPin)), s("bilet"), s("")}),
              e::Variant(true));
    // Success does not clear the text, so a script must go by start's result and read last_error
    // only after a false.
    EXPECT_TRUE(script.call("last_error").as<e::String>().utf8().starts_with("adres çözülemedi: "));
    EXPECT_NE(script.x().content_ref, nullptr);
    const client::SessionClient* first = &*script.x().net_client;
    EXPECT_EQ(script.call("start", {s("127.0.0.1:9"), s("yanlis"), s("bilet"), s("")}), e::Variant(false));
    EXPECT_EQ(script.call("last_error"), s("sertifika parmak izi geçersiz"));
    EXPECT_EQ(&*script.x().net_client, first);
    // A cache folder that cannot be made (below a file): the system's text follows the folder.
    const std::filesystem::path blocker = std::filesystem::temp_directory_path() /
                                          ("ves_cache_blocker_" + std::to_string(::getpid()));
    std::ofstream(blocker) << "x";
    const std::string folder = base::utf8_of(blocker / "cache");
    EXPECT_EQ(script.call("start", {s("127.0.0.1:9"), e::Variant(e::String(kPin)), s("bilet"),
                                    e::Variant(e::String(folder))}),
              e::Variant(false));
    const std::string why = script.call("last_error").as<e::String>().utf8();
    // Only the folder and the separator are fixed; what follows is the system's own wording and
    // may vary.
    EXPECT_TRUE(why.starts_with(folder + ": ")) << why;
    EXPECT_EQ(&*script.x().net_client, first);
    std::filesystem::remove(blocker);
    // Connecting: not online, no net id, yet debug_info already has its five keys.
    EXPECT_EQ(script.call("is_online"), e::Variant(false));
    EXPECT_EQ(script.call("my_net_id"), i(-1));
    e::Variant dbg = script.call("debug_info");
    // Without a client debug_info is an empty dictionary; from the moment a client exists all five
    // keys are there. A script can therefore read them while the connection is still being made.
    EXPECT_THAT(keys(dbg), ElementsAre("rtt_ms", "server_tick", "chunks", "x", "z"));
    EXPECT_EQ(at(dbg, "chunks"), i(0));
    EXPECT_EQ(at(dbg, "x"), f(0.0));
    EXPECT_EQ(at(dbg, "z"), f(0.0));
  });
}

// A plain function, because the loader seam is given a function pointer. It fails with a default
// error, so the text the script sees has to come from start itself.
std::expected<content::Content, content::ContentError> failing_loader() {
  return std::unexpected(content::ContentError{});
}

TEST(ExpeditionNode, StartWithoutContentFailsWithItsOwnText) {
  in_own_process([] {
    // The loader is swapped before the node exists, so the first request for content already meets
    // the failing one.
    ext::testing_seam::set_loader(&failing_loader);
    Script script;
    capture_stderr([&] {
      EXPECT_EQ(script.call("start", {s("127.0.0.1:9"), e::Variant(e::String(kPin)), s("b"), s("")}),
                e::Variant(false));
    });
    EXPECT_EQ(script.call("last_error"), s("içerik yüklenemedi"));
    EXPECT_FALSE(script.x().net_client.has_value());
  });
}

// The setters run while there is no client, so the node has to remember the four values and apply
// them when start creates one. The opposite order, a setter reaching an existing client, is
// checked in the voice section.
TEST(ExpeditionNode, StartHandsTheNodesVoiceSettingsToTheNewClient) {
  in_own_process([] {
    Script script;
    script.call("voice_set_mode", {i(1)});
    script.call("voice_set_mic_gain", {f(3.0)});
    script.call("voice_set_vad_threshold", {f(0.6)});
    script.call("voice_set_transmit", {e::Variant(true)});
    ASSERT_EQ(script.call("start", {s("127.0.0.1:9"), e::Variant(e::String(kPin)), s("b"), s("")}),
              e::Variant(true));
    const voice::VoiceEngine& v = script.x().net_client->voice;
    EXPECT_EQ(v.mode(), 1);
    EXPECT_EQ(v.mic_gain(), 3.0f);
    // The script's double 0.6 is narrowed to float on the way in, so the comparison must use 0.6f;
    // the double 0.6 would not be equal.
    EXPECT_EQ(v.vad_threshold(), 0.6f);
    EXPECT_TRUE(v.transmit);
  });
}

// ---- set_input and process ------------------------------------------------------------------------

TEST(ExpeditionNode, SetInputQuantisesAndWrapsItsArguments) {
  in_own_process([] {
    Script script;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
      double mx, mz, yaw;
      int64_t buttons, lantern;
      int8_t want_x, want_z;
      uint16_t want_yaw, want_buttons;
      uint8_t want_lantern;
    };
    // 0.5 * 127 = 63.5 rounds to 64. A yaw of -pi/2 is three quarters of a turn, 0.75 * 65536 =
    // 49152. A yaw of -1e-9 wraps to about 65535.99999 and must come out as 0, not 65535. Buttons
    // 0x12345 lose the top digit and become 0x2345, and NaN counts as 0.
    const Case cases[] = {
        {2, 0, 0, 0, 0, 127, 0, 0, 0, 0},
        {0.5, 0.5, 0, 0, 0, 64, 64, 0, 0, 0},
        {-1, 0, 0, 0, 0, -127, 0, 0, 0, 0},
        {nan, nan, nan, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, -std::numbers::pi / 2, 0x12345, -5, 0, 0, 49152, 0x2345, 0},
        {0, 0, 2 * std::numbers::pi, 0, 7, 0, 0, 0, 0, 2},
        {0, 0, -1e-9, 0, 1, 0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.yaw);
      script.call("set_input", {f(c.mx), f(c.mz), f(c.yaw), i(c.buttons), i(0), i(c.lantern)});
      const protocol::InputFrame& p = script.x().pending_input;
      EXPECT_EQ(p.move_x, c.want_x);
      EXPECT_EQ(p.move_z, c.want_z);
      EXPECT_EQ(p.yaw, c.want_yaw);
      EXPECT_EQ(p.buttons, c.want_buttons);
      EXPECT_EQ(p.lantern, c.want_lantern);
      // Actions are not stored in the pending frame; they gather in pending_actions until a step
      // takes them. The sequence number likewise stays 0 here, since set_input does not assign
      // one.
      EXPECT_EQ(p.actions, 0);
      EXPECT_EQ(p.seq, 0u);
    }
  });
}

TEST(ExpeditionNode, ProcessStepsAtTheTickRateWithinItsBudget) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    fed.online();
    // Two calls before one step: actions are combined, 1 | 4 = 5, so a short press between steps
    // is not lost. Movement and buttons are simply replaced by the later call.
    script.call("set_input", {f(1.0), f(0.0), f(0.0), i(3), i(1), i(1)});
    script.call("set_input", {f(1.0), f(0.0), f(0.0), i(3), i(4), i(1)});
    // One second is cut to the 0.25 s budget. 0.25 * 30 = 7.5, so seven steps run and half a step,
    // 1/60 s, stays in the accumulator.
    script.call("process", {f(1.0)});
    auto frames = fed.inputs();
    ASSERT_EQ(frames.size(), 7u) << "0.25 s holds seven steps of 1/30 s";
    // Actions are one-shot and go out with the first step only, while movement and buttons are
    // held and repeat in all seven frames. Repeating the actions would trigger them seven times.
    EXPECT_EQ(frames[0].actions, 5);
    for (size_t k = 1; k < frames.size(); ++k) EXPECT_EQ(frames[k].actions, 0);
    for (const auto& fr : frames) {
      EXPECT_EQ(fr.move_x, 127);
      EXPECT_EQ(fr.buttons, 3);
    }
    EXPECT_NEAR(script.x().input_accumulator, 1.0 / 60.0, 1e-9);
    // Clears the half step left above. With it, 1/60 + 0.02 would already pass 1/30 and the second
    // short call would send a frame.
    script.x().input_accumulator = 0.0;
    std::vector<size_t> per_call;
    for (int k = 0; k < 4; ++k) {
      script.call("process", {f(0.01)});
      per_call.push_back(fed.inputs().size());
    }
    // Three calls of 0.01 s make 0.03 s, just short of 1/30 s; the fourth brings 0.04 s and sends
    // one frame.
    EXPECT_THAT(per_call, ElementsAre(0u, 0u, 0u, 1u));
  });
}

// Time never runs back: a negative frame time (however large) adds nothing, so the steps that
// follow it go out as if it had never come.
TEST(ExpeditionNode, ANegativeFrameTimeAddsNothingToTheInputLoop) {
  const double inf = std::numeric_limits<double>::infinity();
  // From a large value to one near zero. If added, -60 would hold back input for a minute, and
  // minus infinity would leave an accumulator that no later frame time could raise again.
  for (double bad : {-60.0, -inf, -1e300, -1e-9}) {
    SCOPED_TRACE(bad);
    in_own_process([&] {
      Script script;
      Fed fed(script);
      fed.online();
      // Starts from a leftover, so the test can tell "adds nothing" apart from "resets to zero".
      script.x().input_accumulator = 0.02;
      script.call("process", {f(bad)});
      EXPECT_EQ(fed.inputs().size(), 0u);
      EXPECT_EQ(script.x().input_accumulator, 0.02);
      script.call("process", {f(0.1)});
      EXPECT_EQ(fed.inputs().size(), 3u) << "0.12 s holds three steps of 1/30 s";
      // The cap and the NaN rule still hold afterwards.
      script.call("process", {f(std::numeric_limits<double>::quiet_NaN())});
      EXPECT_EQ(fed.inputs().size(), 7u);
    });
  }
}

TEST(ExpeditionNode, ASlowTickRateStillSteps) {
  in_own_process([] {
    Script script;
    // At one step a second a step is longer than the 0.25 s budget, so a fixed cap would hold the
    // accumulator below a full step and no input would go out. The cap has to leave room for at
    // least one step.
    for (uint32_t hz : {1u, 2u, 3u}) {
      SCOPED_TRACE(hz);
      // A deep copy, since the rate is about to be changed and the shared content must keep its
      // own. The welcome still says 30 Hz, so the counts below also show that the step length
      // comes from the content's balance.
      auto content = std::make_shared<content::Content>(*ext::shared());
      content->balance.expedition.tick_hz = hz;
      Fed fed(script, content);
      // The accumulator belongs to the node and outlives the client of the previous rate, so its
      // leftover is cleared by hand.
      script.x().input_accumulator = 0.0;
      fed.connect();
      fed.welcome(0, 0, 1, {});
      script.call("poll");
      size_t sent = 0;
      for (int k = 0; k < 4 * 60; ++k) {
        script.call("process", {f(1.0 / 60.0)});
        sent += fed.inputs().size();
      }
      // Four seconds of frames at hz steps a second, within one step of rounding.
      EXPECT_GE(sent, size_t(4 * hz) - 1);
      EXPECT_LE(sent, size_t(4 * hz));
      EXPECT_LE(script.x().input_accumulator, 1.0 / hz);
    }
  });
}

TEST(ExpeditionNode, ProcessFadesTheCorrectionOffsetWithTheUncappedDelta) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    // Without a welcome nothing is sent, but the fade still runs on every call.
    struct Case {
      double delta;
      float factor;
    };
    const Case cases[] = {{0.0, 1.0f}, {1.0 / 12.0, 0.0f}, {5.0, 0.0f}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.delta);
      client::LocalPrediction p;
      // The prediction is reset at the origin, so its correction offset starts at zero, and it has
      // to be exactly zero after each delta.
      p.reset({0, 0, 0});
      fed.client().prediction = p;
      script.call("process", {f(c.delta)});
      EXPECT_EQ(fed.client().prediction.correction_offset(), (client::Vec3f{}));
    }
    // 1/60 s: a factor of 0.8, so an offset of zero stays zero and the accumulator moves on.
    script.x().input_accumulator = 0.0;
    script.call("process", {f(1.0 / 60.0)});
    EXPECT_NEAR(script.x().input_accumulator, 1.0 / 60.0, 1e-12);
    script.call("set_input", {f(0), f(0), f(0), i(0), i(8), i(0)});
    // 1/60 s is already waiting, so the total is 1/20 s and one step is due. Without a welcome
    // there is nobody to send to, but the actions are still consumed, so they cannot fire late
    // once the connection is up.
    script.call("process", {f(1.0 / 30.0)});
    EXPECT_EQ(script.x().pending_actions, 0) << "a step clears the actions even when nothing is sent";
  });
}

// ---- events and state ---------------------------------------------------------------------------

TEST(ExpeditionNode, PollTurnsEventsIntoDictionariesInTheirKeyOrder) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    // Not online(), because that would poll and swallow the welcome event this test wants to look
    // at.
    fed.connect();
    std::vector<protocol::ChunkRef> refs;
    // The ten kinds are 0, 1, 2, 3, 4, 5, 0, 1, 2, 3. Seven of them lie in 1..4, which gives the
    // chunks_total of 7 below, although only two descriptors carry a key.
    for (int k = 0; k < 10; ++k) refs.push_back(descriptor(k, 0, uint8_t(k % 6), k == 1 || k == 2));
    fed.welcome(10, -4, 2, refs);
    protocol::SessionServerMsg::SessionChat chat;
    chat.name = "Ada";
    chat.text = "selam";
    fed.message(protocol::SessionServerMsg{chat});
    protocol::SessionServerMsg::EntityInfoMsg vein;
    vein.id = 17;
    vein.info = protocol::EntityInfo{protocol::EntityInfo::Vein{40.0f}};
    fed.message(protocol::SessionServerMsg{vein});
    protocol::SessionServerMsg::Event downed;
    downed.event = protocol::GameEvent{protocol::GameEvent::Downed{}};
    fed.message(protocol::SessionServerMsg{downed});
    fed.message(protocol::SessionServerMsg{protocol::SessionServerMsg::Closed{"sunucu kapandı"}});
    // A single poll applies all the queued messages and returns their events in the order they
    // were sent, so the indices below follow the order of the sends above.
    e::Array got = script.call("poll").as<e::Array>();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_THAT(keys(got[0]),
                ElementsAre("type", "expedition_id", "crew_id", "crew_name", "net_id", "account", "tick",
                            "tick_hz", "origin_x", "origin_z", "radius", "chunks_total", "tide",
                            "start_beacon", "resumed", "crew"));
    EXPECT_EQ(at(got[0], "type"), s("welcome"));
    EXPECT_EQ(at(got[0], "net_id"), i(4000000000));
    EXPECT_EQ(at(got[0], "origin_z"), i(-4));
    // Kinds 1..4 count whether or not they carry a key: of 0..5 repeated, kinds 0 and 5 do not.
    EXPECT_EQ(at(got[0], "chunks_total"), i(7));
    EXPECT_EQ(at(got[0], "crew"), e::Variant(e::Array()));
    EXPECT_EQ(at(got[0], "account"), s("00000000-0000-0000-0000-000000000000"));
    EXPECT_THAT(keys(got[1]), ElementsAre("type", "from", "name", "text"));
    EXPECT_EQ(at(got[1], "text"), s("selam"));
    // The description's own "type" is moved to info_type and overwritten in place by the event's
    // type, so "type" keeps its first position, with info_type and id added at the end.
    EXPECT_THAT(keys(got[2]), ElementsAre("type", "initial", "info_type", "id"));
    EXPECT_EQ(at(got[2], "type"), s("entity_info"));
    EXPECT_EQ(at(got[2], "initial"), f(40.0));
    EXPECT_EQ(at(got[2], "info_type"), s("vein"));
    EXPECT_EQ(at(got[2], "id"), i(17));
    // A game event names itself with "kind" and has no "type" of its own, so here the type is
    // appended last, unlike in the other events.
    EXPECT_THAT(keys(got[3]), ElementsAre("kind", "account", "type"));
    EXPECT_EQ(at(got[3], "kind"), s("downed"));
    EXPECT_EQ(at(got[3], "type"), s("event"));
    EXPECT_THAT(keys(got[4]), ElementsAre("type", "reason"));
    EXPECT_EQ(at(got[4], "reason"), s("sunucu kapandı"));
    // A server's closing message alone does not close the client.
    EXPECT_EQ(script.call("is_online"), e::Variant(true));
    EXPECT_EQ(script.call("my_net_id"), i(4000000000));
    // poll hands over each event once. A script that drops the returned array cannot ask for it
    // again.
    EXPECT_TRUE(script.call("poll").as<e::Array>().empty()) << "a second poll finds nothing new";
  });
}

TEST(ExpeditionNode, EveryEventAndDescriptionKindKeepsItsKeyOrder) {
  using G = protocol::GameEvent;
  using I = protocol::EntityInfo;
  using V = std::vector<std::string>;
  struct EventCase {
    G event;
    V keys;
  };
  // Default-built events are enough, because only the keys and their order are compared. Scripts
  // and this table both depend on that order, so a new field must be added here in its exact
  // place.
  const EventCase events[] = {
      {G{G::Discovery{}}, {"kind", "discovery", "discovery_kind", "anchor", "by", "by_name", "already_claimed"}},
      {G{G::BeaconLit{}}, {"kind", "beacon", "by", "by_name"}},
      {G{G::FuelDelivered{}}, {"kind", "beacon", "by", "amount"}},
      {G{G::ItemFound{}}, {"kind", "by", "item", "count"}},
      {G{G::CacheRecovered{}}, {"kind", "cache", "by"}},
      {G{G::Downed{}}, {"kind", "account"}},
      {G{G::Revived{}}, {"kind", "account", "by"}},
      {G{G::Extracted{}}, {"kind", "account", "fuel", "items"}},
      {G{G::LanternOut{}}, {"kind", "account"}},
      {G{G::Connection{}}, {"kind", "account", "connected"}},
      {G{G::Notice{}}, {"kind", "text"}},
  };
  struct InfoCase {
    I info;
    const char* type;
    V keys;
  };
  const InfoCase infos[] = {
      {I{I::Player{}}, "player", {"type", "account", "name", "slot", "cosmetics"}},
      {I{I::Vein{}}, "vein", {"type", "initial"}},
      {I{I::Relic{}}, "relic", {"type", "item", "count"}},
      {I{I::Personal{}}, "personal", {"type", "item", "anchor"}},
      {I{I::BeaconSite{}}, "beacon_site", {"type", "discovery"}},
      {I{I::Beacon{}}, "beacon", {"type", "beacon_id", "name", "is_start"}},
      {I{I::Landmark{}}, "landmark", {"type", "discovery", "anchor", "wonder", "already_claimed"}},
      {I{I::Cache{}}, "cache", {"type", "cache_id", "crew"}},
      {I{I::Light{}}, "light", {"type"}},
      {I{I::Moth{}}, "moth", {"type"}},
      {I{I::FuelPickup{}}, "fuel_pickup", {"type", "fuel"}},
  };
  // The tables hold only protocol values and strings, not engine values, so they can be built
  // before the extension is loaded and captured by reference.
  in_own_process([&] {
    Script script;
    for (const auto& c : events) {
      // The converters return the extension's own dictionary type. host_value turns it into the
      // engine's value so that keys() and at() can read it.
      e::Variant d(host_value(ext::event_to_dictionary(c.event)));
      SCOPED_TRACE(at(d, "kind").as<e::String>().utf8());
      EXPECT_EQ(keys(d), c.keys);
    }
    for (const auto& c : infos) {
      SCOPED_TRACE(c.type);
      e::Variant d(host_value(ext::entity_to_dictionary(c.info)));
      EXPECT_EQ(keys(d), c.keys);
      EXPECT_EQ(at(d, "type"), s(c.type));
    }
    // Absent optional texts read as empty ones.
    EXPECT_EQ(at(e::Variant(host_value(ext::event_to_dictionary(G{G::Discovery{}}))), "anchor"), s(""));
    EXPECT_EQ(at(e::Variant(host_value(ext::entity_to_dictionary(I{I::Beacon{}}))), "name"), s(""));
  });
}

TEST(ExpeditionNode, PollReportsDeltasEndingsVoiceRoomsAndFailedChunksInTheirKeyOrder) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    // online() polls once and takes the welcome event with it, so the next poll returns just the
    // four events queued here.
    fed.online();
    using M = protocol::SessionServerMsg;
    M::WorldDelta delta;
    delta.tick = 9;
    delta.beacons.push_back(protocol::BeaconState{{}, 1.5f, 12.25f});
    delta.tide = true;
    fed.message(M{delta});
    protocol::Ended ended;
    ended.outcome = protocol::EndOutcome::Lost;
    // 90.5, 12.25 and 1.5 are exact in binary, so the float fields compare equal to double
    // literals after widening.
    ended.duration_s = 90.5f;
    protocol::ItemRecord item;
    item.item = "yakut";
    item.count = 3;
    ended.items.push_back(item);
    ended.discoveries.resize(2);
    ended.charted_chunks = 4000000000u;
    fed.message(M{ended});
    fed.message(M{M::VoiceRoom{"wss://127.0.0.1:1", "jeton", "oda"}});
    // A failed download arrives on the same queue as a finished chunk, with an error text in place
    // of the data. It becomes an event but does not add to loaded_chunks.
    fed.results.send(chunks::ChunkResult{5, -6, std::unexpected(std::string("paket bozuk"))});
    e::Array got = script.call("poll").as<e::Array>();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_THAT(keys(got[0]), ElementsAre("type", "beacons", "tide"));
    EXPECT_EQ(at(got[0], "type"), s("world_delta"));
    EXPECT_EQ(at(got[0], "tide"), e::Variant(true));
    const e::Array beacons = at(got[0], "beacons").as<e::Array>();
    ASSERT_EQ(beacons.size(), 1u);
    EXPECT_THAT(keys(beacons[0]), ElementsAre("id", "fuel", "radius"));
    EXPECT_EQ(at(beacons[0], "radius"), f(12.25));
    EXPECT_THAT(keys(got[1]), ElementsAre("type", "outcome", "duration_s", "fuel_home", "fuel_delivered",
                                          "items", "discoveries", "charted_chunks"));
    EXPECT_EQ(at(got[1], "outcome"), s("lost"));
    EXPECT_EQ(at(got[1], "duration_s"), f(90.5));
    // Discoveries reach the script as a count, whereas the items are passed on as a list of
    // dictionaries.
    EXPECT_EQ(at(got[1], "discoveries"), i(2));
    EXPECT_EQ(at(got[1], "charted_chunks"), i(4000000000));
    const e::Array items = at(got[1], "items").as<e::Array>();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_THAT(keys(items[0]), ElementsAre("item", "count"));
    EXPECT_EQ(at(items[0], "count"), i(3));
    EXPECT_THAT(keys(got[2]), ElementsAre("type", "url", "token", "room"));
    EXPECT_EQ(at(got[2], "type"), s("voice"));
    EXPECT_EQ(at(got[2], "room"), s("oda"));
    EXPECT_THAT(keys(got[3]), ElementsAre("type", "cx", "cz", "error"));
    EXPECT_EQ(at(got[3], "type"), s("chunk_failed"));
    EXPECT_EQ(at(got[3], "cz"), i(-6));
    EXPECT_EQ(at(got[3], "error"), s("paket bozuk"));
    EXPECT_EQ(script.call("loaded_chunks"), i(0)) << "a failed chunk stays invisible";
  });
}

TEST(ExpeditionNode, EntityInfoAnswersFromTheCacheAndAsksOnAMissWhileConnected) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    // A client is there but has no link yet, so the miss gives an empty dictionary and has no
    // queue to put a request on.
    EXPECT_EQ(script.call("entity_info", {i(9)}), e::Variant(e::Dictionary()));
    fed.online();
    // Throws away whatever was queued while going online, so the next count covers only the two
    // misses below.
    fed.taken();
    EXPECT_EQ(script.call("entity_info", {i(9)}), e::Variant(e::Dictionary()));
    // The script's integer is cut to 32 unsigned bits, so -1 means id 4294967295. The cache entry
    // planted under that id below is found with the same -1.
    EXPECT_EQ(script.call("entity_info", {i(-1)}), e::Variant(e::Dictionary()));
    // Misses are not remembered: a script that asks for an unknown id on each frame also sends a
    // request on each frame until the answer arrives.
    EXPECT_EQ(fed.info_requests(), 2u) << "one request per missing call";
    protocol::EntityInfo::Player p;
    p.name = "Ada";
    p.slot = 2;
    fed.client().entity_info[4294967295u] = protocol::EntityInfo{p};
    e::Variant d = script.call("entity_info", {i(-1)});
    EXPECT_THAT(keys(d), ElementsAre("type", "account", "name", "slot", "cosmetics"));
    EXPECT_EQ(at(d, "type"), s("player"));
    EXPECT_EQ(fed.info_requests(), 0u);
    script.call("leave");
    EXPECT_EQ(script.call("is_online"), e::Variant(false));
    // Leaving ends the session but keeps the last net id, so my_net_id is no test for being
    // online.
    EXPECT_EQ(script.call("my_net_id"), i(4000000000));
    // Removes what leave itself may have queued, so the next check sees only the chat line and the
    // lookup. Id 3 is not in the cache and would have been asked about while connected.
    fed.taken();
    script.call("send_chat", {s("kimse duymaz")});
    script.call("entity_info", {i(3)});
    EXPECT_TRUE(fed.taken().empty()) << "after leave nothing is queued";
    EXPECT_TRUE(script.call("poll").as<e::Array>().empty()) << "leave brings no closed event";
  });
}

TEST(ExpeditionNode, MeReportsThePrivateStateWithAbsentPartsAsNeutralValues) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    // A client without a private state yet answers like no client at all, with an empty
    // dictionary.
    EXPECT_EQ(script.call("me"), e::Variant(e::Dictionary()));
    protocol::PlayerState st;
    st.state = protocol::LifeState::Downed;
    st.fuel = 2.5f;
    fed.client().me = st;
    e::Variant d = script.call("me");
    EXPECT_THAT(keys(d), ElementsAre("state", "exposure", "protection", "fog", "fuel", "crew_fuel",
                                     "carry_kg", "items", "lantern_tier", "lantern_lit", "dim", "burst_cd",
                                     "interact_target", "interact_kind", "interact_progress",
                                     "extract_progress", "carrying"));
    EXPECT_EQ(at(d, "state"), s("downed"));
    EXPECT_EQ(at(d, "fuel"), f(2.5));
    // Ids are widened to 64 bits before they reach the script, so a real id such as 4000000001
    // stays positive and -1 is free to mean "none". The same holds for carrying.
    EXPECT_EQ(at(d, "interact_target"), i(-1));
    EXPECT_EQ(at(d, "interact_kind"), s(""));
    EXPECT_EQ(at(d, "interact_progress"), f(0.0));
    EXPECT_EQ(at(d, "carrying"), i(-1));
    st.interact = protocol::Interact{4000000001u, protocol::InteractKind::FeedBeacon, 0.5f};
    st.carrying = 7;
    fed.client().me = st;
    d = script.call("me");
    EXPECT_EQ(at(d, "interact_target"), i(4000000001));
    EXPECT_EQ(at(d, "interact_kind"), s("feed_beacon"));
    EXPECT_EQ(at(d, "carrying"), i(7));
  });
}

// ---- world queries ------------------------------------------------------------------------------

TEST(ExpeditionNode, ChunkCoordinatesConvertAroundTheOriginChunk) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    fed.connect();
    fed.welcome(10, -4, 12, {});
    EXPECT_EQ(script.call("chunk_at", {f(0), f(0)}), e::Variant(e::Vector2i{}))
        << "no region before the welcome is applied";
    script.call("poll");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct At {
      double x, z;
      e::Vector2i want;
    };
    // Chunks are 64 m wide and counted from the origin chunk (10, -4). Division rounds down, so x
    // = -0.5 lies in chunk 9, not 10. 3.0e9 / 64 = 46875000, plus 10 gives 46875010. At 1.0e12 the
    // offset stops at 0x7fffffff, and adding 10 wraps to 0x80000009.
    const At ats[] = {{0, 0, {10, -4}},    {-0.5, 63.9, {9, -4}},          {64, -64, {11, -5}},
                      {nan, nan, {10, -4}}, {3.0e9, 0, {46875010, -4}},
                      // The offset saturates before the origin is added, which then wraps.
                      {1.0e12, -1.0e12, {int32_t(0x80000009), int32_t(0x7ffffffc)}}};
    for (const auto& a : ats) {
      SCOPED_TRACE(a.x);
      EXPECT_EQ(script.call("chunk_at", {f(a.x), f(a.z)}), e::Variant(a.want));
    }
    struct Origin {
      int64_t cx, cz;
      e::Vector2 want;
    };
    // The inverse conversion, (0 - 10) * 64 = -640 and (0 + 4) * 64 = 256. Arguments are cut to 32
    // bits first: 4294967297 becomes 1, and (1 - 10) * 64 = -576.
    const Origin origins[] = {{11, -5, {64, -64}}, {10, -4, {0, 0}}, {0, 0, {-640, 256}},
                              {4294967297, 0, {-576, 256}}};
    for (const auto& o : origins) {
      SCOPED_TRACE(o.cx);
      EXPECT_EQ(script.call("chunk_origin", {i(o.cx), i(o.cz)}), e::Variant(o.want));
    }
  });
}

TEST(ExpeditionNode, WorldQueriesSeeAChunkFromThePollThatReportsIt) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    fed.connect();
    fed.welcome(10, -4, 12,
                {descriptor(10, -4, 1, true), descriptor(9, -4, 1, true), descriptor(23, -4, 1, true),
                 descriptor(1, 0, 0, true), descriptor(2, 0, 2, false), descriptor(3, 0, 4, true)});
    script.call("poll");
    // Only (1, 0) and (2, 0) are listed, kind 0 with a key and kind 2 without one. The keyed
    // chunks of kinds 1 and 4 are not, and the order is that of the descriptors.
    EXPECT_THAT(script.call("wall_chunks").as<e::Array>().values(),
                ElementsAre(e::Variant(e::Vector2i{1, 0}), e::Variant(e::Vector2i{2, 0})));
    fed.chunk(10, -4);
    fed.chunk(9, -4);
    // Thirteen chunks east of the origin, one more than the radius of 12. It is delivered like the
    // others and used below to part "held" from "inside the grid".
    fed.chunk(23, -4);
    EXPECT_EQ(script.call("chunk_mesh", {i(10), i(-4), i(0)}), e::Variant(e::ObjectHandle()))
        << "not yet polled";
    EXPECT_EQ(script.call("chunk_info", {i(10), i(-4)}), e::Variant(e::Dictionary()));
    e::Array got = script.call("poll").as<e::Array>();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_THAT(keys(got[0]), ElementsAre("type", "cx", "cz"));
    EXPECT_EQ(script.call("loaded_chunks"), i(3));
    const world::ChunkData c = chunk_at(10, -4);
    const world::ChunkData west = chunk_at(9, -4);
    EXPECT_EQ(script.call("height_at", {f(10.0), f(20.0)}), f(double(c.sample(10.0f, 20.0f))));
    // x = -0.5 belongs to the western neighbour, at 64 - 0.5 = 63.5 in that chunk's own metres.
    // Reading chunk 10 at a negative offset would give a wrong height.
    EXPECT_EQ(script.call("height_at", {f(-0.5), f(20.0)}), f(double(west.sample(63.5f, 20.0f))));
    EXPECT_EQ(script.call("height_at", {f(64.0), f(20.0)}), f(0.0)) << "the east cell is empty";
    // x = 832 falls in chunk 23, which is loaded, yet height_at looks only at the grid and answers
    // 0. The two far positions after it must likewise not turn into an index.
    EXPECT_EQ(script.call("height_at", {f(13 * 64.0), f(0.0)}), f(0.0)) << "outside the grid";
    EXPECT_EQ(script.call("height_at", {f(3.0e9), f(0.0)}), f(0.0));
    EXPECT_EQ(script.call("height_at", {f(-3.0e9), f(0.0)}), f(0.0));
    e::Variant info = script.call("chunk_info", {i(10), i(-4)});
    EXPECT_THAT(keys(info), ElementsAre("biome", "fog", "moth", "flags", "epoch"));
    // 200 does not fit a signed byte, so a signed reading would come out as -56.
    EXPECT_EQ(at(info, "flags"), i(200));
    EXPECT_EQ(at(info, "epoch"), i(int64_t{0x80000005u}));
    // A chunk held outside the grid is meshed and counted all the same.
    e::Variant far = script.call("chunk_mesh", {i(23), i(-4), i(7)});
    auto mesh_far = far.object_as<e::ArrayMesh>();
    ASSERT_NE(mesh_far, nullptr);
    auto a = script.call("chunk_mesh", {i(10), i(-4), i(-1)}).object_as<e::ArrayMesh>();
    auto b = script.call("chunk_mesh", {i(10), i(-4), i(0)}).object_as<e::ArrayMesh>();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get()) << "every call builds its own mesh";
    auto coarse = script.call("chunk_mesh", {i(10), i(-4), i(2)}).object_as<e::ArrayMesh>();
    ASSERT_NE(coarse, nullptr);
    EXPECT_EQ(mesh_far->surface_get_array_len(0), coarse->surface_get_array_len(0))
        << "a level above the coarsest builds the coarsest";
    EXPECT_EQ(a->surface_get_array_len(0), b->surface_get_array_len(0));
    // Both ways the mesh is held by the caller's reference alone: it goes with the value.
    for (bool typed : {false, true}) {
      SCOPED_TRACE(typed ? "typed" : "dynamic");
      // Counts the engine's objects around one mesh. The inner block is needed: both the value and
      // the held pointer must be gone before the second count, or the mesh would still be alive.
      const size_t before = script.engine.live_objects();
      {
        const std::vector<e::Variant> args = {i(10), i(-4), i(0)};
        e::Variant got = typed ? script.engine.ptrcall(kClass, "chunk_mesh", args, script.node)
                               : script.call("chunk_mesh", args);
        auto held = got.object_as<e::ArrayMesh>();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->surface_get_array_len(0), b->surface_get_array_len(0));
        EXPECT_EQ(script.engine.live_objects(), before + 1);
      }
      EXPECT_EQ(script.engine.live_objects(), before);
    }
    // No chunk, no mesh: the same null Object both ways (not nil in the dynamic call).
    const std::vector<e::Variant> nowhere = {i(99), i(99), i(0)};
    EXPECT_EQ(script.engine.ptrcall(kClass, "chunk_mesh", nowhere, script.node),
              e::Variant(e::ObjectHandle()));
    EXPECT_EQ(script.call("chunk_mesh", nowhere), e::Variant(e::ObjectHandle()));
    EXPECT_EQ(script.engine.ptrcall(kClass, "wall_chunks", {}, script.node), script.call("wall_chunks"));
    EXPECT_EQ(script.call("chunk_decor", {i(10), i(-4)}), e::Variant(e::Array()));
    // Closing keeps what the client holds readable.
    script.call("leave");
    // leave ends the connection but keeps the client and its world, so a script can go on drawing
    // the map on an end screen.
    EXPECT_EQ(script.call("loaded_chunks"), i(3));
    EXPECT_EQ(script.call("chunk_info", {i(10), i(-4)}), info);
  });
}

TEST(ExpeditionNode, DecorationsArePlacedInNodeMetresWithTheirTurnsAsRadians) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    fed.connect();
    fed.welcome(10, -4, 2, {descriptor(11, -4, 1, true)});
    script.call("poll");
    // Sent by hand instead of through fed.chunk, because chunk_at builds chunks without objects.
    world::ChunkData c = chunk_at(11, -4);
    c.objects.push_back(world::ChunkObject{"kaya", 1.5f, 2.0f, 3.0f, 0.25f, 1.25f, 0.5f});
    fed.results.send(chunks::ChunkResult{11, -4, std::make_shared<const world::ChunkData>(c)});
    script.call("poll");
    e::Array decor = script.call("chunk_decor", {i(11), i(-4)}).as<e::Array>();
    ASSERT_EQ(decor.size(), 1u);
    EXPECT_THAT(keys(decor[0]), ElementsAre("kind", "pos", "rot", "scale"));
    EXPECT_EQ(at(decor[0], "kind"), s("kaya"));
    // Chunk 11 lies one chunk east of the origin, so x is 64 + 1.5 = 65.5. The object's second
    // number is its z and its third the height, so 2.0 and 3.0 change places in the vector.
    EXPECT_EQ(at(decor[0], "pos"), e::Variant(e::Vector3{65.5f, 3.0f, 2.0f}));
    // A turn of 0.25 is a quarter of 2 pi, about 1.5708. It is computed in float, hence the float
    // literal widened to double.
    EXPECT_EQ(at(decor[0], "rot"), f(double(1.5707964f)));
    EXPECT_EQ(at(decor[0], "scale"), f(1.25));
  });
}

// ---- voice --------------------------------------------------------------------------------------

TEST(ExpeditionNode, VoiceSettersNarrowTheirArgumentsLikeTheEngine) {
  in_own_process([] {
    Script script;
    struct Mode {
      int64_t given;
      uint8_t stored;
    };
    // Modes outside 0..2 fall back to 0. The check is on the full value: 258 has 2 in its low
    // byte, a valid mode, and would slip through if the number were narrowed first.
    for (Mode m : {Mode{7, 0}, Mode{-1, 0}, Mode{1, 1}, Mode{2, 2}, Mode{258, 0}}) {
      script.call("voice_set_mode", {i(m.given)});
      EXPECT_EQ(script.x().voice_mode, m.stored) << m.given;
    }
    struct Gain {
      double given;
      float stored;
    };
    // Here the narrowing comes first: 1e39 becomes infinity as a float and then counts as not
    // finite, which gives the neutral 1.0 and not the upper limit of 8. Finite gains are clamped
    // to 0..8.
    for (Gain g : {Gain{1e39, 1.0f}, Gain{-2, 0.0f}, Gain{9, 8.0f}, Gain{2.5, 2.5f},
                   Gain{std::numeric_limits<double>::quiet_NaN(), 1.0f}}) {
      script.call("voice_set_mic_gain", {f(g.given)});
      EXPECT_EQ(script.x().mic_gain, g.stored) << g.given;
    }
    script.call("voice_set_vad_threshold", {f(1.5)});
    EXPECT_EQ(script.x().vad_threshold, 1.0f);
    script.call("voice_set_vad_threshold", {f(std::numeric_limits<double>::quiet_NaN())});
    // Unlike the gain, the threshold keeps a NaN. It has to be tested with isnan, since NaN does
    // not compare equal to itself.
    EXPECT_TRUE(std::isnan(script.x().vad_threshold));
  });
}

TEST(ExpeditionNode, TheOfflineMeterFollowsPushedAudioUnlessCaptureIsOff) {
  in_own_process([] {
    Script script;
    e::PackedVector2Array half(std::vector<e::Vector2>(1000, {0.5f, 0.5f}));
    // Left and right are mixed to mono before metering, and (1 - 1) / 2 is 0, so loud but opposite
    // channels read as silence.
    e::PackedVector2Array cancel(std::vector<e::Vector2>(1000, {1.0f, -1.0f}));
    script.call("voice_push_capture", {e::Variant(cancel), f(48000)});
    EXPECT_EQ(script.call("voice_mic_level"), f(0.0)) << "opposite channels mix to silence";
    // Mode 2 switches capture off: the same frames that move the meter further down leave it at 0
    // here.
    script.call("voice_set_mode", {i(2)});
    script.call("voice_push_capture", {e::Variant(half), f(48000)});
    EXPECT_EQ(script.call("voice_mic_level"), f(0.0));
    script.call("voice_set_mode", {i(0)});
    script.call("voice_push_capture", {e::Variant(half), f(std::numeric_limits<double>::quiet_NaN())});
    EXPECT_EQ(script.call("voice_mic_level"), f(0.0)) << "no rate, no metering";
    script.call("voice_push_capture", {e::Variant(half), f(48000)});
    EXPECT_NEAR(script.call("voice_mic_level").as<double>(), 0.89965665, 1e-6);
    // The static meter with its gain rule.
    e::PackedVector2Array full({{1.0f, 1.0f}});
    struct Case {
      e::PackedVector2Array frames;
      double gain;
      double want;
    };
    // No frames read as silence, and a gain of 0 silences a full signal. A NaN gain counts as 1,
    // the same rule as in voice_set_mic_gain.
    const Case cases[] = {{{}, 1.0, 0.0}, {full, 1.0, 1.0}, {full, 0.0, 0.0},
                          {full, std::numeric_limits<double>::quiet_NaN(), 1.0}};
    for (const auto& c : cases) {
      host::CallResult r = script.engine.call(kClass, "voice_frame_level", {e::Variant(c.frames), f(c.gain)});
      EXPECT_EQ(r.value, f(c.want)) << c.gain;
    }
  });
}

TEST(ExpeditionNode, VoiceWithAClientGoesThroughItsEngine) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    // With a client present the setters act on its voice engine at once, without another start.
    script.call("voice_set_mode", {i(1)});
    EXPECT_EQ(fed.client().voice.mode(), 1);
    script.call("voice_set_transmit", {e::Variant(true)});
    EXPECT_TRUE(fed.client().voice.transmit);
    EXPECT_EQ(script.call("voice_pull", {i(5), i(0)}), e::Variant(e::PackedVector2Array()));
    // Net id 5 is unknown to the client, yet the caller gets exactly the 960 frames it asked for,
    // all silent. An audio callback can therefore play the result without checking its length.
    e::PackedVector2Array pulled = script.call("voice_pull", {i(5), i(960)}).as<e::PackedVector2Array>();
    ASSERT_EQ(pulled.size(), 960u);
    for (const auto& fr : pulled.values()) EXPECT_EQ(fr, (e::Vector2{0, 0}));
    EXPECT_EQ(script.call("voice_speakers"), e::Variant(e::Array()));
    EXPECT_EQ(script.call("voice_is_transmitting"), e::Variant(false)) << "no welcome yet";
  });
}

TEST(ExpeditionNode, SpeakersAreListedByNetIdAndNamedFromTheDescriptionCache) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    fed.online();
    fed.taken();
    // Sender 9 speaks before sender 3. The events keep this arrival order, while voice_speakers
    // sorts by net id, so the two results below list them the opposite way round.
    fed.events.send(Event{Event::VoicePacket{9, 1, {0xf8, 0xff, 0xfe}}});
    fed.events.send(Event{Event::VoicePacket{3, 1, {0xf8, 0xff, 0xfe}}});
    e::Array got = script.call("poll").as<e::Array>();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_THAT(keys(got[0]), ElementsAre("type", "net_id", "account", "name"));
    EXPECT_EQ(at(got[0], "type"), s("voice_speaker"));
    EXPECT_EQ(at(got[0], "net_id"), i(9));
    EXPECT_EQ(at(got[0], "name"), s(""));
    EXPECT_EQ(fed.info_requests(), 2u) << "each unnamed speaker is asked about";
    protocol::EntityInfo::Player ada;
    // Sets the last of the account's bytes, which must appear as the final two digits of the text
    // form; a reversed byte order would put them at the front.
    ada.account.bytes[15] = 0xab;
    ada.name = "Ada";
    fed.client().entity_info[3] = protocol::EntityInfo{ada};
    // This listing also asks about speakers it cannot name, so calling it repeatedly repeats the
    // request for speaker 9 until a description arrives.
    e::Array speakers = script.call("voice_speakers").as<e::Array>();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_THAT(keys(speakers[0]), ElementsAre("net_id", "account", "name", "speaking", "level"));
    EXPECT_EQ(at(speakers[0], "net_id"), i(3));
    EXPECT_EQ(at(speakers[0], "account"), s("00000000-0000-0000-0000-0000000000ab"));
    EXPECT_EQ(at(speakers[0], "name"), s("Ada"));
    EXPECT_EQ(at(speakers[1], "net_id"), i(9));
    EXPECT_EQ(at(speakers[1], "account"), s(""));
    EXPECT_EQ(fed.info_requests(), 1u) << "only the speaker without a description is asked about";
    // A listed speaker who is silent and an id that has not been heard at all give the same 0, so
    // the level alone cannot tell them apart.
    EXPECT_EQ(script.call("voice_level", {i(9)}), f(0.0));
    EXPECT_EQ(script.call("voice_level", {i(77)}), f(0.0));
  });
}

TEST(ExpeditionNode, EntitiesAreListedWithTheirKindNamesAndValuesInUnits) {
  in_own_process([] {
    Script script;
    Fed fed(script);
    fed.online();
    protocol::EntityState decoy;
    decoy.id = 4000000002u;
    decoy.kind = protocol::EntityKind(9);
    // Positions and values travel as hundredths: 150 becomes 1.5 m, -20 becomes -0.2 m, 6400
    // becomes 64 m, and a value of 250 reads as 2.5.
    decoy.x = 150;
    decoy.y = -20;
    decoy.z = 6400;
    decoy.state = 3;
    decoy.value = 250;
    // Two snapshots far enough apart that the render time falls between them.
    for (uint64_t tick : {480u, 520u}) {
      auto map = std::make_shared<protocol::EntityMap>();
      (*map)[decoy.id] = decoy;
      auto snap = std::make_unique<protocol::AppliedSnapshot>();
      snap->tick = tick;
      snap->entities = std::move(map);
      fed.events.send(Event{Event::Snapshot{std::move(snap)}});
    }
    script.call("poll");
    e::Array list = script.call("entities").as<e::Array>();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_THAT(keys(list[0]), ElementsAre("id", "kind", "pos", "yaw", "state", "value"));
    EXPECT_EQ(at(list[0], "id"), i(4000000002));
    EXPECT_EQ(at(list[0], "kind"), s("decoy"));
    EXPECT_EQ(at(list[0], "pos"), e::Variant(e::Vector3{1.5f, -0.2f, 64.0f}));
    EXPECT_EQ(at(list[0], "state"), i(3));
    EXPECT_EQ(at(list[0], "value"), f(2.5));
  });
}

}  // namespace
}  // namespace ves::testing
