#pragma once
// The level meter shared by capture and playback: a block's loudness on a 0..1 scale spanning
// -60 dBFS to full scale, and the smoothing that makes a meter rise at once and fall slowly.

#include <span>

namespace ves::voice {

// RMS at or below this counts as digital silence (well under -60 dBFS, so it reads 0 anyway,
// and log10 of it is never taken).
inline constexpr float kRmsFloor = 0.000001f;
// Weight of the previous value while a meter falls; the new value gets 1 - this.
inline constexpr float kLevelDecay = 0.8f;

// Level of a block in 0..1: (20·log10(rms) + 60) / 60, clamped; 0 for an empty or silent block.
// Summed in single precision and in sample order, so every build gives the same bits.
float frame_level(std::span<const float> samples) noexcept;

// Next meter value: the new level if it is at least the old one, else a slow fall towards it.
float smooth_level(float old_level, float new_level) noexcept;

}  // namespace ves::voice
