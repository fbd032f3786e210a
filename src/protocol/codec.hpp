#pragma once
// Describing a wire type once. A C++ type's shape decides its columns:
//
//   std::uint8_t, std::int8_t            byte column
//   u16, i16, u32, i32, u64              integer column of that width
//   float                                f32 column
//   bool                                 bit column
//   std::string                          text (length column, then raw UTF-8)
//   std::vector<T>                       list (length column, then T's columns);
//                                        std::vector<std::uint8_t> is a list of bytes
//   std::array<T, N>                     fixed array (T's columns, N items per occurrence)
//   std::optional<T>                     2-variant tag column, then T's columns when present
//   std::variant<A...>                   tag column, then each alternative's columns in order
//   enum with wire_variants(E)           tag column of a union whose variants carry no fields
//   record                               its fields' columns in declaration order
//
// A record names its fields once, either as a member
//     template <class S> static auto wire_fields(S& s) { return std::tie(s.a, s.b); }
// or as a free function `wire_fields(T&)` / `wire_fields(const T&)` found beside the type; an
// empty struct is a record without fields. A field-less union is an enum plus
//     constexpr unsigned wire_variants(E) { return <number of variants>; }
// beside it. encode_value and decode_value then follow from the description, for any library's
// types.
//
// Decoding runs in two passes: every column is read in column-list order, each count following
// from columns already read, and only then is the value built from the columns. Every count is
// compared with the bytes left before memory is reserved for it.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/columns.hpp"
#include "protocol/error.hpp"

// Shorthand for the member form, used by this library's own records:
//     struct Chat { std::string channel; std::string text; VES_WIRE_RECORD(Chat, channel, text) };
// lists the fields in wire order and gives the record its memberwise ==.
#define VES_WIRE_PARENS ()
#define VES_WIRE_EXPAND(...) VES_WIRE_EXPAND3(VES_WIRE_EXPAND3(VES_WIRE_EXPAND3(__VA_ARGS__)))
#define VES_WIRE_EXPAND3(...) VES_WIRE_EXPAND2(VES_WIRE_EXPAND2(VES_WIRE_EXPAND2(__VA_ARGS__)))
#define VES_WIRE_EXPAND2(...) VES_WIRE_EXPAND1(VES_WIRE_EXPAND1(VES_WIRE_EXPAND1(__VA_ARGS__)))
#define VES_WIRE_EXPAND1(...) __VA_ARGS__
#define VES_WIRE_MEMBERS(first, ...) \
  s.first __VA_OPT__(, VES_WIRE_MEMBERS_AGAIN VES_WIRE_PARENS(__VA_ARGS__))
#define VES_WIRE_MEMBERS_AGAIN() VES_WIRE_MEMBERS
#define VES_WIRE_RECORD(Type, ...)                                          \
  template <class S>                                                        \
  static auto wire_fields([[maybe_unused]] S& s) {                          \
    return std::tie(__VA_OPT__(VES_WIRE_EXPAND(VES_WIRE_MEMBERS(__VA_ARGS__)))); \
  }                                                                         \
  friend bool operator==(const Type&, const Type&) = default;

namespace ves::protocol {

// Wire<T>: the columns of T and the steps over them. Specialised below per shape.
//   Columns                         the column buffers (and read cursors) of T
//   has_columns                     whether T contributes any column at all
//   reserve(Columns&, n)            makes room for n more occurrences (a hint)
//   put(Columns&, const T&)         appends one occurrence's items
//   pack(const Columns&, Bytes&)    writes the packed columns in column-list order
//   unpack(Columns&, ColumnReader&, n)  reads the columns of n occurrences
//   take(Columns&, T&)              builds the next occurrence from the columns
template <class T>
struct Wire;

template <class T>
using ColumnsOf = typename Wire<T>::Columns;

namespace detail {

template <class T>
concept HasMemberFields = requires(T& v) { T::wire_fields(v); };
template <class T>
concept HasFreeFields = requires(T& v) { wire_fields(v); };

template <class T>
concept WireRecord = std::is_class_v<T> &&
                     (HasMemberFields<T> || HasFreeFields<T> || std::is_empty_v<T>);

template <class T>
concept WireEnum = std::is_enum_v<T> && requires(T e) {
  { wire_variants(e) } -> std::convertible_to<unsigned>;
};

template <class S>
auto fields_of(S& s) {
  using T = std::remove_const_t<S>;
  if constexpr (HasMemberFields<T>) {
    return T::wire_fields(s);
  } else if constexpr (HasFreeFields<T>) {
    return wire_fields(s);
  } else {
    return std::tuple<>{};
  }
}

template <class Item>
struct ItemColumn final {
  std::vector<Item> items;
  std::size_t pos = 0;
};

struct LengthColumn final {
  std::vector<std::uint64_t> items;
  std::size_t pos = 0;
  std::uint64_t total = 0;
};

inline void put_length(LengthColumn& c, std::size_t n) { c.items.push_back(n); }

// Makes room for n more items without giving up geometric growth, so that reserving once per
// list occurrence never turns appends quadratic.
template <class V>
void reserve_more(V& items, std::size_t n) {
  const std::size_t need = items.size() + n;
  if (need > items.capacity()) items.reserve(std::max(need, 2 * items.capacity()));
}
inline std::uint64_t next_length(LengthColumn& c) { return c.items[c.pos++]; }

template <class Tie>
struct FieldInfo;
template <class... A>
struct FieldInfo<std::tuple<A...>> {
  using Columns = std::tuple<ColumnsOf<std::remove_cvref_t<A>>...>;
  template <std::size_t I>
  using Field = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<A...>>>;
  static constexpr std::size_t size = sizeof...(A);
  static constexpr bool has_columns = (Wire<std::remove_cvref_t<A>>::has_columns || ... || false);
};

}  // namespace detail

// byte and i8
template <class T>
  requires(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>)
struct Wire<T> {
  using Columns = detail::ItemColumn<std::uint8_t>;
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.items, n); }
  static void put(Columns& c, T v) { c.items.push_back(static_cast<std::uint8_t>(v)); }
  static void pack(const Columns& c, Bytes& out) {
    pack_byte_column(c.items, std::is_signed_v<T>, out);
  }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return unpack_byte_column(in, n, c.items);
  }
  static void take(Columns& c, T& v) { v = static_cast<T>(c.items[c.pos++]); }
};

