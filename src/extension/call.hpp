#pragma once
// The method-call boundary: every script-visible method enters through a dynamic call (engine
// values, checked count and types) or a typed call (native pointers), runs on the engine
// thread only, and turns any fault into one report and a failed call. Nothing escapes into the
// engine.

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/gdextension.hpp"
#include "engine/objects.hpp"
#include "engine/values.hpp"
#include "extension/binding.hpp"

namespace ves::ext {

namespace gde = ves::engine::gde;

// The library's own call-error code for every failed call (not one of the engine's codes).
inline constexpr int32_t call_error_failed = 1337;

// Where a method lives, for its reports (shown as "Class.method" at the line that declares the
// place); the method's user data points at one of these.
struct MethodPlace final {
  const char* class_name = "";
  const char* method_name = "";
  std::source_location where = std::source_location::current();
};

std::string place_text(const MethodPlace& place);

// A float result that scripts receive as a 32-bit value widened to 64 bits.
struct Float32 final {
  float value = 0.0f;
};

// An Array result whose elements are all of one built-in type, registered as such (scripts
// see Array[Element]).
template <e::VariantType Element>
struct TypedArray final {
  e::Array array = e::Array::typed(Element);
};

// An ArrayMesh result, or none: scripts see an ArrayMesh object or null.
struct MeshResult final {
  e::Ref mesh{};
};

// An argument as the engine converts it: the same type as it is, a type it converts strictly
// through the engine's own constructor, anything else refused.
template <class Stored>
std::optional<Stored> engine_converted(const void* variant, e::VariantType type) {
  auto converted = e::Variant::converted(variant, type);
  if (!converted) return std::nullopt;
  return converted->template get<Stored>();
}

template <class T>
struct ArgTraits;

// Typed calls pass int as int64, float as double (whatever the size metadata says), bool as
// one byte and engine values as themselves.
template <class T, e::VariantType Type, GDExtensionClassMethodArgumentMetadata Meta>
struct PlainArg {
  static constexpr e::VariantType type = Type;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = Meta;
  static std::optional<T> from_variant(const void* v) { return engine_converted<T>(v, type); }
  static T from_ptr(const void* p) { return *static_cast<const T*>(p); }
};

template <>
struct ArgTraits<int64_t>
    : PlainArg<int64_t, e::VariantType::integer, GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64> {};
template <>
struct ArgTraits<double>
    : PlainArg<double, e::VariantType::real, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE> {};

template <>
struct ArgTraits<e::String> {
  static constexpr e::VariantType type = e::VariantType::string;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata =
      GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  static std::optional<e::String> from_variant(const void* v) {
    return engine_converted<e::String>(v, type);
  }
  static e::String from_ptr(const void* p) { return e::String::copy_of(p); }
};

template <>
struct ArgTraits<e::PackedVector2Array> {
  static constexpr e::VariantType type = e::VariantType::packed_vector2_array;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata =
      GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  static std::optional<e::PackedVector2Array> from_variant(const void* v) {
    return engine_converted<e::PackedVector2Array>(v, type);
  }
  static e::PackedVector2Array from_ptr(const void* p) { return e::PackedVector2Array::copy_of(p); }
};

// A float parameter a method uses in single precision: narrowed on the way in.
template <>
struct ArgTraits<float> {
  static constexpr e::VariantType type = e::VariantType::real;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata =
      GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT;
  static std::optional<float> from_variant(const void* v) {
    auto d = engine_converted<double>(v, type);
    if (!d) return std::nullopt;
    return float(*d);
  }
  static float from_ptr(const void* p) { return float(*static_cast<const double*>(p)); }
};

template <>
struct ArgTraits<bool> {
  static constexpr e::VariantType type = e::VariantType::boolean;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata =
      GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  static std::optional<bool> from_variant(const void* v) { return engine_converted<bool>(v, type); }
  static bool from_ptr(const void* p) { return *static_cast<const GDExtensionBool*>(p) != 0; }
};

// How a result is described to the engine and handed over. A typed call's result slot is
// already constructed as the declared type.
template <class T, e::VariantType Type,
          GDExtensionClassMethodArgumentMetadata Meta = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE>
struct ResultBase {
  static constexpr e::VariantType type = Type;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = Meta;
  static constexpr uint32_t usage = gde::kPropertyUsageDefault;
  static constexpr uint32_t hint = gde::kPropertyHintNone;
  static std::string hint_string() { return {}; }
  static std::string class_name() { return {}; }
  static e::Variant to_variant(const T& v) { return e::Variant(v); }
  static void write(void* r, const T& v) {
    if constexpr (std::is_trivially_copyable_v<T>)
      *static_cast<T*>(r) = v;
    else
      v.write_into(r);
  }
};

template <class T>
struct ResultTraits;

template <>
struct ResultTraits<int64_t>
    : ResultBase<int64_t, e::VariantType::integer, GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64> {};
template <>
struct ResultTraits<double>
    : ResultBase<double, e::VariantType::real, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE> {};
template <>
struct ResultTraits<e::String> : ResultBase<e::String, e::VariantType::string> {};
template <>
struct ResultTraits<e::Dictionary> : ResultBase<e::Dictionary, e::VariantType::dictionary> {};
template <>
struct ResultTraits<e::Array> : ResultBase<e::Array, e::VariantType::array> {};
template <>
struct ResultTraits<e::Vector2> : ResultBase<e::Vector2, e::VariantType::vector2> {};
template <>
struct ResultTraits<e::Vector2i> : ResultBase<e::Vector2i, e::VariantType::vector2i> {};
template <>
struct ResultTraits<e::Vector3> : ResultBase<e::Vector3, e::VariantType::vector3> {};
template <>
struct ResultTraits<e::PackedVector2Array>
    : ResultBase<e::PackedVector2Array, e::VariantType::packed_vector2_array> {};

template <>
struct ResultTraits<bool> : ResultBase<bool, e::VariantType::boolean> {
  static void write(void* r, bool v) { *static_cast<GDExtensionBool*>(r) = v ? 1 : 0; }
};

template <>
struct ResultTraits<Float32>
    : ResultBase<Float32, e::VariantType::real, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT> {
  static e::Variant to_variant(Float32 v) { return e::Variant(double(v.value)); }
  static void write(void* r, Float32 v) { *static_cast<double*>(r) = double(v.value); }
};

template <>
struct ResultTraits<e::Variant> : ResultBase<e::Variant, e::VariantType::nil> {
  static constexpr uint32_t usage = gde::kPropertyUsageDefault | gde::kPropertyUsageNilIsVariant;
};

template <e::VariantType Element>
struct ResultTraits<TypedArray<Element>> : ResultBase<TypedArray<Element>, e::VariantType::array> {
  static constexpr uint32_t hint = gde::kPropertyHintArrayType;
  static std::string hint_string() { return e::type_name(Element); }
  static e::Variant to_variant(const TypedArray<Element>& v) { return e::Variant(v.array); }
  static void write(void* r, const TypedArray<Element>& v) { v.array.write_into(r); }
};

template <>
struct ResultTraits<MeshResult> : ResultBase<MeshResult, e::VariantType::object> {
  static constexpr uint32_t hint = gde::kPropertyHintResourceType;
  static std::string hint_string() { return "ArrayMesh"; }
  static std::string class_name() { return "ArrayMesh"; }
  // The Variant and the slot each take a reference of their own; the result's goes with it.
  // No mesh is the same null Object both ways, as a typed call's empty Ref slot reads.
  static e::Variant to_variant(const MeshResult& v) { return e::Variant(v.mesh); }
  static void write(void* r, const MeshResult& v) {
    // The slot starts empty: no mesh leaves it so.
    if (v.mesh) v.mesh.write_into(r);
  }
};

// Runs body on the engine thread; any fault becomes one report naming the method. Returns
// whether the body completed.
template <class Body>
bool guarded_call(const MethodPlace& place, Body&& body) noexcept {
  try {
    require_engine_thread();
    body();
    return true;
  } catch (...) {
    report_current_fault(place_text(place), place.where);
    return false;
  }
}

void fail_call(GDExtensionCallError* r_error) noexcept;
// Reports a dynamic call whose arguments do not fit the method.
void report_bad_arguments(const MethodPlace& place, std::string_view why) noexcept;
std::string argument_mismatch(size_t index, e::VariantType wanted, int32_t got);

// What a method of parameters Args and result R needs at the boundary: the argument checks of
// a dynamic call, the typed argument reading, and the description the engine registers.
template <class R, class... Args>
struct Signature {
  using Decayed = std::tuple<std::remove_cvref_t<Args>...>;
  static constexpr size_t arity = sizeof...(Args);

