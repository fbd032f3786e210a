#pragma once
// Failures of the Opus wrappers. No caller in the client shows them; they exist so a caller
// that wants the reason can have it.

#include <cstddef>
#include <string>

namespace ves::voice {

struct VoiceError final {
  enum class Kind { Opus, FrameSize };
  Kind kind = Kind::Opus;
  // The libopus error code (negative) for Kind::Opus; the required sample count for FrameSize.
  int value = 0;

  static VoiceError opus(int code) { return {Kind::Opus, code}; }
  static VoiceError frame_size(std::size_t expected) {
    return {Kind::FrameSize, static_cast<int>(expected)};
  }
  bool operator==(const VoiceError&) const = default;
};

std::string text(const VoiceError& e);

}  // namespace ves::voice