// u16, i16, u32, i32, u64
template <WideInt T>
struct Wire<T> {
  using Columns = detail::ItemColumn<T>;
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.items, n); }
  static void put(Columns& c, T v) { c.items.push_back(v); }
  static void pack(const Columns& c, Bytes& out) {
    pack_int_column<T>(std::span<const T>(c.items), out);
  }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return unpack_int_column<T>(in, n, c.items);
  }
  static void take(Columns& c, T& v) { v = c.items[c.pos++]; }
};

template <>
struct Wire<float> {
  using Columns = detail::ItemColumn<std::uint32_t>;
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.items, n); }
  static void put(Columns& c, float v) { c.items.push_back(std::bit_cast<std::uint32_t>(v)); }
  static void pack(const Columns& c, Bytes& out) { pack_f32_column(c.items, out); }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return unpack_f32_column(in, n, c.items);
  }
  static void take(Columns& c, float& v) { v = std::bit_cast<float>(c.items[c.pos++]); }
};

template <>
struct Wire<bool> {
  using Columns = detail::ItemColumn<std::uint8_t>;
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.items, n); }
  static void put(Columns& c, bool v) { c.items.push_back(v ? 1 : 0); }
  static void pack(const Columns& c, Bytes& out) { pack_bit_column(c.items, out); }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return unpack_bit_column(in, n, c.items);
  }
  static void take(Columns& c, bool& v) { v = c.items[c.pos++] != 0; }
};

template <>
struct Wire<std::string> {
  struct Columns {
    detail::LengthColumn lengths;
    std::string bytes;             // written texts, joined
    const char* input = nullptr;   // read texts, in place in the input being decoded
    std::size_t pos = 0;
  };
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.lengths.items, n); }
  static void put(Columns& c, const std::string& v) {
    detail::put_length(c.lengths, v.size());
    c.bytes.append(v);
  }
  static void pack(const Columns& c, Bytes& out) {
    pack_length_column(c.lengths.items, out);
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    std::uint64_t total = 0;
    if (!unpack_length_column(in, n, c.lengths.items, total)) return false;
    const std::uint8_t* p = in.take(total);
    if (p == nullptr) return false;
    // Checking each text on its own also rejects a character split across two texts.
    const char* at = reinterpret_cast<const char*>(p);
    for (const std::uint64_t len : c.lengths.items) {
      if (!valid_utf8(std::string_view(at, len))) return false;
      at += len;
    }
    c.input = reinterpret_cast<const char*>(p);
    return true;
  }
  // Only within the decode that filled the columns: the texts are read from its input.
  static void take(Columns& c, std::string& v) {
    const std::uint64_t len = detail::next_length(c.lengths);
    v.assign(c.input + c.pos, len);
    c.pos += len;
  }
};

