// Drives one voice engine with arbitrary received packets (any bytes, any sequence numbers, any
// speaker) interleaved with pulls, clock steps and microphone blocks of any samples and rate.
// Besides memory safety it checks the bounds the engine promises after every call.

#include "voice/voice_engine.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool empty() const { return n == 0; }
  std::uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::vector<std::uint8_t> bytes(std::size_t len) {
    len = len < n ? len : n;
    std::vector<std::uint8_t> out(p, p + len);
    p += len;
    n -= len;
    return out;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ves::voice;
  Reader in{data, size};
  auto engine = VoiceEngine::with_config(VoiceConfig{}, JitterConfig{in.u8() % 6u, in.u8() % 12u, in.u8() % 6u});
  Instant now{};
  std::uint32_t seq_base = in.u32();
  std::vector<float> out;
  while (!in.empty()) {
    switch (in.u8() % 6) {
      case 0: {  // a received packet, near the running sequence base or anywhere
        const std::uint32_t id = in.u8() % 4;
        const std::uint8_t how = in.u8();
        const std::uint32_t seq = (how & 1) ? in.u32() : seq_base + (how >> 1) - 64;
        auto bytes = in.bytes(in.u8());
        engine.receive_packet(id, seq, std::move(bytes), now);
        const VoicePeer* peer = engine.peer(id);
        check(peer != nullptr);
        check(peer->jitter.size() <= peer->jitter.max_depth());
        break;
      }
      case 1: {  // a pull of up to 100 ms
        const std::uint32_t id = in.u8() % 5;
        const std::size_t n = (static_cast<std::size_t>(in.u8()) << 4) % 4801;
        out.assign(n, 1234.0f);
        engine.pull(id, out, now);
        if (engine.peer(id) == nullptr) {
          for (float v : out) check(v == 0.0f);
        } else {
          for (float v : out) check(v != 1234.0f);
          check(engine.peer_level(id) >= 0.0f && engine.peer_level(id) <= 1.0f);
        }
        break;
      }
      case 2:
        now += std::chrono::milliseconds(in.u8());
        seq_base += in.u8() % 8;
        break;
      case 3: {  // a microphone block of raw float bits at any rate
        const std::uint32_t rate = in.u32() % 400000u;
        const auto raw = in.bytes(4u * in.u8());
        std::vector<float> samples(raw.size() / 4);
        if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 4);
        const auto packets = engine.push_capture(samples, rate);
        check(packets.size() <= 12);
        for (const auto& p : packets) check(p.bytes.size() >= kMinPacketBytes && p.bytes.size() <= kMaxPacketBytes);
        check(engine.buffered_samples() < kFrameSamples);
        check(engine.pre_roll_frames() <= kPreRollFrames);
        break;
      }
      case 4: {
        const std::uint8_t v = in.u8();
        engine.set_mode(v % 4);
        engine.transmit = (v & 0x10) != 0;
        float g;
        const std::uint32_t bits = in.u32();
        std::memcpy(&g, &bits, 4);
        engine.set_mic_gain(g);
        check(engine.mic_gain() >= 0.0f && engine.mic_gain() <= kMaxMicGain);
        engine.set_vad_threshold(static_cast<float>(in.u8()) / 255.0f);
        break;
      }
      default:
        (void)engine.is_speaking(in.u8() % 5, now);
        (void)engine.speakers();
        break;
    }
  }
  return 0;
}
