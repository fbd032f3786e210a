#pragma once
// The compact JSON text the content hash is computed from: every byte is fixed, so these are
// the only functions that spell values. Each appends to `out`; none can fail.

#include <cstdint>
#include <string>
#include <string_view>

namespace ves::content {

// "\"" + bytes with \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case hex),
// everything else (0x7F, non-ASCII, '/') unchanged + "\"".
void write_json_string(std::string& out, std::string_view s);

void write_json_bool(std::string& out, bool v);
void write_json_integer(std::string& out, std::int64_t v);
void write_json_unsigned(std::string& out, std::uint64_t v);

// Shortest round-trip digits at the value's own width; plain layout for decimal exponents
// -6..12 (32-bit) and -5..15 (64-bit), otherwise d[.ddd]e+N / e-N; zero as "0.0" / "-0.0";
// non-finite as null.
void write_json_f32(std::string& out, float v);
void write_json_f64(std::string& out, double v);

// The float as reader messages show it: shortest 64-bit digits, always plain notation, ".0"
// added when there is no point; "inf", "-inf", "NaN".
std::string float_message_text(double v);

}  // namespace ves::content
