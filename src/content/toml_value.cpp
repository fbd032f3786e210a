/*
 * Turns TOML text into a sorted tree of values with byte spans, and words those values for
 * messages. When toml++ refuses an integer for its size, parse_toml reads the literal itself,
 * blanks it out in a copy and parses again, until a round succeeds or another error ends the loop.
 * convert then copies the toml++ tree, with Offsets mapping positions to bytes, and finish puts
 * the set-aside integers back by their start offset. That lookup works because patching keeps the
 * length of the text, so offsets found in the copy also hold in the original.
 */
#include "content/toml_value.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

#include "content/json_writer.hpp"
#include "content/toml_config.hpp"

namespace ves::content {

namespace detail {
namespace {
// Per thread, so a parse on one thread does not see the failed checks of another. parse_toml
// clears it before each parse and reads it right after.
thread_local unsigned failed_toml_checks = 0;
}  // namespace
void toml_check_failed() noexcept { ++failed_toml_checks; }
}  // namespace detail

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. Skipping them makes one step in Offsets::offset
// cover one whole character.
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
    // Guards the line - 1 below, which would wrap for 0. A line past the end is clamped to the
    // last one.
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
    // An end before the begin is raised to it, because users of the span subtract the two as
    // unsigned numbers.
    return Span{b, std::max(b, e)};
  }

 private:
  std::string_view doc_;
  std::vector<std::size_t> starts_;
};

// Recursively copies a toml++ node and its children. `doc` must be the original document, not the
// patched copy; a replaced integer arrives here as 0 and gets its real value in finish.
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
      // Cut from the source rather than formatted from the parsed value, so the spelling is kept.
      v.text = std::string(doc.substr(v.span.begin, v.span.end - v.span.begin));
      break;
    case toml::node_type::none: break;
  }
  return v;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a string shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// toml++ reports a float literal beyond the 64-bit range as an uninterpretable (or, on other
// standard libraries, unrepresentable) float; the syntax was checked before, so that is overflow.
bool is_float_overflow(std::string_view d) {
  // Depends on toml++'s exact wording. If that differs, parse_toml falls through to returning the
  // library's own message.
  return d.starts_with("Error while parsing floating-point") &&
         (ends_with(d, "could not be interpreted as a value") ||
          ends_with(d, "is not representable in 64 bits"));
}

// The literal quoted in such a message, to place the error on it rather than after it.
std::size_t quoted_literal_length(std::string_view d) {
  const auto first = d.find('\'');
  // Without a pair of quotes the length is 0, and the caller's span becomes empty at the reported
  // position. A quoted '1e999' gives 5.
  if (first == std::string_view::npos) return 0;
  const auto second = d.find('\'', first + 1);
  if (second == std::string_view::npos) return 0;
  return second - first - 1;
}

// toml++ stops at an integer literal beyond the signed 64-bit range ("... integer: '...' is not
// representable in 64 bits", placed just after the literal).
bool is_integer_range_error(std::string_view d) {
  return d.starts_with("Error while parsing ") && d.find(" integer: ") != std::string_view::npos &&
         ends_with(d, "is not representable in 64 bits");
}

// Wide enough for signs, underscores, base prefixes and hexadecimal digits. The backward walk in
// parse_toml may take in too much with it; read_wide_integer then rejects what is not an integer.
bool is_literal_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '+' || c == '-';
}

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ using u128 = unsigned __int128;

