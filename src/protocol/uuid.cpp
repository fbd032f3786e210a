/*
 * Converts ids between sixteen bytes and hyphenated text, high digit first, with both directions
 * sharing one rule for hyphen positions.
 */
#include "protocol/uuid.hpp"

namespace ves::protocol {
namespace {

// Byte indices after which the text form carries a hyphen.
constexpr bool hyphen_after(std::size_t i) noexcept { return i == 3 || i == 5 || i == 7 || i == 9; }

// The -1 for a non-digit lets `parse` test both halves after reading them.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
    if (hyphen_after(i)) out.push_back('-');
  }
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // 32 digits plus 4 hyphens: with the length fixed here, the unchecked indexing below stays in
  // range.
  if (text.size() != 36) return std::nullopt;
  Uuid u;
  std::size_t at = 0;
  for (std::size_t i = 0; i < u.bytes.size(); ++i) {
    const int hi = hex_value(text[at]);
    const int lo = hex_value(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "7f" becomes 7 * 16 + 15 = 127.
    u.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    at += 2;
    if (hyphen_after(i)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
  }
  return u;
}

bool Uuid::is_nil() const noexcept {
  for (const auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace ves::protocol