template <class T>
struct Wire<std::vector<T>> {
  static_assert(Wire<T>::has_columns,
                "a list of elements without columns would decode any count from no bytes");
  struct Columns {
    detail::LengthColumn lengths;
    ColumnsOf<T> items;
  };
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.lengths.items, n); }
  static void put(Columns& c, const std::vector<T>& v) {
    detail::put_length(c.lengths, v.size());
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      c.items.items.insert(c.items.items.end(), v.begin(), v.end());
    } else {
      Wire<T>::reserve(c.items, v.size());
      for (const T& e : v) Wire<T>::put(c.items, e);
    }
  }
  static void pack(const Columns& c, Bytes& out) {
    pack_length_column(c.lengths.items, out);
    Wire<T>::pack(c.items, out);
  }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    std::uint64_t total = 0;
    return unpack_length_column(in, n, c.lengths.items, total) &&
           Wire<T>::unpack(c.items, in, total);
  }
  static void take(Columns& c, std::vector<T>& v) {
    const std::uint64_t len = detail::next_length(c.lengths);
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      const auto* p = c.items.items.data() + c.items.pos;
      v.assign(p, p + len);
      c.items.pos += len;
    } else {
      v.clear();
      v.resize(len);
      for (T& e : v) Wire<T>::take(c.items, e);
    }
  }
};

template <class T, std::size_t N>
struct Wire<std::array<T, N>> {
  static_assert(N > 0 && N <= 4096, "fixed arrays are short identifiers, digests and keys");
  using Columns = ColumnsOf<T>;
  static constexpr bool has_columns = Wire<T>::has_columns;
  static void reserve(Columns& c, std::size_t n) { Wire<T>::reserve(c, n * N); }
  static void put(Columns& c, const std::array<T, N>& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      c.items.insert(c.items.end(), v.begin(), v.end());
    } else {
      for (const T& e : v) Wire<T>::put(c, e);
    }
  }
  static void pack(const Columns& c, Bytes& out) { Wire<T>::pack(c, out); }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return Wire<T>::unpack(c, in, n * N);
  }
  static void take(Columns& c, std::array<T, N>& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      std::memcpy(v.data(), c.items.data() + c.pos, N);
      c.pos += N;
    } else {
      for (T& e : v) Wire<T>::take(c, e);
    }
  }
};

template <class T>
struct Wire<std::optional<T>> {
  struct Columns {
    detail::ItemColumn<std::uint8_t> present;
    ColumnsOf<T> inner;
  };
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.present.items, n); }
  static void put(Columns& c, const std::optional<T>& v) {
    c.present.items.push_back(v.has_value() ? 1 : 0);
    if (v) Wire<T>::put(c.inner, *v);
  }
  static void pack(const Columns& c, Bytes& out) {
    pack_tag_column(c.present.items, 2, out);
    Wire<T>::pack(c.inner, out);
  }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    if (!unpack_tag_column(in, n, 2, c.present.items)) return false;
    std::uint64_t present = 0;
    for (const auto t : c.present.items) present += t;
    return Wire<T>::unpack(c.inner, in, present);
  }
  static void take(Columns& c, std::optional<T>& v) {
    if (c.present.items[c.present.pos++] == 0) {
      v.reset();
      return;
    }
    v.emplace();
    Wire<T>::take(c.inner, *v);
  }
};

template <class... A>
struct Wire<std::variant<A...>> {
  static constexpr unsigned variants = sizeof...(A);
  static_assert(variants >= 2 && variants <= 16, "tag columns serve 2 to 16 variants");
  using Value = std::variant<A...>;
  struct Columns {
    detail::ItemColumn<std::uint8_t> tags;
    std::tuple<ColumnsOf<A>...> alts;
  };
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.tags.items, n); }

  static void put(Columns& c, const Value& v) {
    c.tags.items.push_back(static_cast<std::uint8_t>(v.index()));
    put_alt(c, v, std::index_sequence_for<A...>{});
  }
  static void pack(const Columns& c, Bytes& out) {
    pack_tag_column(c.tags.items, variants, out);
    std::apply([&](const auto&... alt) { (Wire<A>::pack(alt, out), ...); }, c.alts);
  }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    if (!unpack_tag_column(in, n, variants, c.tags.items)) return false;
    std::array<std::uint64_t, variants> counts{};
    for (const auto t : c.tags.items) ++counts[t];
    return unpack_alts(c, in, counts, std::index_sequence_for<A...>{});
  }
  static void take(Columns& c, Value& v) {
    const std::size_t tag = c.tags.items[c.tags.pos++];
    take_alt(c, v, tag, std::index_sequence_for<A...>{});
  }

 private:
  template <std::size_t... I>
  static void put_alt(Columns& c, const Value& v, std::index_sequence<I...>) {
    ((v.index() == I ? (Wire<A>::put(std::get<I>(c.alts), std::get<I>(v)), 0) : 0), ...);
  }
  template <std::size_t... I>
  static bool unpack_alts(Columns& c, ColumnReader& in,
                          const std::array<std::uint64_t, variants>& counts,
                          std::index_sequence<I...>) {
    return (Wire<A>::unpack(std::get<I>(c.alts), in, counts[I]) && ...);
  }
  template <std::size_t... I>
  static void take_alt(Columns& c, Value& v, std::size_t tag, std::index_sequence<I...>) {
    ((tag == I ? (v.template emplace<I>(), Wire<A>::take(std::get<I>(c.alts), std::get<I>(v)), 0)
               : 0),
     ...);
  }
};

