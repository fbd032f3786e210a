// Any text either gives none or 32 bytes whose lower-case hex form, trimmed, is the input's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/pin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pin = ves::net::parse_pin(text);
  if (!pin) return 0;
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[64];
  for (std::size_t i = 0; i < 32; ++i) {
    hex[2 * i] = kHex[(*pin)[i] >> 4];
    hex[2 * i + 1] = kHex[(*pin)[i] & 15];
  }
  // The parsed form must parse to itself.
  const auto again = ves::net::parse_pin(std::string_view(hex, 64));
  if (!again || *again != *pin) std::abort();
  return 0;
}
