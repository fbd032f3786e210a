#pragma once
// The check every decoder target runs: decoding arbitrary bytes never crashes or reads past the
// input, and whatever decodes re-encodes to bytes that decode to the same encoding again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/columns.hpp"

namespace ves::fuzzing {

template <class Decode, class Encode>
void check_decoder(const std::uint8_t* data, std::size_t size, Decode decode, Encode encode) {
  const auto value = decode(std::span<const std::uint8_t>(data, size));
  if (!value) return;
  const protocol::Bytes wire = encode(*value);
  const auto again = decode(std::span<const std::uint8_t>(wire));
  if (!again || encode(*again) != wire) std::abort();
}

}  // namespace ves::fuzzing
