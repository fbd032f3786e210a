#pragma once
// The error value of record reading and the exact message texts it carries.
//
// A reader returns std::expected<T, ReadError>. Builders below produce every fixed text; a
// reader that refuses a value sets `span` to that value's byte range. Tables passing an error up
// put their key at the front of `key_path` (see `nest`). `document` is filled once, by the
// document reader, so the rendering can show line and column.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ves::content {

// A byte range [begin, end) in the document text.
struct Span final {
  std::size_t begin{};
  std::size_t end{};
  friend bool operator==(const Span&, const Span&) = default;
};

struct ReadError final {
  std::string message{};
  std::optional<Span> span{};
  std::vector<std::string> key_path{};  // outermost first; array positions never enter it
  std::string document{};
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Display text: "line L, column C: message (key a.b.c)". Line and column are 1-based and the
// column counts characters (Unicode scalar values); parts that are unknown are left out.
std::string text(const ReadError& e);

// 1-based line and column of a byte offset in `document` (column in characters).
struct LineColumn final {
  std::size_t line{1};
  std::size_t column{1};
};
LineColumn line_column(std::string_view document, std::size_t offset);

// An unexpected ReadError carrying `message` at `span`.
std::unexpected<ReadError> fail(std::string message, std::optional<Span> span = std::nullopt);

// Passes an error up through a table entry: keeps an existing position or takes `value_span`,
// and puts `key` at the front of the key path.
ReadError nest(ReadError e, std::string_view key, Span value_span);

// The fixed message texts.
inline constexpr std::string_view integer_overflow_message = "integer number overflowed";
inline constexpr std::string_view float_overflow_message = "floating-point number overflowed";
inline constexpr std::string_view datetime_private_key = "$__toml_private_datetime";

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_field(std::string_view key, std::string_view key_list);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string key_list_text(const std::vector<std::string_view>& keys);

}  // namespace ves::content
