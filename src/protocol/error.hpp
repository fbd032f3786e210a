#pragma once
// The one error of the wire layer. Every failed decode is `Decode`, whatever went wrong inside,
// so a peer learns nothing from which check tripped and callers have one case to handle.

#include <cstdint>
#include <string>

namespace ves::protocol {

// Largest frame payload accepted in either direction; a payload of exactly this size is allowed.
inline constexpr std::uint64_t MAX_FRAME = 0x400000;

struct ProtocolError final {
  enum Kind : std::uint8_t { Decode, FrameTooLarge };

  Kind kind = Decode;
  // The refused byte count of a `FrameTooLarge`; 0 otherwise.
  std::uint64_t bytes = 0;

  static constexpr ProtocolError decode() noexcept { return {Decode, 0}; }
  static constexpr ProtocolError frame_too_large(std::uint64_t n) noexcept {
    return {FrameTooLarge, n};
  }
  friend constexpr bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

// "mesaj kod çözme hatası" or "çerçeve çok büyük: {} bayt".
std::string text(const ProtocolError& e);

}  // namespace ves::protocol
