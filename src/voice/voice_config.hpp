#pragma once
// The settings a voice engine is built with: one set for the local encoder, one shared by every
// remote speaker's jitter buffer.

#include <cstdint>

namespace ves::voice {

// 24 kbit/s keeps a mono voice clear with room for the in-band FEC copy inside one datagram.
inline constexpr std::uint32_t kDefaultBitrate = 24000;
// Near the top of Opus's 0..10 range: one mono 20 ms frame is cheap even at high effort.
inline constexpr std::uint8_t kDefaultComplexity = 9;
// Voice datagrams are unreliable; the redundant copy lets a receiver rebuild a single loss.
inline constexpr bool kDefaultFec = true;
// Silence between words then costs almost nothing on the wire.
inline constexpr bool kDefaultDtx = true;

// 60 ms of packets before playback starts: absorbs ordinary datagram jitter.
inline constexpr std::uint32_t kDefaultMinDepth = 3;
// 160 ms held at most; beyond that the buffer cuts itself back to the minimum.
inline constexpr std::uint32_t kDefaultMaxDepth = 8;
// Up to three missing frames are bridged; a longer hole is skipped rather than smeared.
inline constexpr std::uint32_t kDefaultMaxGap = 3;

struct VoiceConfig final {
  std::uint32_t bitrate = kDefaultBitrate;
  std::uint8_t complexity = kDefaultComplexity;
  bool fec = kDefaultFec;
  bool dtx = kDefaultDtx;
};

struct JitterConfig final {
  std::uint32_t min_depth = kDefaultMinDepth;
  std::uint32_t max_depth = kDefaultMaxDepth;
  std::uint32_t max_gap = kDefaultMaxGap;
};

}  // namespace ves::voice
