#include "voice/voice_decoder.hpp"

#include "voice/resampler.hpp"
#include "voice/voice_encoder.hpp"

#include <opus/opus.h>

namespace ves::voice {

void VoiceDecoder::Release::operator()(OpusDecoder* d) const noexcept { opus_decoder_destroy(d); }

std::expected<VoiceDecoder, VoiceError> VoiceDecoder::open() {
  int error = OPUS_OK;
  OpusDecoder* raw = opus_decoder_create(static_cast<opus_int32>(kSampleRate), 1, &error);
  if (raw == nullptr || error != OPUS_OK) {
    if (raw != nullptr) opus_decoder_destroy(raw);
    return std::unexpected(VoiceError::opus(error != OPUS_OK ? error : OPUS_ALLOC_FAIL));
  }
  VoiceDecoder dec;
  dec.state_.reset(raw);
  dec.scratch_ = std::make_unique<std::array<float, kMaxPacketSamples>>();
  return dec;
}

std::expected<std::size_t, VoiceError> VoiceDecoder::run(std::span<const std::uint8_t> packet,
                                                         std::size_t max_samples, bool fec,
                                                         std::vector<float>& out) {
  // An empty packet means "nothing arrived": libopus conceals when given no data, and would
  // conceal as much as it is offered, so concealment always asks for one frame.
  if (packet.empty()) max_samples = kFrameSamples;
  const unsigned char* data = packet.empty() ? nullptr : packet.data();
  // Decoding into the fixed scratch and appending what came out is cheaper than growing `out`
  // by 120 ms of zeros for every 20 ms packet.
  const int n = opus_decode_float(state_.get(), data, static_cast<opus_int32>(packet.size()),
                                  scratch_->data(), static_cast<int>(max_samples),
                                  packet.empty() ? 0 : (fec ? 1 : 0));
  if (n < 0) return std::unexpected(VoiceError::opus(n));
  const std::size_t produced = static_cast<std::size_t>(n) * channels_;
  out.insert(out.end(), scratch_->begin(), scratch_->begin() + static_cast<std::ptrdiff_t>(produced));
  return produced;
}

std::expected<std::size_t, VoiceError> VoiceDecoder::decode_packet(
    std::span<const std::uint8_t> packet, std::vector<float>& out) {
  return run(packet, kMaxPacketSamples, false, out);
}

std::expected<std::size_t, VoiceError> VoiceDecoder::decode_fec(
    std::span<const std::uint8_t> next_packet, std::vector<float>& out) {
  return run(next_packet, kFrameSamples, true, out);
}

std::expected<std::size_t, VoiceError> VoiceDecoder::conceal_loss(std::vector<float>& out) {
  return run({}, kFrameSamples, false, out);
}

}  // namespace ves::voice
