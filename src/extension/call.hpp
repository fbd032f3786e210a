#pragma once
// The method-call boundary: every script-visible method enters through a dynamic call (engine
// values, checked count and types) or a typed call (native pointers), runs on the engine
// thread only, and turns any fault into one report and a failed call. Nothing escapes into the
// engine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/interface.hpp"
#include "extension/binding.hpp"

namespace ves::ext {

// The library's own call-error code for every failed call (not one of the engine's codes).
inline constexpr int32_t call_error_failed = 1337;

// Where a method lives, for its reports; the method's user data points at one of these.
struct MethodPlace final {
  const char* class_name = "";
  const char* method_name = "";
};

std::string place_text(const MethodPlace& place);

// A float result that scripts receive as a 32-bit value widened to 64 bits.
struct Float32 final {
  float value = 0.0f;
};

template <class T>
struct ArgTraits;

template <>
struct ArgTraits<e::String> {
  static constexpr e::VariantType type = e::VariantType::string;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_none;
  static std::optional<e::String> from_variant(const e::Variant& v) {
    if (auto* s = v.get_if<e::String>()) return *s;
    if (auto* n = v.get_if<e::StringName>()) return e::String(n->utf8());
    return std::nullopt;
  }
  static const e::String& from_ptr(const void* p) { return *static_cast<const e::String*>(p); }
};

template <>
struct ArgTraits<int64_t> {
  static constexpr e::VariantType type = e::VariantType::integer;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_int_is_int64;
  static std::optional<int64_t> from_variant(const e::Variant& v) {
    if (auto* i = v.get_if<int64_t>()) return *i;
    return std::nullopt;
  }
  static int64_t from_ptr(const void* p) { return *static_cast<const int64_t*>(p); }
};

template <>
struct ArgTraits<double> {
  static constexpr e::VariantType type = e::VariantType::real;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_real_is_double;
  static std::optional<double> from_variant(const e::Variant& v) {
    if (auto* d = v.get_if<double>()) return *d;
    if (auto* i = v.get_if<int64_t>()) return double(*i);
    return std::nullopt;
  }
  // Typed calls pass every float as a double, whatever its size metadata says.
  static double from_ptr(const void* p) { return *static_cast<const double*>(p); }
};

template <class T>
struct ResultTraits {
  static constexpr e::VariantType type = ArgTraits<T>::type;
  static constexpr e::MethodArgumentMetadata metadata = ArgTraits<T>::metadata;
  static constexpr uint32_t usage = e::property_usage_default;
  static e::Variant to_variant(T v) { return e::Variant(std::move(v)); }
  static void write(void* r, T v) { *static_cast<T*>(r) = std::move(v); }
};

// A container result, handed over as itself.
template <class T, e::VariantType Type>
struct ContainerResult {
  static constexpr e::VariantType type = Type;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_none;
  static constexpr uint32_t usage = e::property_usage_default;
  static e::Variant to_variant(T v) { return e::Variant(std::move(v)); }
  static void write(void* r, T v) { *static_cast<T*>(r) = std::move(v); }
};

template <>
struct ResultTraits<e::Dictionary> : ContainerResult<e::Dictionary, e::VariantType::dictionary> {};
template <>
struct ResultTraits<e::Array> : ContainerResult<e::Array, e::VariantType::array> {};

template <>
struct ResultTraits<Float32> {
  static constexpr e::VariantType type = e::VariantType::real;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_real_is_float;
  static constexpr uint32_t usage = e::property_usage_default;
  static e::Variant to_variant(Float32 v) { return e::Variant(double(v.value)); }
  static void write(void* r, Float32 v) { *static_cast<double*>(r) = double(v.value); }
};

template <>
struct ResultTraits<e::Variant> {
  static constexpr e::VariantType type = e::VariantType::nil;
  static constexpr e::MethodArgumentMetadata metadata = e::metadata_none;
  static constexpr uint32_t usage = e::property_usage_default | e::property_usage_nil_is_variant;
  static e::Variant to_variant(e::Variant v) { return v; }
  static void write(void* r, e::Variant v) { *static_cast<e::Variant*>(r) = std::move(v); }
};

// The node classes' argument and result kinds: 32-bit float and bool arguments, stereo frame
// arrays, and vector results.

// A float parameter a method uses in single precision: scripts pass 64-bit floats (or ints),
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

// Runs body on the engine thread; any fault becomes one report naming the method. Returns
// whether the body completed.
template <class Body>
bool guarded_call(const MethodPlace& place, Body&& body) noexcept {
  try {
    require_engine_thread();
    body();
    return true;
  } catch (...) {
    report_current_fault(place_text(place));
    return false;
  }
}

void fail_call(e::CallError* r_error) noexcept;
// Reports a dynamic call whose arguments do not fit the method.
void report_bad_arguments(const MethodPlace& place, std::string_view why) noexcept;
std::string argument_mismatch(size_t index, e::VariantType wanted, e::VariantType got);

// What a method of parameters Args and result R needs at the boundary: the argument checks of
// a dynamic call, the typed argument reading, and the description the engine registers.
template <class R, class... Args>
struct Signature {
  using Decayed = std::tuple<std::remove_cvref_t<Args>...>;
  static constexpr size_t arity = sizeof...(Args);

