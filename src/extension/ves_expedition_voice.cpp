// The voice methods: microphone audio in (stereo at the script's rate), each speaker's voice
// out (stereo at 48 kHz), the meters and the four settings. The settings live on the node so
// they exist before any client; a node without a client meters its microphone itself.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include "base/float_math.hpp"
#include "extension/ves_expedition.hpp"
#include "voice/level.hpp"

namespace ves::ext {

namespace {

// A null data pointer becomes an empty span, so callers can loop over the result without a check
// of their own.
std::span<const e::Vector2> frames_of(const e::PackedVector2Array& frames) {
  const e::Vector2* first = frames.data();
  return first == nullptr ? std::span<const e::Vector2>() : std::span(first, frames.size());
}

// Averages the two channels into out, whose old contents are dropped but whose storage is reused
// between pushes. Halving the sum keeps full scale in range: 1.0 and 1.0 give 1.0, not 2.0.
void mix_to_mono(const e::PackedVector2Array& frames, std::vector<float>& out) {
  const auto all = frames_of(frames);
  out.clear();
  out.reserve(all.size());
  for (const e::Vector2& f : all) out.push_back((f.x + f.y) * 0.5f);
}

// The gain rule shared by the setter and the static meter: not finite means unchanged input.
float sane_gain(float gain) {
  // This test comes before the clamp because std::clamp passes NaN through. Infinity also gives 1
  // here, not the maximum gain.
  if (!std::isfinite(gain)) return 1.0f;
  return std::clamp(gain, 0.0f, voice::kMaxMicGain);
}

// NaN gives 0, since converting it to an integer is undefined; other rates end up between the two
// limits.
uint32_t capture_rate(double mix_rate) {
  if (std::isnan(mix_rate)) return 0;
  return uint32_t(std::clamp(base::round_half_away(mix_rate), kMinCaptureRate, kMaxCaptureRate));
}

}  // namespace

void VesExpedition::voice_push_capture(const e::PackedVector2Array& frames, double mix_rate) {
  mix_to_mono(frames, capture_scratch);
  const uint32_t rate = capture_rate(mix_rate);
  // The client gets the mono samples as recorded. Gain and mode are applied below only when there
  // is no client.
  if (net_client) {
    net_client->push_voice_capture(capture_scratch, rate);
    return;
  }
  if (voice_mode == voice::kModeOff) return;
  for (float& s : capture_scratch) s = std::clamp(s * mic_gain, -1.0f, 1.0f);
  const uint32_t block = rate / kMeterBlocksPerSecond;
  // A rate of 0 gives a block of 0, and the loop below would then take nothing from rest and never
  // end.
  if (block == 0) return;
  std::span<const float> rest(capture_scratch);
  while (!rest.empty()) {
    // The last block may be shorter than the others: a push of two and a half blocks makes three
    // smoothing steps, and no remainder is carried into the next push.
    const size_t n = std::min<size_t>(block, rest.size());
    offline_mic_level = voice::smooth_level(offline_mic_level, voice::frame_level(rest.first(n)));
    rest = rest.subspan(n);
  }
}

void VesExpedition::voice_set_transmit(bool on) {
  voice_transmit = on;
  if (net_client) net_client->voice.transmit = on;
}

void VesExpedition::voice_set_mode(int64_t mode) {
  // Values other than 1 and 2, negative ones included, mean push to talk. The comparison uses all
  // 64 bits, so 257 is not mistaken for 1.
  const uint8_t m = mode == 1 ? voice::kModeVoiceActivity
                    : mode == 2 ? voice::kModeOff
                                : voice::kModePushToTalk;
  voice_mode = m;
  if (net_client) net_client->voice.set_mode(m);
}

void VesExpedition::voice_set_vad_threshold(float threshold) {
  // A value that is not a number is kept as given.
  const float t = std::isnan(threshold) ? threshold : std::clamp(threshold, 0.0f, 1.0f);
  vad_threshold = t;
  if (net_client) net_client->voice.set_vad_threshold(t);
}

void VesExpedition::voice_set_mic_gain(float gain) {
  // The cleaned gain is stored and then passed on, so the offline meter and the client work with
  // the same value.
  mic_gain = sane_gain(gain);
  if (net_client) net_client->voice.set_mic_gain(mic_gain);
}

Float32 VesExpedition::voice_mic_level() const {
  return {net_client ? net_client->voice.mic_level() : offline_mic_level};
}

bool VesExpedition::voice_is_transmitting() const {
  return is_online() && net_client->voice.transmitting();
}

int64_t VesExpedition::voice_sample_rate() const { return kVoiceSampleRate; }

e::PackedVector2Array VesExpedition::voice_pull(int64_t net_id, int64_t frames) {
  // The count is clamped before the conversion to size_t: -5 gives an empty array, not a huge one.
  // A request above kMaxPullFrames returns fewer frames than asked for.
  const auto n = size_t(std::clamp<int64_t>(frames, 0, kMaxPullFrames));
  e::PackedVector2Array out;
  e::Vector2* first = out.resize(n);
  if (!net_client) {
    std::fill_n(first, n, e::Vector2{});
    return out;
  }
  // Zeroed first, so samples the client does not write play as silence.
  playback_scratch.assign(n, 0.0f);
  net_client->voice_pull(low_u32(net_id), playback_scratch);
  for (size_t i = 0; i < n; ++i) first[i] = {playback_scratch[i], playback_scratch[i]};
  return out;
}

bool VesExpedition::voice_is_speaking(int64_t net_id) const {
  return net_client &&
         net_client->voice.is_speaking(low_u32(net_id), std::chrono::steady_clock::now());
}

Float32 VesExpedition::voice_level(int64_t net_id) const {
  return {net_client ? net_client->voice.peer_level(low_u32(net_id)) : 0.0f};
}

e::Array VesExpedition::voice_speakers() const {
  e::Array out;
  if (!net_client) return out;
  // A miss queues a description request, which leaves everything the queries read as it was.
  auto& c = const_cast<client::SessionClient&>(*net_client);
  for (uint32_t id : c.voice.speakers()) {
    auto [account, name] = lookup_speaker_identity(c, id);
    e::Dictionary d;
    d.set("net_id", int64_t{id});
    d.set("account", e::String(account));
    d.set("name", e::String(name));
    d.set("speaking", c.voice.is_speaking(id, std::chrono::steady_clock::now()));
    d.set("level", double(c.voice.peer_level(id)));
    out.push_back(d);
  }
  return out;
}

// Applies gain and clipping as the offline meter does, but measures all the frames as one block,
// without smoothing.
Float32 VesExpedition::voice_frame_level(const e::PackedVector2Array& frames, float gain) {
  const float g = sane_gain(gain);
  const auto all = frames_of(frames);
  std::vector<float> samples;
  samples.reserve(all.size());
  for (const e::Vector2& f : all)
    samples.push_back(std::clamp((f.x + f.y) * 0.5f * g, -1.0f, 1.0f));
  return {voice::frame_level(samples)};
}

}  // namespace ves::ext
