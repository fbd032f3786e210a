/*
 * Wraps a libopus encoder so that it can only be obtained fully configured, then turns fixed-size
 * frames into separately owned packets. Creation applies the settings one after another and gives
 * up at the first that fails. Encoding writes into one reusable buffer and copies the result out,
 * so a returned packet outlives the next call. Libopus failures come back as error values.
 */
#include "voice/voice_encoder.hpp"

#include "voice/resampler.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <limits>

namespace ves::voice {

void VoiceEncoder::Release::operator()(OpusEncoder* e) const noexcept { opus_encoder_destroy(e); }

std::expected<VoiceEncoder, VoiceError> VoiceEncoder::create(const VoiceConfig& config) {
  int error = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 1,
                                         OPUS_APPLICATION_VOIP, &error);
  if (raw == nullptr || error != OPUS_OK) {
    if (raw != nullptr) opus_encoder_destroy(raw);
    return std::unexpected(VoiceError::opus(error != OPUS_OK ? error : OPUS_ALLOC_FAIL));
  }
  VoiceEncoder enc;
  // Ownership passes to enc before any setting is applied, so the early return below also destroys
  // the encoder; raw stays usable meanwhile.
  enc.state_.reset(raw);
  // A bitrate beyond opus_int32 would wrap into Opus's special negative values (auto, max);
  // saturating keeps "very high" meaning very high.
  const auto bitrate = static_cast<opus_int32>(
      std::min<std::uint32_t>(config.bitrate, std::numeric_limits<opus_int32>::max()));
  const auto apply = [&](int result) { return result == OPUS_OK ? 0 : result; };
  // Holds the first failing Opus code; once it is nonzero the remaining calls are skipped, so a
  // later success cannot hide the error.
  int failed = 0;
  if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_BITRATE(bitrate)));
  if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_VBR(1)));
  if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_VBR_CONSTRAINT(0)));
  if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)));
  if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_COMPLEXITY(int{config.complexity})));
  if (config.fec) {
    if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_INBAND_FEC(1)));
    // Opus weighs its in-band FEC by the expected loss, so switching FEC on without this
    // percentage would add little or no redundancy.
    if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_PACKET_LOSS_PERC(kExpectedLossPercent)));
  }
  if (!failed) failed = apply(opus_encoder_ctl(raw, OPUS_SET_DTX(config.dtx ? 1 : 0)));
  if (failed) return std::unexpected(VoiceError::opus(failed));
  return enc;
}

std::expected<void, VoiceError> VoiceEncoder::reset() {
  const int result = opus_encoder_ctl(state_.get(), OPUS_RESET_STATE);
  if (result != OPUS_OK) return std::unexpected(VoiceError::opus(result));
  return {};
}

std::expected<std::optional<std::vector<std::uint8_t>>, VoiceError> VoiceEncoder::encode_frame(
    std::span<const float> frame) {
  // Opus is told to read a full frame whatever the span holds, so a shorter one must be turned
  // away first.
  if (frame.size() != kFrameSamples) {
    return std::unexpected(VoiceError::frame_size(kFrameSamples));
  }
  const opus_int32 n =
      opus_encode_float(state_.get(), frame.data(), static_cast<int>(kFrameSamples / channels_),
                        output_.data(), static_cast<opus_int32>(output_.size()));
  if (n < 0) return std::unexpected(VoiceError::opus(n));
  if (static_cast<std::size_t>(n) < kMinPacketBytes) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{
      std::in_place, output_.begin(), output_.begin() + n};
}

}  // namespace ves::voice