std::string decimal(u128 v) {
  std::string out;
  // Digits come out lowest first and are put in front: 305 grows as "5", "05", "305". The do-while
  // makes zero give "0" instead of an empty string.
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

// An integer literal that toml++ could not hand over, as the value it stands for.
struct WideInteger final {
  // Offset just past the literal in the document. parse_toml fills it in, since read_wide_integer
  // sees only the literal.
  std::size_t end{};
  bool overflow{};  // beyond both 128-bit ranges
  IntegerRange range{IntegerRange::I64};
  std::int64_t integer{};
  std::uint64_t wide{};
  std::string text{};
};

// Reads a literal toml++ has already checked for its digits and underscores; nullopt for
// anything else (then toml++'s own message stands).
std::optional<WideInteger> read_wide_integer(std::string_view lit) {
  std::size_t i = 0;
  const bool negative = !lit.empty() && lit[0] == '-';
  if (!lit.empty() && (lit[0] == '-' || lit[0] == '+')) ++i;
  unsigned base = 10;
  if (lit.size() - i >= 2 && lit[i] == '0' && (lit[i + 1] == 'x' || lit[i + 1] == 'o' || lit[i + 1] == 'b')) {
    if (i != 0) return std::nullopt;  // TOML gives these forms no sign
    base = lit[i + 1] == 'x' ? 16 : (lit[i + 1] == 'o' ? 8 : 2);
    i += 2;
  }
  constexpr u128 all = ~u128{0};
  u128 magnitude = 0;
  bool overflow = false;
  bool digits = false;
  for (; i < lit.size(); ++i) {
    const char c = lit[i];
    if (c == '_') continue;
    // Starts above every base, so a character that is no digit at all fails the same test as a
    // digit too large for the base.
    unsigned d = 99;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    if (d >= base) return std::nullopt;
    digits = true;
    // Tests before multiplying, because unsigned 128-bit arithmetic would wrap silently. Once set,
    // overflow stays set and magnitude no longer counts, but the loop goes on so that a bad
    // character still gives nullopt.
    if (magnitude > (all - d) / base) overflow = true;
    else magnitude = magnitude * base + d;
  }
  // Catches a bare sign or a bare prefix such as "0x".
  if (!digits) return std::nullopt;
  WideInteger w;
  constexpr u128 i64_limit = u128{1} << 63;
  constexpr u128 i128_limit = u128{1} << 127;
  if (overflow) {
    w.overflow = true;
  } else if (negative) {
    // The negative side reaches one further than the positive. Exactly 2^63 is the minimum itself,
    // and is set directly because its magnitude does not fit the signed type for negation.
    if (magnitude <= i64_limit) {
      w.integer = magnitude == i64_limit ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
    } else if (magnitude <= i128_limit) {
      w.range = IntegerRange::I128;
      w.text = "-" + decimal(magnitude);
    } else {
      w.overflow = true;
    }
  } else if (magnitude < i64_limit) {
    w.integer = static_cast<std::int64_t>(magnitude);
  } else if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
    w.range = IntegerRange::U64;
    w.wide = static_cast<std::uint64_t>(magnitude);
  } else {
    // The narrowest fitting range wins: 2^64 is I128, and 2^127, one past the signed maximum, is
    // U128.
    w.range = magnitude < i128_limit ? IntegerRange::I128 : IntegerRange::U128;
    w.text = decimal(magnitude);
  }
  return w;
}

