#include "content/record.hpp"

#include <limits>

namespace ves::content::detail {

// An out-of-range double -> float conversion is only defined by IEEE 754 (it rounds to an
// infinity); the readers rely on that.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

std::unexpected<ReadError> wrong_kind(const Value& v, std::string_view expected) {
  return fail(invalid_type(describe(v), expected), v.span);
}

// An integer goes to the nearest float directly: through double it could round twice. One of
// only a 128-bit range is no number to a float reader.
ReadResult<float> read_f32(const Value& v) {
  if (v.kind == Kind::Integer && v.range == IntegerRange::I64) return static_cast<float>(v.integer);
  if (v.kind == Kind::Integer && v.range == IntegerRange::U64) return static_cast<float>(v.wide);
  if (v.kind == Kind::Float) return static_cast<float>(v.number);
  return wrong_kind(v, "f32");
}

ReadResult<double> read_f64(const Value& v) {
  if (v.kind == Kind::Integer && v.range == IntegerRange::I64) return static_cast<double>(v.integer);
  if (v.kind == Kind::Integer && v.range == IntegerRange::U64) return static_cast<double>(v.wide);
  if (v.kind == Kind::Float) return v.number;
  return wrong_kind(v, "f64");
}

// [lo, hi] lies within the signed 64-bit range: a U64 integer is out of range, a 128-bit one of
// the wrong kind.
ReadResult<std::int64_t> read_integer_in(const Value& v, std::int64_t lo, std::int64_t hi,
                                         std::string_view expected) {
  if (v.kind != Kind::Integer || v.range == IntegerRange::I128 || v.range == IntegerRange::U128) {
    return wrong_kind(v, expected);
  }
  if (v.range == IntegerRange::U64 || v.integer < lo || v.integer > hi) {
    return fail(invalid_value(describe(v), expected), v.span);
  }
  return v.integer;
}

ReadResult<std::string> read_text(const Value& v) {
  if (v.kind != Kind::String) return wrong_kind(v, "a string");
  return v.text;
}

ReadResult<bool> read_bool(const Value& v) {
  if (v.kind != Kind::Boolean) return wrong_kind(v, "a boolean");
  return v.boolean;
}

ReadResult<Character> read_character(const Value& v) {
  if (v.kind != Kind::String) return wrong_kind(v, "a character");
  std::size_t scalars = 0;
  for (const char c : v.text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
  if (scalars != 1) return fail(invalid_value(describe(v), "a character"), v.span);
  return Character{v.text};
}

Value datetime_as_text(const Value& v) {
  Value text;
  text.kind = Kind::String;
  text.span = v.span;
  text.text = v.text;
  Value table;
  table.kind = Kind::Table;
  table.span = v.span;
  table.entries.push_back(Entry{std::string(datetime_private_key), v.span, std::move(text)});
  return table;
}

}  // namespace ves::content::detail