  // The arguments of a dynamic call, or none (with the reason) when they do not fit. Reads no
  // argument before its count and its type are checked.
  static std::optional<Decayed> convert(const e::Variant* const* args, int64_t count,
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

  static Decayed read_typed(const void* const* args) {
    return read_each(args, std::index_sequence_for<Args...>{});
  }

  static void set_result(e::Variant* r_return, Decayed&& args, auto&& invoke) {
    if constexpr (std::is_void_v<R>) {
      std::apply(invoke, std::move(args));
    } else {
      e::Variant out = ResultTraits<R>::to_variant(std::apply(invoke, std::move(args)));
      if (r_return != nullptr) *r_return = std::move(out);
    }
  }

  static void write_result(void* r_ret, Decayed&& args, auto&& invoke) {
    if constexpr (std::is_void_v<R>) {
      std::apply(invoke, std::move(args));
    } else {
      R out = std::apply(invoke, std::move(args));
      if (r_ret != nullptr) ResultTraits<R>::write(r_ret, std::move(out));
    }
  }

  static void register_as(const MethodPlace& place, uint32_t flags,
                          const std::array<const char*, arity>& parameter_names,
                          e::MethodCall call, e::MethodPtrCall ptrcall) {
    e::StringName name(place.method_name);
    std::array<e::StringName, arity> pnames;
    std::array<e::PropertyInfo, arity + 1> pinfo{};
    std::array<e::MethodArgumentMetadata, arity + 1> pmeta{};
    constexpr e::VariantType types[] = {ArgTraits<std::remove_cvref_t<Args>>::type...,
                                        e::VariantType::nil};
    constexpr e::MethodArgumentMetadata metas[] = {
        ArgTraits<std::remove_cvref_t<Args>>::metadata..., e::metadata_none};
    for (size_t i = 0; i < arity; ++i) {
      pnames[i] = e::StringName(parameter_names[i]);
      pinfo[i].type = types[i];
      pinfo[i].name = &pnames[i];
      pmeta[i] = metas[i];
    }
    e::StringName empty;
    e::PropertyInfo ret{};
    e::ClassMethodInfo info{};
    info.name = &name;
    info.method_userdata = const_cast<MethodPlace*>(&place);
    info.call_func = call;
    info.ptrcall_func = ptrcall;
    info.method_flags = flags;
    if constexpr (!std::is_void_v<R>) {
      ret.type = ResultTraits<R>::type;
      ret.name = &empty;
      ret.usage = ResultTraits<R>::usage;
      info.has_return_value = 1;
      info.return_value_info = &ret;
      info.return_value_metadata = ResultTraits<R>::metadata;
    }
    info.argument_count = uint32_t(arity);
    info.arguments_info = pinfo.data();
    info.arguments_metadata = pmeta.data();
    info.default_argument_count = 0;
    register_method(place.class_name, info);
  }

 private:
  template <size_t... I>
  static std::optional<Decayed> convert_each(const e::Variant* const* args, std::string& why,
                                             std::index_sequence<I...>) {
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
      auto v = ArgTraits<A>::from_variant(*args[K]);
      if (!v) {
        all = false;
        why = argument_mismatch(K, ArgTraits<A>::type, args[K]->type());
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
  static Decayed read_each(const void* const* args, std::index_sequence<I...>) {
    (void)args;
    return Decayed{std::remove_cvref_t<Args>(
        ArgTraits<std::remove_cvref_t<Args>>::from_ptr(args[I]))...};
  }
};

// Finishes a dynamic call: 1337 for a failed one, OK otherwise.
inline void finish_call(e::CallError* r_error, bool ok) noexcept {
  if (!ok) return fail_call(r_error);
  if (r_error != nullptr) *r_error = e::CallError{};
}

// The two entry points and the registration of a static method F. Static methods take no
// instance.
template <auto F>
struct StaticMethod;

template <class R, class... Args, R (*F)(Args...)>
struct StaticMethod<F> {
  using Sig = Signature<R, Args...>;
  static constexpr size_t arity = Sig::arity;

  static void call(void* userdata, e::ClassInstancePtr, const e::Variant* const* args,
                   int64_t count, e::Variant* r_return, e::CallError* r_error) noexcept {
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

  static void ptrcall(void* userdata, e::ClassInstancePtr, const void* const* args,
                      void* r_ret) noexcept {
    const MethodPlace& place = *static_cast<const MethodPlace*>(userdata);
    guarded_call(place, [&] { Sig::write_result(r_ret, Sig::read_typed(args), F); });
  }

  static void register_as(const MethodPlace& place, uint32_t flags,
                          std::array<const char*, arity> parameter_names) {
    Sig::register_as(place, flags | e::method_flag_static, parameter_names, &call, &ptrcall);
  }
};

}  // namespace ves::ext
