#pragma once
// Certificate fingerprints ("pins"): the SHA-256 of the server's end-entity certificate.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ves::net {

using Pin = std::array<std::uint8_t, 32>;

// Reads 64 hexadecimal digits (either case) after trimming Unicode white space at both ends.
// Anything else, invalid UTF-8 included, gives none; it never faults.
std::optional<Pin> parse_pin(std::string_view text);

}  // namespace ves::net