  // The arguments of a dynamic call, or none (with the reason) when they do not fit. Reads no
  // argument before its count and its type are checked.
  static std::optional<Decayed> convert(const GDExtensionConstVariantPtr* args, int64_t count,
                                        std::string& why) {
    if (count != int64_t(arity)) {
      why = "expected " + std::to_string(arity) + " arguments, got " + std::to_string(count);
      return std::nullopt;
    }
    if (arity > 0 && args == nullptr) {
      why = "no arguments given";
      return std::nullopt;
    }
    return convert_each(args, why, std::index_sequence_for<Args...>{});
  }

  static Decayed read_typed(const GDExtensionConstTypePtr* args) {
    return read_each(args, std::index_sequence_for<Args...>{});
  }

  // The result goes into the engine's nil Variant; a dynamic call's is always given.
  static void set_result(GDExtensionVariantPtr r_return, Decayed&& args, auto&& invoke) {
    if constexpr (std::is_void_v<R>) {
      std::apply(invoke, std::move(args));
    } else {
      e::Variant out = ResultTraits<R>::to_variant(std::apply(invoke, std::move(args)));
      if (r_return != nullptr) out.write_into(r_return);
    }
  }

  static void write_result(GDExtensionTypePtr r_ret, Decayed&& args, auto&& invoke) {
    if constexpr (std::is_void_v<R>) {
      std::apply(invoke, std::move(args));
    } else {
      R out = std::apply(invoke, std::move(args));
      if (r_ret != nullptr) ResultTraits<R>::write(r_ret, out);
    }
  }

