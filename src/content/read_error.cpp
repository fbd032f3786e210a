/*
 * Builds read errors and renders them for display. fail starts an error with a message and perhaps
 * a span, nest adds a key for each enclosing table as the error travels outward, and text puts the
 * position, message and key path together. The other builders spell the fixed messages.
 */
#include "content/read_error.hpp"

namespace ves::content {

namespace {
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

LineColumn line_column(std::string_view document, std::size_t offset) {
  // An offset past the end reports the position just after the last byte.
  if (offset > document.size()) offset = document.size();
  LineColumn lc;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (document[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  // Continuation bytes are skipped, so a character of several bytes moves the column by one.
  for (std::size_t i = line_start; i < offset; ++i)
    if (!is_continuation(static_cast<unsigned char>(document[i]))) ++lc.column;
  return lc;
}

std::string text(const ReadError& e) {
  std::string out;
  // A span is only byte offsets, so without the document text no line or column can be worked out
  // and the prefix is dropped.
  if (e.span && !e.document.empty()) {
    const LineColumn lc = line_column(e.document, e.span->begin);
    out += "line " + std::to_string(lc.line) + ", column " + std::to_string(lc.column) + ": ";
  }
  out += e.message;
  if (!e.key_path.empty()) {
    out += " (key ";
    for (std::size_t i = 0; i < e.key_path.size(); ++i) {
      if (i) out += '.';
      out += e.key_path[i];
    }
    out += ')';
  }
  return out;
}

std::unexpected<ReadError> fail(std::string message, std::optional<Span> span) {
  ReadError e;
  e.message = std::move(message);
  e.span = span;
  return std::unexpected(std::move(e));
}

ReadError nest(ReadError e, std::string_view key, Span value_span) {
  // The position set deepest down wins; an outer table's wider span is used only while there is
  // none.
  if (!e.span) e.span = value_span;
  // Inner tables call this first, so inserting at the front puts outer keys first: "c", then "b",
  // then "a" gives a.b.c.
  e.key_path.insert(e.key_path.begin(), std::string(key));
  return e;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_field(std::string_view key, std::string_view key_list) {
  return "unknown field `" + std::string(key) + "`, expected " + std::string(key_list);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string key_list_text(const std::vector<std::string_view>& keys) {
  // Built by appending to one buffer: a literal prefixed to a temporary string here draws a false
  // -Wrestrict report from GCC 12 at -O3 (its inlined insert at the front of that temporary).
  std::string out;
  auto quoted = [&out](std::string_view k) {
    out += '`';
    out += k;
    out += '`';
  };
  if (keys.size() == 1) {
    quoted(keys[0]);
  } else if (keys.size() == 2) {
    quoted(keys[0]);
    out += " or ";
    quoted(keys[1]);
  } else {
    // Three or more keys land here, and so does an empty list, which gives "one of " with nothing
    // after it.
    out += "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) out += ", ";
      quoted(keys[i]);
    }
  }
  return out;
}

}  // namespace ves::content
