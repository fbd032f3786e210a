#pragma once
// The local speaker's Opus encoder: 48 kHz mono, tuned for voice over a lossy link, one 20 ms
// frame in, at most one packet out.

#include "voice/voice_config.hpp"
#include "voice/voice_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct OpusEncoder;

namespace ves::voice {

// 20 ms at 48 kHz: the only frame length the engine encodes.
inline constexpr std::size_t kFrameSamples = 960;
// Far above what 24 kbit/s with FEC needs for 20 ms, and small enough for one datagram.
inline constexpr std::size_t kMaxPacketBytes = 512;
// Opus reports a frame that DTX leaves out as 1 or 2 bytes; such a frame is not sent.
inline constexpr std::size_t kMinPacketBytes = 3;
// Loss percentage the encoder plans its FEC redundancy for.
inline constexpr int kExpectedLossPercent = 10;

class VoiceEncoder final {
 public:
  // A configured encoder, or the first libopus failure as "opus: ...".
  static std::expected<VoiceEncoder, VoiceError> create(const VoiceConfig& config);

  // Back to the freshly configured state, so a new talk spurt does not inherit the last one's
  // prediction state.
  std::expected<void, VoiceError> reset();

  // Encodes exactly one frame; no packet when the encoder leaves the frame out (DTX).
  std::expected<std::optional<std::vector<std::uint8_t>>, VoiceError> encode_frame(
      std::span<const float> frame);

  std::uint8_t channels() const noexcept { return channels_; }

 private:
  struct Release {
    void operator()(OpusEncoder* e) const noexcept;
  };
  VoiceEncoder() = default;

  std::unique_ptr<OpusEncoder, Release> state_;
  std::uint8_t channels_ = 1;
  std::array<std::uint8_t, kMaxPacketBytes> output_{};
};

}  // namespace ves::voice
