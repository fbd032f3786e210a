#pragma once
// Hexadecimal text for byte strings: digests, fingerprints and keys travel and show as it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ves::base {

// Two lower-case digits per byte, high nibble first, bytes in order.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::span<const std::byte> bytes);

// The value of one hexadecimal digit (0-9, a-f, A-F), or none for any other character.
std::optional<std::uint8_t> hex_digit_value(char c) noexcept;

// Reads digits in either case, two per byte. An odd number of characters or any character that
// is not a hexadecimal digit (sign, space, non-ASCII byte) gives none.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Decodes exactly out.size() bytes: true only if `text` holds exactly 2 * out.size() digits.
// On false, `out` holds unspecified bytes.
bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept;

// Fixed-size form, e.g. 64 digits into a 32-byte digest or key.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_decode_array(std::string_view text) noexcept {
  std::array<std::uint8_t, N> out{};
  if (!hex_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace ves::base
