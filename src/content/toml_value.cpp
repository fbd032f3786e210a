#include "content/toml_value.hpp"

#include <algorithm>
#include <cstdio>

#include "content/json_writer.hpp"
#include "content/toml_config.hpp"

namespace ves::content {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Turns toml++'s 1-based line and column (columns count characters) into byte offsets.
class Offsets final {
 public:
  explicit Offsets(std::string_view doc) : doc_(doc) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < doc.size(); ++i)
      if (doc[i] == '\n') starts_.push_back(i + 1);
  }

  std::size_t offset(const toml::source_position& p) const {
    if (p.line == 0) return 0;
    const std::size_t line = std::min<std::size_t>(p.line, starts_.size());
    std::size_t i = starts_[line - 1];
    for (std::size_t col = 1; col < p.column && i < doc_.size(); ++col) {
      ++i;
      while (i < doc_.size() && is_continuation(static_cast<unsigned char>(doc_[i]))) ++i;
    }
    return i;
  }

  Span span(const toml::source_region& r) const {
    const std::size_t b = offset(r.begin);
    const std::size_t e = offset(r.end);
    return Span{b, std::max(b, e)};
  }

 private:
  std::string_view doc_;
  std::vector<std::size_t> starts_;
};

Value convert(const toml::node& n, const Offsets& offsets, std::string_view doc) {
  Value v;
  v.span = offsets.span(n.source());
  switch (n.type()) {
    case toml::node_type::table: {
      v.kind = Kind::Table;
      const auto& t = *n.as_table();
      v.entries.reserve(t.size());
      for (const auto& [key, child] : t) {
        Entry e;
        e.key = std::string(key.str());
        e.key_span = offsets.span(key.source());
        e.value = convert(child, offsets, doc);
        v.entries.push_back(std::move(e));
      }
      // toml++ keeps keys ordered already; the order is ours to guarantee, so sort anyway.
      std::sort(v.entries.begin(), v.entries.end(),
                [](const Entry& a, const Entry& b) { return a.key < b.key; });
      break;
    }
    case toml::node_type::array: {
      v.kind = Kind::Array;
      const auto& a = *n.as_array();
      v.elements.reserve(a.size());
      for (const auto& child : a) v.elements.push_back(convert(child, offsets, doc));
      break;
    }
    case toml::node_type::string:
      v.kind = Kind::String;
      v.text = n.as_string()->get();
      break;
    case toml::node_type::integer:
      v.kind = Kind::Integer;
      v.integer = n.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      v.kind = Kind::Float;
      v.number = n.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      v.kind = Kind::Boolean;
      v.boolean = n.as_boolean()->get();
      break;
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      v.kind = Kind::DateTime;
      v.text = std::string(doc.substr(v.span.begin, v.span.end - v.span.begin));
      break;
    case toml::node_type::none: break;
  }
  return v;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// toml++ reports a float literal beyond the 64-bit range as an uninterpretable (or, on other
// standard libraries, unrepresentable) float; the syntax was checked before, so that is overflow.
bool is_float_overflow(std::string_view d) {
  return d.starts_with("Error while parsing floating-point") &&
         (ends_with(d, "could not be interpreted as a value") ||
          ends_with(d, "is not representable in 64 bits"));
}

// The literal quoted in such a message, to place the error on it rather than after it.
std::size_t quoted_literal_length(std::string_view d) {
  const auto first = d.find('\'');
  if (first == std::string_view::npos) return 0;
  const auto second = d.find('\'', first + 1);
  if (second == std::string_view::npos) return 0;
  return second - first - 1;
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &it->value;
}

ReadResult<Value> parse_toml(std::string_view document) {
  const Offsets offsets(document);
  toml::parse_result result = toml::parse(document);
  if (!result) {
    const toml::parse_error& err = result.error();
    const std::string_view d = err.description();
    const std::size_t at = offsets.offset(err.source().begin);
    if (is_float_overflow(d)) {
      const std::size_t len = std::min(at, quoted_literal_length(d));
      return fail(std::string(float_overflow_message), Span{at - len, at});
    }
    return fail(std::string(d), Span{at, at});
  }
  Value root = convert(result.table(), offsets, document);
  root.span = Span{0, document.size()};
  return root;
}

std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t cp = c;
    if (c >= 0xF0 && i + 3 < s.size()) {
      len = 4;
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      len = 3;
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      len = 2;
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Integer: return "integer `" + std::to_string(v.integer) + "`";
    case Kind::Float: return "floating point `" + float_message_text(v.number) + "`";
    case Kind::Boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::String: return "string " + quoted_for_message(v.text);
    case Kind::Array: return "sequence";
    case Kind::Table:
    case Kind::DateTime: return "map";
  }
  return "map";
}

}  // namespace ves::content