  static void register_as(const MethodPlace& place, uint32_t flags,
                          const std::array<const char*, arity>& parameter_names,
                          GDExtensionClassMethodCall call, GDExtensionClassMethodPtrCall ptrcall) {
    std::array<e::PropertySpec, arity + 1> args{};
    std::array<GDExtensionClassMethodArgumentMetadata, arity + 1> metas{
        ArgTraits<std::remove_cvref_t<Args>>::metadata..., GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE};
    constexpr e::VariantType types[] = {ArgTraits<std::remove_cvref_t<Args>>::type...,
                                        e::VariantType::nil};
    for (size_t i = 0; i < arity; ++i) {
      args[i].type = types[i];
      args[i].name = parameter_names[i];
    }
    e::MethodSpec spec{};
    spec.name = place.method_name;
    spec.userdata = const_cast<MethodPlace*>(&place);
    spec.call = call;
    spec.ptrcall = ptrcall;
    spec.flags = flags;
    spec.arguments = std::span<const e::PropertySpec>(args.data(), arity);
    spec.argument_metadata =
        std::span<const GDExtensionClassMethodArgumentMetadata>(metas.data(), arity);
    std::string hint_string, class_name;
    if constexpr (!std::is_void_v<R>) {
      hint_string = ResultTraits<R>::hint_string();
      class_name = ResultTraits<R>::class_name();
      spec.has_result = true;
      spec.result.type = ResultTraits<R>::type;
      spec.result.usage = ResultTraits<R>::usage;
      spec.result.hint = ResultTraits<R>::hint;
      spec.result.hint_string = hint_string;
      spec.result.class_name = class_name;
      spec.result_metadata = ResultTraits<R>::metadata;
    }
    e::register_method(place.class_name, spec);
  }

 private:
  template <size_t... I>
  static std::optional<Decayed> convert_each(const GDExtensionConstVariantPtr* args,
                                             std::string& why, std::index_sequence<I...>) {
    (void)args;
    (void)why;
    bool all = true;
    // Each argument is looked at only while every one before it has converted.
    auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
      using A = std::remove_cvref_t<std::tuple_element_t<K, Decayed>>;
      if (!all) return std::optional<A>{};
      if (args[K] == nullptr) {
        all = false;
        why = "argument " + std::to_string(K + 1) + " is missing";
        return std::optional<A>{};
      }
      auto v = ArgTraits<A>::from_variant(args[K]);
      if (!v) {
        all = false;
        why = argument_mismatch(K, ArgTraits<A>::type, e::Variant::type_of(args[K]));
      }
      return v;
    };
    (void)one;
    std::tuple<std::optional<std::remove_cvref_t<Args>>...> parts{
        one(std::integral_constant<size_t, I>{})...};
    if (!all) return std::nullopt;
    return Decayed{std::move(*std::get<I>(parts))...};
  }

  template <size_t... I>
  static Decayed read_each(const GDExtensionConstTypePtr* args, std::index_sequence<I...>) {
    (void)args;
    return Decayed{std::remove_cvref_t<Args>(
        ArgTraits<std::remove_cvref_t<Args>>::from_ptr(args[I]))...};
  }
};

// Finishes a dynamic call: 1337 for a failed one, OK otherwise.
inline void finish_call(GDExtensionCallError* r_error, bool ok) noexcept {
  if (!ok) return fail_call(r_error);
  if (r_error != nullptr) *r_error = GDExtensionCallError{GDEXTENSION_CALL_OK, 0, 0};
}

// The two entry points and the registration of a static method F. Static methods take no
// instance.
template <auto F>
struct StaticMethod;

template <class R, class... Args, R (*F)(Args...)>
struct StaticMethod<F> {
  using Sig = Signature<R, Args...>;
  static constexpr size_t arity = Sig::arity;

  static void call(void* userdata, GDExtensionClassInstancePtr,
                   const GDExtensionConstVariantPtr* args, GDExtensionInt count,
                   GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) noexcept {
    const MethodPlace& place = *static_cast<const MethodPlace*>(userdata);
    std::optional<typename Sig::Decayed> converted;
    bool ok = guarded_call(place, [&] {
      std::string why;
      converted = Sig::convert(args, count, why);
      if (!converted) {
        report_bad_arguments(place, why);
        return;
      }
      Sig::set_result(r_return, std::move(*converted), F);
    });
    finish_call(r_error, ok && converted.has_value());
  }

  static void ptrcall(void* userdata, GDExtensionClassInstancePtr,
                      const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret) noexcept {
    const MethodPlace& place = *static_cast<const MethodPlace*>(userdata);
    guarded_call(place, [&] { Sig::write_result(r_ret, Sig::read_typed(args), F); });
  }

  static void register_as(const MethodPlace& place, uint32_t flags,
                          std::array<const char*, arity> parameter_names) {
    Sig::register_as(place, flags | GDEXTENSION_METHOD_FLAG_STATIC, parameter_names, &call,
                     &ptrcall);
  }
};

}  // namespace ves::ext
