#pragma once
// One remote speaker's Opus decoder. Every operation appends its samples to a caller's buffer
// and says how many it appended.

#include "voice/voice_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

struct OpusDecoder;

namespace ves::voice {

// 120 ms, the longest duration one Opus packet can carry.
inline constexpr std::size_t kMaxPacketSamples = 5760;

class VoiceDecoder final {
 public:
  // A 48 kHz mono decoder, or "opus: ..." when libopus cannot make one.
  static std::expected<VoiceDecoder, VoiceError> open();

  // Plain decode of a whole packet (up to 120 ms).
  std::expected<std::size_t, VoiceError> decode_packet(std::span<const std::uint8_t> packet,
                                                       std::vector<float>& out);
  // Rebuilds the 20 ms before `next_packet` from the redundancy that packet carries.
  std::expected<std::size_t, VoiceError> decode_fec(std::span<const std::uint8_t> next_packet,
                                                    std::vector<float>& out);
  // Invents 20 ms continuing what was heard last.
  std::expected<std::size_t, VoiceError> conceal_loss(std::vector<float>& out);

  std::uint8_t channels() const noexcept { return channels_; }

 private:
  struct Release {
    void operator()(OpusDecoder* d) const noexcept;
  };
  VoiceDecoder() = default;
  std::expected<std::size_t, VoiceError> run(std::span<const std::uint8_t> packet,
                                             std::size_t max_samples, bool fec,
                                             std::vector<float>& out);

  std::unique_ptr<OpusDecoder, Release> state_;
  std::unique_ptr<std::array<float, kMaxPacketSamples>> scratch_;
  std::uint8_t channels_ = 1;
};

// The name callers of the playback side know the constructor by.
inline std::expected<VoiceDecoder, VoiceError> open_opus_decoder() { return VoiceDecoder::open(); }

}  // namespace ves::voice
