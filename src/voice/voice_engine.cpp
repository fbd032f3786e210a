/*
 * Runs both directions of a voice session. Captured blocks are cleaned, resampled and scaled into
 * capture_buffer_, then cut into 20 ms frames; each frame moves the meter and passes the gate,
 * which drops it, holds it in the pre-roll ring or sends it through the encoder. Received packets
 * wait in their speaker's jitter buffer until a pull needs samples, and only then are they decoded
 * into that speaker's playout queue. Playback levels therefore advance with pulls, not with
 * arrivals, which is why the speaking test also looks at packet and pull times.
 */
#include "voice/voice_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ves::voice {

VoicePeer::VoicePeer(const JitterConfig& config, Instant now)
    : jitter(config), last_packet(now) {
  playout.reserve(kPlayoutReserve);
  decode_buffer.reserve(kMaxPacketSamples);
  // A failed open leaves the decoder empty; the speaker still exists and its jitter buffer still
  // drains, but decode_one yields silence.
  if (auto d = open_opus_decoder()) decoder.emplace(std::move(*d));
}

VoiceEngine::VoiceEngine() : VoiceEngine(VoiceConfig{}, JitterConfig{}) {}

// No encoder is opened here; start_transmission does that on the first send, so an engine that
// only listens never creates one.
VoiceEngine::VoiceEngine(const VoiceConfig& config, const JitterConfig& jitter)
    : config_(config), jitter_config_(jitter) {
  capture_buffer_.reserve(kCaptureReserve);
}

VoiceEngine VoiceEngine::with_config(const VoiceConfig& config, const JitterConfig& jitter) {
  return VoiceEngine(config, jitter);
}

// ---------------------------------------------------------------------------------------------
// Capture

void VoiceEngine::set_mic_gain(float gain) noexcept {
  if (!std::isfinite(gain)) {
    mic_gain_ = kDefaultMicGain;
    return;
  }
  mic_gain_ = std::clamp(gain, 0.0f, kMaxMicGain);
}

void VoiceEngine::set_vad_threshold(float threshold) noexcept {
  // NaN is kept as given: no level compares at or above it, so nothing counts as loud.
  if (threshold < 0.0f) threshold = 0.0f;
  if (threshold > 1.0f) threshold = 1.0f;
  vad_threshold_ = threshold;
}

void VoiceEngine::set_mode(std::uint8_t mode) noexcept {
  // Setting the current mode again must not cut a running transmission or throw away the pre-roll.
  if (mode == mode_) return;
  mode_ = mode;
  transmitting_ = false;
  clear_pre_roll();
  loud_frames_ = 0;
  hangover_ = 0;
}

void VoiceEngine::hold(std::span<const float> frame) noexcept {
  const std::size_t slots = pre_roll_.size();
  // The ring has four slots for three kept frames. With first 0 and count 3, the new frame lands
  // in slot 3, then first moves to 1 and the count returns to 3; the next frame reuses slot 0.
  const std::size_t slot = (pre_roll_first_ + pre_roll_count_) % slots;
  std::memcpy(pre_roll_[slot].data(), frame.data(), kFrameSamples * sizeof(float));
  ++pre_roll_count_;
  while (pre_roll_count_ > kPreRollFrames) {
    pre_roll_first_ = (pre_roll_first_ + 1) % slots;
    --pre_roll_count_;
  }
}

VoiceEngine::Gate VoiceEngine::gate(float level) noexcept {
  if (mode_ != kModeVoiceActivity) {
    // Push-to-talk; the owner maps every mode it does not know to push-to-talk as well.
    return transmit ? Gate::Send : Gate::Drop;
  }
  // One loud frame alone is held, so a click does not open the gate; the second in a row sends,
  // and the first follows from the pre-roll. While hangover_ is nonzero a single loud frame is
  // enough.
  if (level >= vad_threshold_) {
    ++loud_frames_;
    const bool in_hangover = hangover_ != 0;
    if (loud_frames_ >= 2 || in_hangover) {
      hangover_ = kHangoverFrames;
      return Gate::Send;
    }
    return Gate::Hold;
  }
  loud_frames_ = 0;
  // The decision uses the count before the decrement: 15 down to 2 sends, while 1 holds and leaves
  // 0.
  const std::uint32_t h = hangover_;
  hangover_ = h > 0 ? h - 1 : 0;
  return h >= 2 ? Gate::Send : Gate::Hold;
}

