#pragma once
// Typed reading of TOML values into records, and their JSON form, driven by ONE descriptor per
// record so that its keys, its texts ("struct X", "struct X with N elements", the key list), its
// reading order and its JSON member order cannot drift apart.
//
// Describing a record:
//
//   struct CrewBalance final { std::uint8_t min_size{}; std::uint8_t max_size{}; float grace{}; };
//   template <> struct RecordInfo<CrewBalance> {
//     static constexpr std::string_view name = "CrewBalance";
//     static constexpr auto fields = std::tuple{
//         field("min_size", &CrewBalance::min_size),                // required
//         field("max_size", &CrewBalance::max_size, or_default(4)), // takes 4 when left out
//         field("disconnect_grace_s", &CrewBalance::grace, absent)};  // takes T{} when left out
//   };
//
// The specialisation must be in namespace ves::content. A field's member type picks its codec:
// float (f32), double (f64), std::uint8_t (u8), std::uint32_t (u32), std::int32_t (i32),
// std::string (text), bool, Character (single character), std::pair<U, U> of u32 or i32 (pair),
// std::vector<T> (list), std::map<std::string, T> (map, byte order), std::optional<T>, and any
// described record (nested). Other types (enumerations) get their own `Codec<T>` specialisation
// with `expected()`, `read(const Value&)` and `write(std::string&, const T&)`; a refusal there is
// built with `fail(message, value.span)`, `detail::wrong_kind(value, expected)`, `describe` and
// `key_list_text`, and the writer spells text with `write_json_string`.
//
// Reading:  read_document<Balance>(text)  or  read_value<ItemDef>(value).
// Writing:  write_json(out, record)  or  to_json(record).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "content/json_writer.hpp"
#include "content/read_error.hpp"
#include "content/toml_value.hpp"

namespace ves::content {

// ---- descriptors -----------------------------------------------------------------------------

template <class R>
struct RecordInfo;  // specialised per record: `name` and `fields`

struct Required final {};
struct Absent final {};  // default: the value-initialised member (absent optional, empty list)
inline constexpr Absent absent{};
template <class V>
struct Default final {
  V value;
};
template <class V>
constexpr Default<V> or_default(V v) {
  return Default<V>{v};
}

template <class R, class T, class D>
struct Field final {
  std::string_view key;
  T R::*member;
  D fallback;
  static constexpr bool has_default = !std::is_same_v<D, Required>;
};

template <class R, class T>
constexpr Field<R, T, Required> field(std::string_view key, T R::*member) {
  return {key, member, {}};
}
template <class R, class T>
constexpr Field<R, T, Absent> field(std::string_view key, T R::*member, Absent) {
  return {key, member, {}};
}
template <class R, class T, class V>
constexpr Field<R, T, Default<V>> field(std::string_view key, T R::*member, Default<V> d) {
  return {key, member, d};
}

template <class R>
concept Described = requires {
  { RecordInfo<R>::name } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(RecordInfo<R>::fields)>>::value;
};

template <Described R>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<R>::fields)>>;

template <Described R>
constexpr std::array<std::string_view, field_count<R>> field_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    RecordInfo<R>::fields);
}

// "struct X"
template <Described R>
const std::string& name_text() {
  static const std::string s = "struct " + std::string(RecordInfo<R>::name);
  return s;
}

