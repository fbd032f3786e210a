/*
 * Turns bytes into hexadecimal text and back: both encoders share one table lookup, and decoding
 * accepts a pair of digits only after hex_digit_value has judged each of them.
 */
#include "base/hex.hpp"

namespace ves::base {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string encode(const std::uint8_t* data, std::size_t len) {
  std::string out(len * 2, '\0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes.data(), bytes.size());
}

std::string hex_encode(std::span<const std::byte> bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::uint8_t> hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept {
  // The size test comes first because the loop indexes text by out.size() alone; empty text with
  // an empty out passes and returns true.
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto hi = hex_digit_value(text[2 * i]);
    const auto lo = hex_digit_value(text[2 * i + 1]);
    if (!hi || !lo) return false;
    // The digits '4' and 'f' give 4 << 4 | 15 = 79, computed as int before the cast back to a
    // byte.
    out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!hex_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace ves::base
