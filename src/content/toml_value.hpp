#pragma once
// The parsed TOML document as the readers see it: our own read-only tree, so no reader touches
// toml++. Every value and key carries its byte range in the document; a table's entries are in
// ascending byte order of their keys; a date, time or date-time is one kind and keeps its text
// exactly as the source writes it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/read_error.hpp"

namespace ves::content {

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };

// How far an integer reaches: the signed 64-bit range (`integer`), only the unsigned one
// (`wide`), or only the signed or unsigned 128-bit range (`text` holds it in decimal, as
// messages name it).
enum class IntegerRange : std::uint8_t { I64, U64, I128, U128 };

struct Entry;

struct Value final {
  Kind kind{Kind::Table};
  Span span{};
  std::string text{};            // String: the text; DateTime: the source text
  std::int64_t integer{};        // Integer of range I64
  IntegerRange range{IntegerRange::I64};
  std::uint64_t wide{};          // Integer of range U64
  double number{};               // Float
  bool boolean{};                // Boolean
  std::vector<Value> elements;   // Array, in document order
  std::vector<Entry> entries;    // Table, ascending byte order of keys

  // Out of line, where Entry is complete.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // The entry with exactly this key, or nullptr.
  const Value* find(std::string_view key) const;
};

struct Entry final {
  std::string key{};  // unquoted and unescaped
  Span key_span{};
  Value value{};
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Parses a whole document. The root is a Table whose span is the whole text. A syntax error
// (a key or table defined twice included) is returned with the TOML reader's own message at its
// position, except that a float literal beyond the 64-bit range reads
// "floating-point number overflowed" and an integer literal beyond both 128-bit ranges
// "integer number overflowed". Integers beyond the signed 64-bit range but within a 128-bit one
// are values (see IntegerRange); the readers name or refuse them.
ReadResult<Value> parse_toml(std::string_view document);

// How messages show a value: "integer `5`", "floating point `4.0`", "boolean `true`",
// "string \"x\"", "sequence", "map" (a table, and also a date-time).
std::string describe(const Value& v);

// The quoted string form used by `describe`: "\"...\"" with \" \\ \t \r \n \0 and \u{hex} for
// every other control or unprintable character (format characters such as U+200B, separators
// other than the space, private use, unassigned).
std::string quoted_for_message(std::string_view s);

}  // namespace ves::content
