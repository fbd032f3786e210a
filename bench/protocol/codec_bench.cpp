// Encode and decode speed of the wire codec on the payloads that dominate traffic, in MB/s of
// wire bytes, each beside memcpy of the same bytes measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "protocol/datagrams.hpp"
#include "protocol/messages.hpp"

namespace {

using namespace ves::protocol;

// The fixed seed and mt19937's standardised output make repeated calls build the same snapshot, so
// the encode and decode benchmarks work on equal payloads.
Snapshot full_snapshot() {
  std::mt19937 rng(42);
  Snapshot s;
  s.tick = 123456;
  s.me = PlayerState{};
  s.me->exposure = 0.25f;
  s.me->fuel = 73.5f;
  s.me->interact = Interact{17, InteractKind::Harvest, 0.4f};
  s.me->input_ack = 98765;
  std::uint32_t id = 1;
  for (int i = 0; i < 200; ++i) {
    // Steps of 1 to 3 keep ids strictly ascending and free of duplicates: the first lies in 2..4,
    // the last in 201..601.
    id += 1 + rng() % 3;
    EntityState e;
    e.id = id;
    e.kind = static_cast<EntityKind>(rng() % 12);
    // The modulo runs on the unsigned draw and the cast comes before the subtraction; subtracting
    // first would wrap for draws below 40000. The result spans -40000..39999.
    e.x = static_cast<std::int32_t>(rng() % 80000) - 40000;
    e.y = static_cast<std::int32_t>(rng() % 3000);
    e.z = static_cast<std::int32_t>(rng() % 80000) - 40000;
    e.yaw = static_cast<std::uint16_t>(rng());
    e.state = static_cast<std::uint8_t>(rng() % 8);
    e.value = static_cast<std::int32_t>(rng() % 10000);
    s.entities.push_back(e);
  }
  return s;
}

ClientDatagram four_inputs() {
  ClientDatagram::Inputs in{4000, {}};
  // Newest first: the frames carry 1000, 999, 998 and 997, and the loop stops before 996.
  for (std::uint32_t seq = 1000; seq > 996; --seq) {
    in.inputs.push_back(InputFrame{seq, -90, 127, 16384, BUTTON_SPRINT, 0, 1});
  }
  return {in};
}

SessionServerMsg welcome_625() {
  SessionWelcome w;
  w.crew_name = "Kuzey";
  w.net_id = 7;
  w.tick = 900000;
  w.tick_hz = 30;
  w.world.radius = 12;
  w.world.chunk_base = "https://chunks.example/exp/";
  std::mt19937 rng(7);
  // 25 rows of 25 give the 625 chunks, x varying fastest. World x runs 988..1012 and z runs
  // -2012..-1988.
  for (int z = -12; z <= 12; ++z) {
    for (int x = -12; x <= 12; ++x) {
      ChunkRef r;
      r.x = 1000 + x;
      r.z = -2000 + z;
      r.kind = static_cast<ChunkKind>(rng() % 6);
      r.id.resize(64);
      // The index stays in 0..15, so the literal's terminating zero is never picked and the id is
      // 64 lowercase hex digits.
      for (auto& c : r.id) c = "0123456789abcdef"[rng() % 16];
      Digest key;
      for (auto& b : key) b = static_cast<std::uint8_t>(rng());
      r.key = key;
      w.world.chunks.push_back(std::move(r));
    }
  }
  for (std::uint8_t i = 0; i < 4; ++i) w.crew.push_back(CrewMember{{}, "oyuncu", i});
  return {w};
}

// Nanoseconds per memcpy of n bytes, measured now.
double memcpy_ns(const Bytes& src) {
  Bytes dst(src.size());
  constexpr int kRounds = 20000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Exposing the pointer and clobbering memory forces each round's copy to happen; without them
    // the compiler could drop the repeated, unread writes.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
}

// Calls body once per iteration. The wire buffer is used only for its size and for the memcpy
// baseline, so encode benchmarks pass one encoded in advance.
template <class Body>
void run(benchmark::State& state, const Bytes& wire, Body body) {
  // Finishes before the state loop starts, so the baseline's 20000 copies stay out of the
  // library's own timing.
  const double copy_ns = memcpy_ns(wire);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const auto t1 = std::chrono::steady_clock::now();
  // The clock spans the whole loop, so this is a mean that includes loop overhead. The iteration
  // count is read after the loop, when it is final.
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
                    static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
  // Bytes per nanosecond times 1e3 is MB/s with MB as 10^6 bytes: 1000 bytes in 50 ns gives 20000.
  state.counters["memcpy_MB/s"] = static_cast<double>(wire.size()) * 1e3 / copy_ns;
  state.counters["codec_MB/s"] = static_cast<double>(wire.size()) * 1e3 / ns;
  // How many times slower than copying the same bytes.
  state.counters["x_memcpy"] = ns / copy_ns;
}

void BM_SnapshotEncode(benchmark::State& state) {
  const Snapshot s = full_snapshot();
  const Bytes wire = encode_snapshot(s);
  // The returned buffer is created and destroyed inside the body, so its allocation and release
  // count towards encode time.
  run(state, wire, [&] { benchmark::DoNotOptimize(encode_snapshot(s)); });
}
void BM_SnapshotDecode(benchmark::State& state) {
  const Bytes wire = encode_snapshot(full_snapshot());
  // The encoding was done during setup, so only the decode and the destruction of its result are
  // timed.
  run(state, wire, [&] { benchmark::DoNotOptimize(decode_snapshot(wire)); });
}
void BM_InputsEncode(benchmark::State& state) {
  const ClientDatagram d = four_inputs();
  const Bytes wire = encode_datagram(d);
  run(state, wire, [&] { benchmark::DoNotOptimize(encode_datagram(d)); });
}
void BM_InputsDecode(benchmark::State& state) {
  const Bytes wire = encode_datagram(four_inputs());
  run(state, wire, [&] { benchmark::DoNotOptimize(decode_client_datagram(wire)); });
}
void BM_WelcomeEncode(benchmark::State& state) {
  const SessionServerMsg m = welcome_625();
  const Bytes wire = encode_session_server_message(m);
  run(state, wire, [&] { benchmark::DoNotOptimize(encode_session_server_message(m)); });
}
void BM_WelcomeDecode(benchmark::State& state) {
  const Bytes wire = encode_session_server_message(welcome_625());
  run(state, wire, [&] { benchmark::DoNotOptimize(decode_session_message(wire)); });
}

// Registration happens during static initialisation, before main runs.
BENCHMARK(BM_SnapshotEncode);
BENCHMARK(BM_SnapshotDecode);
BENCHMARK(BM_InputsEncode);
BENCHMARK(BM_InputsDecode);
BENCHMARK(BM_WelcomeEncode);
BENCHMARK(BM_WelcomeDecode);

}  // namespace

BENCHMARK_MAIN();
