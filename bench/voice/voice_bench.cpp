// The engine's capture and playback beside bare libopus doing the same encodes and decodes in
// the same run. What the engine adds (resampling, gating, buffering, levels) should stay within
// a tenth of libopus's own time.

#include "voice/voice_encoder.hpp"
#include "voice/voice_engine.hpp"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {
using namespace ves::voice;

constexpr std::size_t kSignalFrames = 250;  // 5 s of signal, cycled
constexpr std::uint32_t kSpeakers = 3;

// Speech-like test signal: a gliding two-partial tone with a slow envelope, loud enough to keep
// the voice-activity gate open and DTX from leaving frames out.
std::vector<float> signal_at(double rate, std::size_t samples) {
  std::vector<float> s(samples);
  double phase = 0.0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 160.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * f0 / rate;
    const double env = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3.0 * t);
    s[i] = static_cast<float>(0.35 * env * (0.7 * std::sin(phase) + 0.3 * std::sin(3 * phase)));
  }
  return s;
}

const std::vector<float>& signal48() {
  static const auto s = signal_at(48000, kSignalFrames * kFrameSamples);
  return s;
}
const std::vector<float>& signal44() {
  static const auto s = signal_at(44100, kSignalFrames * 882);
  return s;
}

struct EncoderFree {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderFree {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// A bare encoder with the controls the engine applies.
std::unique_ptr<OpusEncoder, EncoderFree> bare_encoder(const VoiceConfig& c) {
  int err = 0;
  std::unique_ptr<OpusEncoder, EncoderFree> e(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err));
  opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(c.bitrate)));
  opus_encoder_ctl(e.get(), OPUS_SET_VBR(1));
  opus_encoder_ctl(e.get(), OPUS_SET_VBR_CONSTRAINT(0));
  opus_encoder_ctl(e.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(e.get(), OPUS_SET_COMPLEXITY(int{c.complexity}));
  opus_encoder_ctl(e.get(), OPUS_SET_INBAND_FEC(c.fec ? 1 : 0));
  if (c.fec) opus_encoder_ctl(e.get(), OPUS_SET_PACKET_LOSS_PERC(kExpectedLossPercent));
  opus_encoder_ctl(e.get(), OPUS_SET_DTX(c.dtx ? 1 : 0));
  return e;
}

// The signal as the engine's sender would put it on the wire.
const std::vector<std::vector<std::uint8_t>>& packets() {
  static const auto p = [] {
    std::vector<std::vector<std::uint8_t>> out;
    auto enc = bare_encoder(VoiceConfig{});
    std::vector<std::uint8_t> buf(kMaxPacketBytes);
    for (std::size_t f = 0; f < kSignalFrames; ++f) {
      const int n = opus_encode_float(enc.get(), signal48().data() + f * kFrameSamples, kFrameSamples,
                                      buf.data(), static_cast<opus_int32>(buf.size()));
      out.emplace_back(buf.begin(), buf.begin() + std::max(n, 0));
    }
    return out;
  }();
  return p;
}