void VoiceEngine::encode_into(std::span<const float> frame, std::vector<EncodedPacket>& out) {
  // Numbers start at 1. A frame that DTX leaves out uses one too, though nothing is pushed for it.
  ++seq_;
  // A failed frame still uses its number, so the receiver sees a gap rather than a shift.
  auto packet = encoder_->encode_frame(frame);
  if (packet && *packet) out.push_back(EncodedPacket{std::move(**packet), seq_});
}

void VoiceEngine::start_transmission(std::vector<EncodedPacket>& out) {
  transmitting_ = true;
  if (!encoder_) {
    // Kept as a started transmission even without an encoder; the next start tries again.
    if (auto created = VoiceEncoder::create(config_)) encoder_.emplace(std::move(*created));
  }
  if (encoder_) (void)encoder_->reset();
  const std::size_t slots = pre_roll_.size();
  // Held frames go out oldest first and take their numbers before the frame that opened the gate,
  // keeping sequence order equal to time order.
  for (std::size_t i = 0; i < pre_roll_count_ && encoder_; ++i) {
    encode_into(pre_roll_[(pre_roll_first_ + i) % slots], out);
  }
  clear_pre_roll();
}

std::vector<EncodedPacket> VoiceEngine::push_capture(std::span<const float> samples,
                                                     std::uint32_t rate) {
  std::vector<EncodedPacket> out;
  if (mode_ == kModeOff) {
    capture_buffer_.clear();
    // With the microphone off no frames are metered, so the level falls by one step per call
    // instead.
    mic_level_ = mic_level_ > 0.0f ? kLevelDecay * mic_level_ : 0.0f;
    transmitting_ = false;
    return out;
  }

  // A NaN or infinite sample is silence: the resampler would spread it into its neighbours and
  // on into the meter and the encoder.
  std::vector<float> finite;
  // The copy is made only when a bad sample is present; finite is declared outside this block
  // because samples points into it afterwards.
  if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); })) {
    finite.assign(samples.begin(), samples.end());
    std::replace_if(finite.begin(), finite.end(), [](float s) { return !std::isfinite(s); }, 0.0f);
    samples = finite;
  }

  // Samples left over from the last call already had the gain applied, so only those appended from
  // here on are scaled.
  const std::size_t before = capture_buffer_.size();
  resampler_.resample(samples, rate, capture_buffer_);
  if (mic_gain_ != 1.0f) {
    for (auto it = capture_buffer_.begin() + static_cast<std::ptrdiff_t>(before);
         it != capture_buffer_.end(); ++it) {
      const float v = *it * mic_gain_;
      *it = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    }
  }

  std::size_t start = 0;
  if (capture_buffer_.size() > kMaxCaptureBacklog) {
    const std::size_t excess = capture_buffer_.size() - kMaxCaptureBacklog;
    // Rounds the excess up to whole frames. With 8000 samples waiting, 320 are too many, so 960
    // are skipped, seven frames are processed and 320 remain. Skipped frames reach neither meter
    // nor gate and use no sequence numbers.
    start = (excess + kFrameSamples - 1) / kFrameSamples * kFrameSamples;
  }

  for (; start + kFrameSamples <= capture_buffer_.size(); start += kFrameSamples) {
    const std::span<const float> frame(capture_buffer_.data() + start, kFrameSamples);
    const float level = frame_level(frame);
    mic_level_ = smooth_level(mic_level_, level);
    switch (gate(level)) {
      case Gate::Drop:
        transmitting_ = false;
        break;
      case Gate::Hold:
        transmitting_ = false;
        hold(frame);
        break;
      case Gate::Send:
        // Hold and Drop clear transmitting_, so the first Send after either restarts here, and the
        // pre-roll goes out before this frame.
        if (!transmitting_) start_transmission(out);
        if (encoder_) encode_into(frame, out);
        break;
    }
  }
  capture_buffer_.erase(capture_buffer_.begin(),
                        capture_buffer_.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Playback

bool VoiceEngine::receive_packet(std::uint32_t net_id, std::uint32_t seq,
                                 std::vector<std::uint8_t> bytes, Instant now) {
  auto [it, created] = peers_.try_emplace(net_id, jitter_config_, now);
  VoicePeer& peer = it->second;
  peer.jitter.push(seq, std::move(bytes));
  // Refreshed for every arrival, even one the jitter buffer drops as late.
  peer.last_packet = now;
  return created;
}

void VoiceEngine::decode_one(VoicePeer& peer) {
  peer.decode_buffer.clear();
  JitterOutcome outcome = peer.jitter.pop();
  const bool empty = outcome.kind == JitterOutcome::Kind::Empty;
  if (peer.decoder && !empty) {
    VoiceDecoder& dec = *peer.decoder;
    std::expected<std::size_t, VoiceError> result;
    switch (outcome.kind) {
      case JitterOutcome::Kind::Packet:
        result = dec.decode_packet(outcome.bytes, peer.decode_buffer);
        break;
      case JitterOutcome::Kind::Fec:
        result = dec.decode_fec(outcome.bytes, peer.decode_buffer);
        break;
      default:
        result = dec.conceal_loss(peer.decode_buffer);
        break;
    }
    // An undecodable packet is replaced by one concealed frame, so playback keeps its pace.
    if (!result) {
      peer.decode_buffer.clear();
      (void)dec.conceal_loss(peer.decode_buffer);
    }
  }
  // At least one frame is always appended, even without a decoder or when concealment fails; the
  // loop in pull relies on this to end.
  if (peer.decode_buffer.empty()) peer.decode_buffer.assign(kFrameSamples, 0.0f);
  peer.level = smooth_level(peer.level, empty ? 0.0f : frame_level(peer.decode_buffer));
  peer.playout.insert(peer.playout.end(), peer.decode_buffer.begin(), peer.decode_buffer.end());
}

void VoiceEngine::pull(std::uint32_t net_id, std::span<float> out, Instant now) {
  const auto it = peers_.find(net_id);
  if (it == peers_.end()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  VoicePeer& peer = it->second;
  peer.last_pull = now;
  while (peer.playout.size() < out.size()) decode_one(peer);
  // A pull of 1024 samples from an empty queue decodes two 20 ms frames, 1920 samples, and leaves
  // 896 for the next pull.
  std::copy_n(peer.playout.begin(), out.size(), out.begin());
  peer.playout.erase(peer.playout.begin(),
                     peer.playout.begin() + static_cast<std::ptrdiff_t>(out.size()));
}

bool VoiceEngine::is_speaking(std::uint32_t net_id, Instant now) const {
  const auto it = peers_.find(net_id);
  if (it == peers_.end()) return false;
  const VoicePeer& peer = it->second;
  if (now - peer.last_packet > kSpeakingPacketTimeout) return false;
  if (!peer.last_pull) return true;
  if (now - *peer.last_pull >= kSpeakingPullTimeout) return true;
  // The level falls gradually: after a full-scale frame, six silent ones leave about 0.26, still
  // speaking, and the seventh gives 0.21.
  return peer.level >= kSpeakingLevel;
}

float VoiceEngine::peer_level(std::uint32_t net_id) const {
  const auto it = peers_.find(net_id);
  return it == peers_.end() ? 0.0f : it->second.level;
}

std::vector<std::uint32_t> VoiceEngine::speakers() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(peers_.size());
  for (const auto& [id, peer] : peers_) ids.push_back(id);
  return ids;
}

// The pointer stays valid while other speakers are added, since std::map does not move its
// elements.
const VoicePeer* VoiceEngine::peer(std::uint32_t net_id) const {
  const auto it = peers_.find(net_id);
  return it == peers_.end() ? nullptr : &it->second;
}

}  // namespace ves::voice
