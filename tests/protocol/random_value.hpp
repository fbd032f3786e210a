/*
 * One seeded generator feeds every draw, so the seed and the order of calls together fix all
 * values; adding or moving a draw shifts everything after it. make starts from a value-initialised
 * object and passes it to fill, which picks a branch by type at compile time and recurses through
 * containers, variants and structs. The recursion ends at bools, integers, floats, strings and
 * enums.
 */
#pragma once
// Random values of any described wire type, walking the same description the codec walks.
// Integers lean towards the packing thresholds (0, 1, 15, 16, 255, 256, 65535, extremes) so
// that every packing level and header turns up; texts mix one- to four-byte characters and
// lengths around the 255 escape.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/codec.hpp"

namespace ves::testing {

class RandomValues final {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  template <class T>
  T make() {
    T v{};
    fill(v);
    return v;
  }

  // The result lies in 0 to n - 1. With n == 0 it is 0 and no draw is consumed.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  template <class T>
  void fill(T& v) {
    // bool has to come before the integral branch, because is_integral_v is true for it as well.
    if constexpr (std::is_same_v<T, bool>) {
      v = below(2) == 1;
    } else if constexpr (std::is_integral_v<T>) {
      v = integer<T>();
    } else if constexpr (std::is_same_v<T, float>) {
      v = real();
    } else if constexpr (std::is_same_v<T, std::string>) {
      v = text();
    } else if constexpr (std::is_enum_v<T>) {
      // The draw stays below wire_variants, so it names valid enumerators only while they are
      // numbered from 0 without gaps.
      v = static_cast<T>(below(wire_variants(T{})));
    } else if constexpr (is_vector<T>::value) {
      fill_vector(v);
    } else if constexpr (is_array<T>::value) {
      for (auto& e : v) fill(e);
    } else if constexpr (is_optional<T>::value) {
      if (below(2) == 1) {
        v.emplace();
        fill(*v);
      } else {
        v.reset();
      }
    } else if constexpr (is_variant<T>::value) {
      fill_variant(v, below(std::variant_size_v<T>),
                   std::make_index_sequence<std::variant_size_v<T>>{});
    } else {
      // Whatever matched nothing above is taken for a struct. fields_of has to yield references,
      // so that fill writes into v itself; the comma fold fills the fields from left to right.
      std::apply([&](auto&... f) { (fill(f), ...); }, protocol::detail::fields_of(v));
    }
  }

 private:
  template <class T>
  struct is_vector : std::false_type {};
  template <class T>
  struct is_vector<std::vector<T>> : std::true_type {};
  template <class T>
  struct is_array : std::false_type {};
  template <class T, std::size_t N>
  struct is_array<std::array<T, N>> : std::true_type {};
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <class T>
  struct is_variant : std::false_type {};
  template <class... A>
  struct is_variant<std::variant<A...>> : std::true_type {};

  template <class T>
  T integer() {
    using L = std::numeric_limits<T>;
    // Edges too wide for T wrap in the cast: 256 becomes 0 in a std::uint8_t.
    static constexpr std::uint64_t kEdges[] = {0, 1, 2, 3, 5, 15, 16, 254, 255, 256, 65535, 65536,
                                               0xFFFFFFFFULL, 0x100000000ULL};
    switch (below(5)) {
      case 0: return static_cast<T>(kEdges[below(std::size(kEdges))]);
      case 1: return below(2) ? L::min() : L::max();
      case 2: return static_cast<T>(rng_());
      case 3: return static_cast<T>(below(6));
      default: return static_cast<T>(static_cast<T>(below(300)) - (L::is_signed ? 150 : 0));
    }
  }

  float real() {
    switch (below(4)) {
      case 0: return 0.0f;
      // Gives -125.0 to 125.0 in steps of 0.125, each exact in a float.
      case 1: return static_cast<float>(below(2001)) / 8.0f - 125.0f;
      default: {
        float f = 0.0f;
        do {
          // Raw bit patterns also reach infinities and subnormals. NaN is drawn again because it
          // never equals itself, which would break a comparison after decoding.
          f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
        } while (std::isnan(f));
        return f;
      }
    }
  }

  std::string text() {
    static constexpr const char* kPieces[] = {"a", "Z", " ", "ş", "ğ", "€", "🔥", "{}"};
    std::size_t target = below(8);
    // The target counts bytes, and whole pieces are appended, so a text can pass it by up to three
    // bytes.
    if (below(12) == 0) target = 250 + below(10);
    std::string s;
    while (s.size() < target) s += kPieces[below(std::size(kPieces))];
    return s;
  }

  template <class T>
  void fill_vector(std::vector<T>& v) {
    std::size_t n = below(5);
    if (below(10) == 0) n = below(40);
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (below(8) == 0) n = 250 + below(60);
    }
    v.resize(n);
    for (auto& e : v) fill(e);
  }

  // Turns the run-time index into a compile-time one: the fold tests each I, and only the match is
  // emplaced and filled. Going by index also works when two alternatives share a type.
  template <class V, std::size_t... I>
  void fill_variant(V& v, std::size_t index, std::index_sequence<I...>) {
    ((index == I ? (fill(v.template emplace<I>()), 0) : 0), ...);
  }

  std::mt19937_64 rng_;
};

}  // namespace ves::testing
