#pragma once
// The argument and result kinds the expedition node's methods add to the call boundary: 32-bit
// float and bool arguments, stereo frame arrays, and vector results.

#include <cstdint>
#include <optional>

#include "extension/call.hpp"

namespace ves::ext {

// A float parameter the method uses in single precision: scripts pass 64-bit floats (or ints),
// narrowed on the way in.
template <>
struct ArgTraits<float> {
  static constexpr e::VariantType type = e::VariantType::real;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_real_is_float;
  static std::optional<float> from_variant(const e::Variant& v) {
    if (auto* d = v.get_if<double>()) return float(*d);
    if (auto* i = v.get_if<int64_t>()) return float(*i);
    return std::nullopt;
  }
  // Typed calls pass every float as a double, whatever its size metadata says.
  static float from_ptr(const void* p) { return float(*static_cast<const double*>(p)); }
};

template <>
struct ArgTraits<bool> {
  static constexpr e::VariantType type = e::VariantType::boolean;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_none;
  static std::optional<bool> from_variant(const e::Variant& v) {
    if (auto* b = v.get_if<bool>()) return *b;
    if (auto* i = v.get_if<int64_t>()) return *i != 0;
    return std::nullopt;
  }
  static bool from_ptr(const void* p) { return *static_cast<const e::Bool*>(p) != 0; }
};

template <>
struct ArgTraits<e::PackedVector2Array> {
  static constexpr e::VariantType type = e::VariantType::packed_vector2_array;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_none;
  static std::optional<e::PackedVector2Array> from_variant(const e::Variant& v) {
    if (auto* a = v.get_if<e::PackedVector2Array>()) return *a;
    return std::nullopt;
  }
  static const e::PackedVector2Array& from_ptr(const void* p) {
    return *static_cast<const e::PackedVector2Array*>(p);
  }
};

template <>
struct ResultTraits<bool> {
  static constexpr e::VariantType type = e::VariantType::boolean;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_none;
  static constexpr uint32_t usage = e::property_usage_default;
  static e::Variant to_variant(bool v) { return e::Variant(v); }
  static void write(void* r, bool v) { *static_cast<e::Bool*>(r) = v ? 1 : 0; }
};

template <>
struct ResultTraits<e::Vector2> : ContainerResult<e::Vector2, e::VariantType::vector2> {};
template <>
struct ResultTraits<e::Vector2i> : ContainerResult<e::Vector2i, e::VariantType::vector2i> {};
template <>
struct ResultTraits<e::Vector3> : ContainerResult<e::Vector3, e::VariantType::vector3> {};
template <>
struct ResultTraits<e::PackedVector2Array>
    : ContainerResult<e::PackedVector2Array, e::VariantType::packed_vector2_array> {};

}  // namespace ves::ext
