/*
 * Turns a VoiceError into display text, reading its value as a libopus code or a sample count
 * according to kind.
 */
#include "voice/voice_error.hpp"

#include <opus/opus.h>

namespace ves::voice {

std::string text(const VoiceError& e) {
  switch (e.kind) {
    case VoiceError::Kind::Opus:
      return std::string("opus: ") + opus_strerror(e.value);
    case VoiceError::Kind::FrameSize:
      return "çerçeve " + std::to_string(e.value) + " örnek olmalı";
  }
  return "opus: ?";
}

}  // namespace ves::voice