// "struct X with N elements" ("... with 1 element")
template <Described R>
const std::string& array_form_text() {
  static const std::string s = name_text<R>() + " with " + std::to_string(field_count<R>) +
                               (field_count<R> == 1 ? " element" : " elements");
  return s;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
template <Described R>
const std::string& key_list() {
  static const std::string s = [] {
    const auto keys = field_keys<R>();
    return key_list_text(std::vector<std::string_view>(keys.begin(), keys.end()));
  }();
  return s;
}

// ---- codecs ----------------------------------------------------------------------------------

template <class T>
struct Codec;  // expected(), read(const Value&), write(std::string&, const T&)

template <class T>
ReadResult<T> read_value(const Value& v) {
  return Codec<T>::read(v);
}

template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

// Parses `document` and reads its root table as T; any error carries the document text.
template <class T>
ReadResult<T> read_document(std::string_view document) {
  auto root = parse_toml(document);
  if (!root) {
    root.error().document = std::string(document);
    return std::unexpected(std::move(root.error()));
  }
  auto r = Codec<T>::read(*root);
  if (!r) r.error().document = std::string(document);
  return r;
}

// One Unicode scalar value, held as its UTF-8 bytes.
struct Character final {
  std::string utf8{};
  friend bool operator==(const Character&, const Character&) = default;
};

namespace detail {
ReadResult<float> read_f32(const Value& v);
ReadResult<double> read_f64(const Value& v);
ReadResult<std::int64_t> read_integer_in(const Value& v, std::int64_t lo, std::int64_t hi,
                                         std::string_view expected);
ReadResult<std::string> read_text(const Value& v);
ReadResult<bool> read_bool(const Value& v);
ReadResult<Character> read_character(const Value& v);
// Refusal of a value of the wrong kind, at the value's position.
std::unexpected<ReadError> wrong_kind(const Value& v, std::string_view expected);
// The one-entry string value a date-time stands for where a map is expected.
Value datetime_as_text(const Value& v);
}  // namespace detail

template <>
struct Codec<float> {
  static std::string_view expected() { return "f32"; }
  static ReadResult<float> read(const Value& v) { return detail::read_f32(v); }
  static void write(std::string& out, float v) { write_json_f32(out, v); }
};

template <>
struct Codec<double> {
  static std::string_view expected() { return "f64"; }
  static ReadResult<double> read(const Value& v) { return detail::read_f64(v); }
  static void write(std::string& out, double v) { write_json_f64(out, v); }
};

namespace detail {
template <class I>
struct IntegerWord;
template <>
struct IntegerWord<std::uint8_t> {
  static constexpr std::string_view word = "u8";
};
template <>
struct IntegerWord<std::uint32_t> {
  static constexpr std::string_view word = "u32";
};
template <>
struct IntegerWord<std::int32_t> {
  static constexpr std::string_view word = "i32";
};
}  // namespace detail

template <class I>
  requires requires { detail::IntegerWord<I>::word; }
struct Codec<I> {
  static std::string_view expected() { return detail::IntegerWord<I>::word; }
  static ReadResult<I> read(const Value& v) {
    auto r = detail::read_integer_in(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                     expected());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<I>(*r);
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) write_json_integer(out, v);
    else write_json_unsigned(out, v);  // never as a character
  }
};

template <>
struct Codec<std::string> {
  static std::string_view expected() { return "a string"; }
  static ReadResult<std::string> read(const Value& v) { return detail::read_text(v); }
  static void write(std::string& out, const std::string& v) { write_json_string(out, v); }
};

template <>
struct Codec<bool> {
  static std::string_view expected() { return "a boolean"; }
  static ReadResult<bool> read(const Value& v) { return detail::read_bool(v); }
  static void write(std::string& out, bool v) { write_json_bool(out, v); }
};

template <>
struct Codec<Character> {
  static std::string_view expected() { return "a character"; }
  static ReadResult<Character> read(const Value& v) { return detail::read_character(v); }
  static void write(std::string& out, const Character& v) { write_json_string(out, v.utf8); }
};

inline constexpr std::string_view pair_expected = "an array of length 2";

template <class I>
struct Codec<std::pair<I, I>> {
  static std::string_view expected() { return pair_expected; }
  static ReadResult<std::pair<I, I>> read(const Value& v) {
    if (v.kind != Kind::Array) return detail::wrong_kind(v, expected());
    if (v.elements.empty()) return fail(invalid_length(0, expected()), v.span);
    auto first = Codec<I>::read(v.elements[0]);
    if (!first) return std::unexpected(std::move(first.error()));
    if (v.elements.size() < 2) return fail(invalid_length(1, expected()), v.span);
    auto second = Codec<I>::read(v.elements[1]);
    if (!second) return std::unexpected(std::move(second.error()));
    return std::pair<I, I>{*first, *second};  // later elements are not looked at
  }
  static void write(std::string& out, const std::pair<I, I>& v) {
    out += '[';
    Codec<I>::write(out, v.first);
    out += ',';
    Codec<I>::write(out, v.second);
    out += ']';
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string_view expected() { return "a sequence"; }
  static ReadResult<std::vector<T>> read(const Value& v) {
    if (v.kind != Kind::Array) return detail::wrong_kind(v, expected());
    std::vector<T> list;
    list.reserve(v.elements.size());
    for (const Value& e : v.elements) {
      auto r = Codec<T>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      list.push_back(std::move(*r));
    }
    return list;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
};

// std::less<std::string> compares through char_traits<char>, i.e. as unsigned bytes.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string_view expected() { return "a map"; }
  static ReadResult<std::map<std::string, T>> read(const Value& v) {
    if (v.kind == Kind::DateTime) {
      const Value as_text = detail::datetime_as_text(v);
      return read_entries(as_text);
    }
    if (v.kind != Kind::Table) return detail::wrong_kind(v, expected());
    return read_entries(v);
  }
  static void write(std::string& out, const std::map<std::string, T>& v) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ',';
      first = false;
      write_json_string(out, key);
      out += ':';
      Codec<T>::write(out, value);
    }
    out += '}';
  }

 private:
  static ReadResult<std::map<std::string, T>> read_entries(const Value& table) {
    std::map<std::string, T> map;
    for (const Entry& e : table.entries) {
      auto r = Codec<T>::read(e.value);
      if (!r) return std::unexpected(nest(std::move(r.error()), e.key, e.value.span));
      map.emplace_hint(map.end(), e.key, std::move(*r));
    }
    return map;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string_view expected() { return Codec<T>::expected(); }
  static ReadResult<std::optional<T>> read(const Value& v) {
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Codec<T>::write(out, *v);
    else out += "null";
  }
};