// A union whose variants carry no fields, held as an enum numbered from 0.
template <detail::WireEnum E>
struct Wire<E> {
  static constexpr unsigned variants = wire_variants(E{});
  static_assert(variants >= 2 && variants <= 16, "tag columns serve 2 to 16 variants");
  using Columns = detail::ItemColumn<std::uint8_t>;
  static constexpr bool has_columns = true;
  static void reserve(Columns& c, std::size_t n) { detail::reserve_more(c.items, n); }
  static void put(Columns& c, E v) { c.items.push_back(static_cast<std::uint8_t>(v)); }
  static void pack(const Columns& c, Bytes& out) { pack_tag_column(c.items, variants, out); }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return unpack_tag_column(in, n, variants, c.items);
  }
  static void take(Columns& c, E& v) { v = static_cast<E>(c.items[c.pos++]); }
};

template <detail::WireRecord T>
struct Wire<T> {
  using Tie = decltype(detail::fields_of(std::declval<T&>()));
  using Info = detail::FieldInfo<Tie>;
  using Columns = typename Info::Columns;
  static constexpr bool has_columns = Info::has_columns;
  static void reserve(Columns& c, std::size_t n) { reserve_fields(c, n, Index{}); }
  using Index = std::make_index_sequence<Info::size>;

  static void put(Columns& c, const T& v) { put_fields(c, detail::fields_of(v), Index{}); }
  static void pack(const Columns& c, Bytes& out) { pack_fields(c, out, Index{}); }
  static bool unpack(Columns& c, ColumnReader& in, std::uint64_t n) {
    return unpack_fields(c, in, n, Index{});
  }
  static void take(Columns& c, T& v) { take_fields(c, detail::fields_of(v), Index{}); }

 private:
  template <std::size_t... I>
  static void reserve_fields([[maybe_unused]] Columns& c, [[maybe_unused]] std::size_t n,
                             std::index_sequence<I...>) {
    (Wire<typename Info::template Field<I>>::reserve(std::get<I>(c), n), ...);
  }
  template <class F, std::size_t... I>
  static void put_fields([[maybe_unused]] Columns& c, [[maybe_unused]] const F& f,
                         std::index_sequence<I...>) {
    (Wire<typename Info::template Field<I>>::put(std::get<I>(c), std::get<I>(f)), ...);
  }
  template <std::size_t... I>
  static void pack_fields([[maybe_unused]] const Columns& c, [[maybe_unused]] Bytes& out,
                          std::index_sequence<I...>) {
    (Wire<typename Info::template Field<I>>::pack(std::get<I>(c), out), ...);
  }
  template <std::size_t... I>
  static bool unpack_fields([[maybe_unused]] Columns& c, [[maybe_unused]] ColumnReader& in,
                            [[maybe_unused]] std::uint64_t n, std::index_sequence<I...>) {
    return (Wire<typename Info::template Field<I>>::unpack(std::get<I>(c), in, n) && ...);
  }
  template <class F, std::size_t... I>
  static void take_fields([[maybe_unused]] Columns& c, [[maybe_unused]] F f,
                          std::index_sequence<I...>) {
    (Wire<typename Info::template Field<I>>::take(std::get<I>(c), std::get<I>(f)), ...);
  }
};

// Appends the encoding of one value to `out`. Encoding cannot fail.
// The column set of a large union runs to hundreds of buffers; it lives on the heap so that
// encoding and decoding stay cheap on small stacks and under stack instrumentation.
template <class T>
void encode_value_into(const T& value, Bytes& out) {
  // Room for a typical datagram or frame; larger values grow geometrically from here.
  constexpr std::size_t kInitialOutput = 256;
  out.reserve(out.size() + kInitialOutput);
  const auto columns = std::make_unique<ColumnsOf<T>>();
  Wire<T>::put(*columns, value);
  Wire<T>::pack(*columns, out);
}

template <class T>
Bytes encode_value(const T& value) {
  Bytes out;
  encode_value_into(value, out);
  return out;
}

// Decodes exactly one value from the whole input; any failure, trailing bytes included, is
// ProtocolError::Decode and leaves nothing behind.
template <class T>
std::expected<T, ProtocolError> decode_value(std::span<const std::uint8_t> input) {
  const auto columns = std::make_unique<ColumnsOf<T>>();
  ColumnReader in(input);
  if (!Wire<T>::unpack(*columns, in, 1) || !in.at_end()) {
    return std::unexpected(ProtocolError::decode());
  }
  T value{};
  Wire<T>::take(*columns, value);
  return value;
}

}  // namespace ves::protocol