// Each benchmark times the engine and bare libopus in alternation, one 20 ms step each, so both
// see the same machine load; the reported time is the engine's, with libopus's time and the
// ratio beside it as counters.
template <class Engine, class Bare>
void paired(benchmark::State& state, Engine&& engine_step, Bare&& bare_step) {
  using clock = std::chrono::steady_clock;
  double engine_s = 0.0, bare_s = 0.0;
  // Whichever runs first in a pair measured a few percent slower on this machine whatever it
  // was, so the two take turns going first.
  bool engine_first = true;
  for (auto _ : state) {
    double e = 0.0;
    if (engine_first) {
      const auto a = clock::now();
      engine_step();
      const auto b = clock::now();
      bare_step();
      const auto c = clock::now();
      e = std::chrono::duration<double>(b - a).count();
      bare_s += std::chrono::duration<double>(c - b).count();
    } else {
      const auto a = clock::now();
      bare_step();
      const auto b = clock::now();
      engine_step();
      const auto c = clock::now();
      bare_s += std::chrono::duration<double>(b - a).count();
      e = std::chrono::duration<double>(c - b).count();
    }
    engine_first = !engine_first;
    engine_s += e;
    state.SetIterationTime(e);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["libopus_ns"] = bare_s / n * 1e9;
  state.counters["ratio"] = bare_s > 0 ? engine_s / bare_s : 0.0;
}

// ---- capture ----

// The 48 kHz frames the engine's resampler makes of the 44.1 kHz signal, for the bare encoder.
const std::vector<float>& signal44_resampled() {
  static const auto s = [] {
    Resampler r;
    std::vector<float> out;
    for (std::size_t f = 0; f < kSignalFrames; ++f) r.resample(std::span(signal44()).subspan(f * 882, 882), 44100, out);
    out.resize(out.size() / kFrameSamples * kFrameSamples);
    return out;
  }();
  return s;
}

void capture(benchmark::State& state, std::uint32_t rate) {
  const auto& sig = rate == 48000 ? signal48() : signal44();
  const auto& frames = rate == 48000 ? signal48() : signal44_resampled();
  const std::size_t frame_count = frames.size() / kFrameSamples;
  const std::size_t block = rate / 50;
  VoiceEngine engine;
  engine.set_mode(kModeVoiceActivity);
  auto bare = bare_encoder(VoiceConfig{});
  std::vector<std::uint8_t> buf(kMaxPacketBytes);
  std::size_t f = 0, g = 0, packets_made = 0, frames_encoded = 0;
  // The engine's resampler leaves a push without a frame now and then and another with two;
  // the bare encoder keeps pace with the frames the engine actually made.
  std::size_t owed = 0;
  paired(
      state,
      [&] {
        const std::size_t before = engine.seq();
        auto out = engine.push_capture(std::span(sig).subspan(f * block, block), rate);
        owed += engine.seq() - before;
        packets_made += out.size();
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kSignalFrames;
      },
      [&] {
        for (; owed > 0; --owed, ++frames_encoded) {
          const int n = opus_encode_float(bare.get(), frames.data() + g * kFrameSamples, kFrameSamples,
                                          buf.data(), static_cast<opus_int32>(buf.size()));
          benchmark::DoNotOptimize(n);
          benchmark::DoNotOptimize(buf.data());
          g = (g + 1) % frame_count;
        }
      });
  state.counters["packets_per_push"] =
      static_cast<double>(packets_made) / static_cast<double>(state.iterations());
}
void BM_push_capture_48k(benchmark::State& s) { capture(s, 48000); }
void BM_push_capture_44k1(benchmark::State& s) { capture(s, 44100); }

// ---- playback ----
// Each speaker's network drops packets by a fixed pattern. Every tick delivers that tick's
// packet (unless dropped) and pulls 20 ms for each of the three speakers. In steady state the
// jitter buffer answers:
//   every packet kept      Packet                      (plain)
//   one in two dropped     Fec, Packet                 (forward error correction)
//   one in four kept       Packet, Lost, Lost, Fec     (concealment)
enum class Path { Plain, Fec, Conceal };

bool delivered(Path path, std::uint64_t seq) {
  switch (path) {
    case Path::Plain: return true;
    case Path::Fec: return seq % 2 == 1;
    case Path::Conceal: return seq % 4 == 1;
  }
  return true;
}

void pull(benchmark::State& state, Path path) {
  VoiceEngine engine;
  std::vector<float> out(kFrameSamples);
  Instant now{};
  std::uint64_t seq = 0;
  const auto& p = packets();
  auto tick = [&] {
    ++seq;
    now += std::chrono::milliseconds(20);
    for (std::uint32_t id = 1; id <= kSpeakers; ++id) {
      if (delivered(path, seq)) engine.receive_packet(id, static_cast<std::uint32_t>(seq), p[seq % kSignalFrames], now);
      engine.pull(id, out, now);
      benchmark::DoNotOptimize(out.data());
    }
  };
  for (int warm = 0; warm < 16; ++warm) tick();  // past buffering, into the steady pattern

  // The same libopus calls in the same steady pattern, on bare decoders.
  std::vector<std::unique_ptr<OpusDecoder, DecoderFree>> decs;
  for (std::uint32_t i = 0; i < kSpeakers; ++i) {
    int err = 0;
    decs.emplace_back(opus_decoder_create(48000, 1, &err));
  }
  std::vector<float> pcm(kMaxPacketSamples);
  std::uint64_t bare_seq = 0;
  auto call = [&](OpusDecoder* d, const std::vector<std::uint8_t>* pkt, int max, int fec) {
    const int n = opus_decode_float(d, pkt ? pkt->data() : nullptr,
                                    pkt ? static_cast<opus_int32>(pkt->size()) : 0, pcm.data(), max, fec);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(pcm.data());
  };
  auto bare_tick = [&] {
    ++bare_seq;
    const auto& pkt = p[bare_seq % kSignalFrames];
    for (auto& d : decs) {
      switch (path) {
        case Path::Plain: call(d.get(), &pkt, kMaxPacketSamples, 0); break;
        case Path::Fec:
          if (bare_seq % 2 == 0) call(d.get(), &pkt, kFrameSamples, 1);
          else call(d.get(), &pkt, kMaxPacketSamples, 0);
          break;
        case Path::Conceal:
          if (bare_seq % 4 == 0) call(d.get(), &pkt, kMaxPacketSamples, 0);
          else if (bare_seq % 4 == 3) call(d.get(), &pkt, kFrameSamples, 1);
          else call(d.get(), nullptr, kFrameSamples, 0);
          break;
      }
    }
  };
  paired(state, tick, bare_tick);
}
void BM_pull_3_speakers_plain(benchmark::State& s) { pull(s, Path::Plain); }
void BM_pull_3_speakers_fec(benchmark::State& s) { pull(s, Path::Fec); }
void BM_pull_3_speakers_conceal(benchmark::State& s) { pull(s, Path::Conceal); }

BENCHMARK(BM_push_capture_48k)->UseManualTime();
BENCHMARK(BM_push_capture_44k1)->UseManualTime();
BENCHMARK(BM_pull_3_speakers_plain)->UseManualTime();
BENCHMARK(BM_pull_3_speakers_fec)->UseManualTime();
BENCHMARK(BM_pull_3_speakers_conceal)->UseManualTime();

// Collects every run's ratio so one summary can close the output.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const auto ratio = r.counters.find("ratio");
      const auto bare = r.counters.find("libopus_ns");
      if (ratio == r.counters.end() || bare == r.counters.end()) continue;
      rows.push_back({r.benchmark_name(), r.GetAdjustedRealTime(), bare->second.value, ratio->second.value});
    }
  }
  struct Row {
    std::string name;
    double engine_ns, bare_ns, ratio;
  };
  std::vector<Row> rows;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-40s %12s %12s %7s  (target: ratio <= 1.10)\n", "engine step vs bare libopus", "engine",
              "libopus", "ratio");
  for (const auto& r : reporter.rows) {
    std::printf("%-40s %10.0fns %10.0fns %7.3f\n", r.name.c_str(), r.engine_ns, r.bare_ns, r.ratio);
  }
  return 0;
}