// ---- records ---------------------------------------------------------------------------------

namespace detail {

template <class R, class T, class D>
void settle_default(R& r, const Field<R, T, D>& f) {
  if constexpr (std::is_same_v<D, Absent>) r.*(f.member) = T{};
  else r.*(f.member) = T(f.fallback.value);
}

}  // namespace detail

template <Described R>
struct Codec<R> {
  static constexpr std::size_t N = field_count<R>;

  static std::string_view expected() { return name_text<R>(); }

  static ReadResult<R> read(const Value& v) {
    switch (v.kind) {
      case Kind::Table: return read_keyed(v);
      case Kind::Array: return read_array_form(v);
      case Kind::DateTime: return fail(unknown_field(datetime_private_key, key_list<R>()), v.span);
      default: return detail::wrong_kind(v, expected());
    }
  }

  static void write(std::string& out, const R& r) {
    out += '{';
    write_members(out, r, std::make_index_sequence<N>{});
    out += '}';
  }

 private:
  // Converts `value` into field I of `r`.
  template <std::size_t I>
  static std::optional<ReadError> convert(R& r, const Value& value) {
    const auto& f = std::get<I>(RecordInfo<R>::fields);
    using T = std::remove_cvref_t<decltype(r.*(f.member))>;
    auto c = Codec<T>::read(value);
    if (!c) return std::move(c.error());
    r.*(f.member) = std::move(*c);
    return std::nullopt;
  }

  template <std::size_t... I>
  static std::optional<ReadError> convert_at(std::size_t index, R& r, const Value& value,
                                             std::index_sequence<I...>) {
    std::optional<ReadError> err;
    (void)((index == I ? (err = convert<I>(r, value), true) : false) || ...);
    return err;
  }

  template <std::size_t I>
  static bool field_has_default() {
    return std::remove_cvref_t<decltype(std::get<I>(RecordInfo<R>::fields))>::has_default;
  }

  template <std::size_t... I>
  static bool settle_at(std::size_t index, R& r, std::index_sequence<I...>) {
    bool settled = false;
    (void)((index == I ? (settled = settle_one<I>(r), true) : false) || ...);
    return settled;
  }

  template <std::size_t I>
  static bool settle_one(R& r) {
    const auto& f = std::get<I>(RecordInfo<R>::fields);
    if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
      detail::settle_default(r, f);
      return true;
    } else {
      (void)r;
      return false;
    }
  }

  static ReadResult<R> read_keyed(const Value& table) {
    static constexpr auto keys = field_keys<R>();
    R r{};
    std::array<bool, N> met{};
    for (const Entry& e : table.entries) {
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == e.key) {
          index = i;
          break;
        }
      }
      if (index == N) return fail(unknown_field(e.key, key_list<R>()), e.key_span);
      if (met[index]) return fail(duplicate_field(e.key), e.key_span);
      met[index] = true;
      if (auto err = convert_at(index, r, e.value, std::make_index_sequence<N>{}))
        return std::unexpected(nest(std::move(*err), e.key, e.value.span));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (met[i]) continue;
      if (!settle_at(i, r, std::make_index_sequence<N>{}))
        return fail(missing_field(keys[i]), table.span);
    }
    return r;
  }

  static ReadResult<R> read_array_form(const Value& array) {
    R r{};
    const std::size_t given = array.elements.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i < given) {
        if (auto err = convert_at(i, r, array.elements[i], std::make_index_sequence<N>{}))
          return std::unexpected(std::move(*err));
      } else if (!settle_at(i, r, std::make_index_sequence<N>{})) {
        return fail(invalid_length(i, array_form_text<R>()), array.span);
      }
    }
    return r;  // elements beyond the last field are not looked at
  }

  template <std::size_t... I>
  static void write_members(std::string& out, const R& r, std::index_sequence<I...>) {
    ((write_member<I>(out, r)), ...);
  }

  template <std::size_t I>
  static void write_member(std::string& out, const R& r) {
    const auto& f = std::get<I>(RecordInfo<R>::fields);
    if constexpr (I > 0) out += ',';
    write_json_string(out, f.key);
    out += ':';
    using T = std::remove_cvref_t<decltype(r.*(f.member))>;
    Codec<T>::write(out, r.*(f.member));
  }
};

}  // namespace ves::content
