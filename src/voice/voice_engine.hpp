#pragma once
// One expedition client's voice: the capture half (resample, meter, gate, encode) and the
// playback half (per-speaker jitter buffer, decode, level, speaking flag). Everything runs on the
// caller's thread; time is handed in by the caller so the engine never reads a clock.

#include "voice/jitter_buffer.hpp"
#include "voice/level.hpp"
#include "voice/resampler.hpp"
#include "voice/voice_config.hpp"
#include "voice/voice_decoder.hpp"
#include "voice/voice_encoder.hpp"

#include <chrono>
#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ves::voice {

using Instant = std::chrono::steady_clock::time_point;

// Capture modes as the owner hands them over.
inline constexpr std::uint8_t kModePushToTalk = 0;
inline constexpr std::uint8_t kModeVoiceActivity = 1;
inline constexpr std::uint8_t kModeOff = 2;

inline constexpr float kDefaultMicGain = 1.0f;
// Loudest gain a script may ask for: +18 dB lifts a quiet headset without turning noise into a roar.
inline constexpr float kMaxMicGain = 8.0f;
// -39 dBFS on the meter's scale: speech into a headset passes, a quiet room does not.
inline constexpr float kDefaultVadThreshold = 0.35f;
// Frames kept while the gate is closed, sent ahead of the frame that opens it (60 ms), so the
// start of the first word is not clipped.
inline constexpr std::size_t kPreRollFrames = 3;
// Frames sent after the voice turns quiet (from this count down to 2: 14 frames, 280 ms), so
// short pauses inside a sentence do not chop it.
inline constexpr std::uint32_t kHangoverFrames = 15;
// Capture backlog limit: 160 ms. A stalled caller then encodes at most eight frames in one go,
// and the oldest audio is the one given up.
inline constexpr std::size_t kMaxCaptureBacklog = 7680;
// Room reserved once: the backlog limit plus one frame of slack.
inline constexpr std::size_t kCaptureReserve = 8640;
// A speaker counts as silent once this long passes without a packet.
inline constexpr auto kSpeakingPacketTimeout = std::chrono::milliseconds(300);
// Without pulls for this long the playback level is stale, so arriving packets decide instead.
inline constexpr auto kSpeakingPullTimeout = std::chrono::milliseconds(500);
// Playback level from which a pulled speaker counts as speaking.
inline constexpr float kSpeakingLevel = 0.25f;
// 80 ms of decoded audio waiting: enough for a pull size that does not divide 20 ms.
inline constexpr std::size_t kPlayoutReserve = 3840;

// One encoded frame, ready to go out as one voice datagram.
struct EncodedPacket final {
  std::vector<std::uint8_t> bytes;
  std::uint32_t seq = 0;
  bool operator==(const EncodedPacket&) const = default;
};

// One remote speaker. Created by its first packet and kept for the engine's life.
struct VoicePeer final {
  explicit VoicePeer(const JitterConfig& config, Instant now);

  std::vector<float> playout;  // decoded, not yet pulled, oldest first
  std::vector<float> decode_buffer;
  JitterBuffer jitter;
  Instant last_packet;
  std::optional<Instant> last_pull;
  std::optional<VoiceDecoder> decoder;
  float level = 0.0f;
};

class VoiceEngine final {
 public:
  // The built-in settings.
  VoiceEngine();
  static VoiceEngine with_config(const VoiceConfig& config, const JitterConfig& jitter);

  // ---- capture ----

  // Takes one block of mono microphone samples at `rate` Hz; returns the packets made from it.
  std::vector<EncodedPacket> push_capture(std::span<const float> samples, std::uint32_t rate);

  void set_mic_gain(float gain) noexcept;
  void set_vad_threshold(float threshold) noexcept;
  void set_mode(std::uint8_t mode) noexcept;

  // The push-to-talk switch; its owner writes it directly.
  bool transmit = false;

  float mic_level() const noexcept { return mic_level_; }
  bool transmitting() const noexcept { return transmitting_; }
  std::uint8_t mode() const noexcept { return mode_; }
  float mic_gain() const noexcept { return mic_gain_; }
  float vad_threshold() const noexcept { return vad_threshold_; }
  std::uint32_t seq() const noexcept { return seq_; }
  std::uint32_t loud_frames() const noexcept { return loud_frames_; }
  std::uint32_t hangover() const noexcept { return hangover_; }
  std::size_t pre_roll_frames() const noexcept { return pre_roll_count_; }
  std::size_t buffered_samples() const noexcept { return capture_buffer_.size(); }
  bool has_encoder() const noexcept { return encoder_.has_value(); }
  const VoiceConfig& config() const noexcept { return config_; }
  const JitterConfig& jitter_config() const noexcept { return jitter_config_; }

  // ---- playback ----

  // Hands a received packet to its speaker's jitter buffer; true when this packet created the
  // speaker.
  bool receive_packet(std::uint32_t net_id, std::uint32_t seq, std::vector<std::uint8_t> bytes,
                      Instant now);
  // Fills `out` with the speaker's next samples at 48 kHz (silence for an unknown speaker).
  void pull(std::uint32_t net_id, std::span<float> out, Instant now);
  bool is_speaking(std::uint32_t net_id, Instant now) const;
  float peer_level(std::uint32_t net_id) const;
  // Every speaker ever heard, ascending by net id.
  std::vector<std::uint32_t> speakers() const;
  const VoicePeer* peer(std::uint32_t net_id) const;

 private:
  VoiceEngine(const VoiceConfig& config, const JitterConfig& jitter);

  enum class Gate { Drop, Hold, Send };
  Gate gate(float level) noexcept;
  void start_transmission(std::vector<EncodedPacket>& out);
  void encode_into(std::span<const float> frame, std::vector<EncodedPacket>& out);
  void decode_one(VoicePeer& peer);
  void hold(std::span<const float> frame) noexcept;
  void clear_pre_roll() noexcept { pre_roll_first_ = pre_roll_count_ = 0; }

  std::vector<float> capture_buffer_;
  // Held frames as a ring: one slot more than are kept between calls, filled in place so a
  // closed gate costs no allocation.
  std::array<std::array<float, kFrameSamples>, kPreRollFrames + 1> pre_roll_{};
  std::size_t pre_roll_first_ = 0;
  std::size_t pre_roll_count_ = 0;
  std::optional<VoiceEncoder> encoder_;
  VoiceConfig config_;
  Resampler resampler_;
  std::map<std::uint32_t, VoicePeer> peers_;
  float mic_gain_ = kDefaultMicGain;
  float vad_threshold_ = kDefaultVadThreshold;
  std::uint32_t loud_frames_ = 0;
  std::uint32_t hangover_ = 0;
  float mic_level_ = 0.0f;
  std::uint32_t seq_ = 0;
  JitterConfig jitter_config_;
  bool transmitting_ = false;
  std::uint8_t mode_ = kModePushToTalk;
};

}  // namespace ves::voice
