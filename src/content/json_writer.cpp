/*
 * Appends values to a caller's string as JSON text. Floats go through write_float, which settles
 * non-finite values and zeros itself; for the rest, shortest_digits splits the magnitude into
 * significant digits and a decimal exponent, and lay_out turns those into plain or exponent
 * notation. The exponent limits passed in decide which notation is used.
 */
#include "content/json_writer.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace ves::content {

namespace {

// Decimal exponents written without an exponent, per width: the spelling the servers use.
constexpr int f32_plain_min = -6;
constexpr int f32_plain_max = 12;
constexpr int f64_plain_min = -5;
constexpr int f64_plain_max = 15;

constexpr char hex_digits[] = "0123456789abcdef";

// The shortest round-trip digits of a finite, non-zero |v| at its own width, without trailing
// zeros, and the decimal exponent of the first digit.
template <class F>
void shortest_digits(F v, std::string& digits, int& exponent) {
  char buf[64];
  // std::fabs keeps the type F, so a float gets its 32-bit digits. Scientific form has one digit
  // before the point: 1250 gives "1.25e+03", hence digits "125" and exponent 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const char* p = buf;
  digits.clear();
  while (p < res.ptr && *p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = 0;
  if (p < res.ptr) {
    ++p;  // 'e'
    const bool neg = *p == '-';
    // std::from_chars accepts no leading plus, so the sign is skipped here and applied afterwards.
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, res.ptr, e);
    if (neg) e = -e;
  }
  exponent = e;
}

// The value is d[0].d[1]d[2]... times ten to the power e, so d must hold at least one digit.
void lay_out(std::string& out, bool negative, const std::string& d, int e, int plain_min,
             int plain_max) {
  if (negative) out += '-';
  const int k = static_cast<int>(d.size());
  if (e >= plain_min && e <= plain_max) {
    if (e < 0) {
      out += "0.";
      // For d "125" and e -3 this adds two zeros after the point, giving 0.00125.
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += d;
    } else if (e <= k - 2) {
      // The point falls inside the digits: "125" with e 1 gives 12.5.
      out.append(d, 0, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(d, static_cast<std::size_t>(e + 1));
    } else {
      out += d;
      // The digits end at or before the units place, so zeros fill the gap: "125" with e 4 gets
      // two and becomes 12500.0.
      out.append(static_cast<std::size_t>(e - k + 1), '0');
      out += ".0";
    }
    return;
  }
  out += d[0];
  // A single digit takes no point, so a 32-bit 1e13 is written as 1e+13.
  if (k >= 2) {
    out += '.';
    out.append(d, 1);
  }
  out += 'e';
  out += e < 0 ? '-' : '+';
  out += std::to_string(std::abs(e));
}

template <class F>
void write_float(std::string& out, F v, int plain_min, int plain_max) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == F(0)) {
    // -0.0 compares equal to zero, so its sign has to come from signbit.
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  std::string digits;
  int e = 0;
  shortest_digits(v, digits, e);
  lay_out(out, std::signbit(v), digits, e, plain_min, plain_max);
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and be
    // escaped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex_digits[c >> 4];
          out += hex_digits[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_json_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void write_json_integer(std::string& out, std::int64_t v) {
  // The longest result, the lowest 64-bit integer with its sign, takes 20 characters, so the
  // conversion cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_json_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_json_f32(std::string& out, float v) { write_float(out, v, f32_plain_min, f32_plain_max); }

void write_json_f64(std::string& out, double v) { write_float(out, v, f64_plain_min, f64_plain_max); }

std::string float_message_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // These limits admit any exponent, so 1e20 is written out with all its zeros and not as 1e+20.
  write_float(out, v, INT_MIN, INT_MAX);
  return out;
}

}  // namespace ves::content