// Looks at the source text because the parsed number no longer shows how it was written.
bool is_hex_float(std::string_view doc, const Value& v) {
  std::string_view t = doc.substr(v.span.begin, v.span.end - v.span.begin);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  return t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

// Puts the wide integers into their values and finds the first hexadecimal float, which the
// parser's TOML 1.1 setting lets through but TOML does not have.
void finish(Value& v, const std::map<std::size_t, WideInteger>& wide, std::string_view doc,
            std::optional<Span>& hex_float) {
  switch (v.kind) {
    case Kind::Integer:
      // The patched 0 stands at the literal's first byte, so the start offsets match. Its own span
      // covers just that 0: for `x = 18446744073709551615` it is 4 to 5, and the end is set back
      // to 24 here.
      if (const auto it = wide.find(v.span.begin); it != wide.end()) {
        v.span.end = it->second.end;
        v.range = it->second.range;
        v.integer = it->second.integer;
        v.wide = it->second.wide;
        v.text = it->second.text;
      }
      break;
    case Kind::Float:
      // Table entries are visited in key order, not document order, so the smallest start is kept
      // rather than the first one met.
      if (is_hex_float(doc, v) && (!hex_float || v.span.begin < hex_float->begin)) hex_float = v.span;
      break;
    case Kind::Array:
      for (Value& e : v.elements) finish(e, wide, doc, hex_float);
      break;
    case Kind::Table:
      for (Entry& e : v.entries) finish(e.value, wide, doc, hex_float);
      break;
    default: break;
  }
}

// The printable test of messages: the generated ranges of code points shown escaped.
struct CodeRange final {
  char32_t first;
  char32_t last;
};
// The binary search below needs these ranges ascending and without overlap; both ends are
// inclusive.
constexpr CodeRange kUnprintable[] = {
#include "content/unprintable.inc"
};

bool is_unprintable(char32_t cp) {
  // Finds the first range starting after cp, so only the one before it can contain cp. If there is
  // none before, cp lies below all ranges.
  const auto it = std::upper_bound(std::begin(kUnprintable), std::end(kUnprintable), cp,
                                   [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kUnprintable) && cp <= std::prev(it)->last;
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  // Relies on entries being sorted by key. For a value that is not a table, entries is empty and
  // the result is nullptr. The pointer leads into this value's entries and lasts only as long as
  // they stay unchanged.
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &it->value;
}

ReadResult<Value> parse_toml(std::string_view document) {
  const Offsets offsets(document);
  // Integer literals toml++ cannot hold are read here and replaced, in a copy of the document,
  // by a 0 padded with blanks to the same length, so every later position stays where it was;
  // then the document is parsed again. Each round replaces one literal.
  std::string patched;
  std::string_view text = document;
  std::map<std::size_t, WideInteger> wide;
  // Ends because a round continues only after adding a new start offset to `wide`, and a document
  // has finitely many literals.
  for (;;) {
    detail::failed_toml_checks = 0;
    toml::parse_result result = toml::parse(text);
    const bool breached = detail::failed_toml_checks != 0;
    if (result) {
      // A failed check makes even a successful parse unusable, so its tree is dropped.
      if (breached) return fail("the TOML reader lost its place in this text", Span{0, 0});
      Value root = convert(result.table(), offsets, document);
      root.span = Span{0, document.size()};
      std::optional<Span> hex_float;
      finish(root, wide, document, hex_float);
      if (hex_float) {
        return fail("hexadecimal floating-point values are not supported", *hex_float);
      }
      return root;
    }
    const toml::parse_error& err = result.error();
    const std::string_view d = err.description();
    const std::size_t at = std::min(offsets.offset(err.source().begin), document.size());
    if (is_float_overflow(d)) {
      // Capped at `at` so the subtraction cannot wrap. In `x = 1e999` the position is 9 and the
      // length 5, which gives the span 4 to 9.
      const std::size_t len = std::min(at, quoted_literal_length(d));
      return fail(std::string(float_overflow_message), Span{at - len, at});
    }
    if (is_integer_range_error(d)) {
      std::size_t begin = at;
      while (begin > 0 && is_literal_char(text[begin - 1])) --begin;
      std::optional<WideInteger> w;
      // A start already in `wide` is not replaced again; that would repeat the same round forever.
      if (begin < at && !wide.contains(begin)) w = read_wide_integer(text.substr(begin, at - begin));
      if (w && w->overflow) return fail(std::string(integer_overflow_message), Span{begin, at});
      if (w) {
        // Copied once, on the first wide literal. Later rounds patch the same copy, so earlier
        // replacements stay in place.
        if (patched.empty()) patched = std::string(document);
        patched[begin] = '0';
        std::fill(patched.begin() + static_cast<std::ptrdiff_t>(begin) + 1,
                  patched.begin() + static_cast<std::ptrdiff_t>(at), ' ');
        text = patched;
        w->end = at;
        wide.emplace(begin, std::move(*w));
        continue;
      }
    }
    // The message is copied because `d` views text owned by `result`, which ends with this round.
    return fail(std::string(d), Span{at, at});
  }
}

std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t cp = c;
    // The length tests keep the reads inside the string. A lead byte with too little after it for
    // any of these forms counts as a single byte. For C3 A9 the bits combine to U+00E9.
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
        if (is_unprintable(cp)) {
          // Large enough: the escape takes at most six hexadecimal digits, so ten characters and
          // the terminator.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          // Copies the whole sequence, so a printable multi-byte character stays unchanged.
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
    case Kind::Integer:
      switch (v.range) {
        case IntegerRange::I64: return "integer `" + std::to_string(v.integer) + "`";
        case IntegerRange::U64: return "integer `" + std::to_string(v.wide) + "`";
        // The 128-bit ranges keep their decimal text, as std::to_string has no overload for them.
        case IntegerRange::I128: return "integer `" + v.text + "` as i128";
        case IntegerRange::U128: return "integer `" + v.text + "` as u128";
      }
      break;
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
