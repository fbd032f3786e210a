#pragma once
// The engine's values as the library holds them: each class is exactly the engine's opaque
// storage for its type (String and StringName 8 bytes, Dictionary and Array 8, a packed array
// 16, a Variant 24), made, copied, read and destroyed only through the binding's table. The
// representation behind the storage is the engine's alone.
//
// Dictionaries and Arrays share their contents on copy, as scripts see them; Strings and
// packed arrays are values. A value must be used on the engine thread while the table is held;
// one outliving the table is abandoned rather than destroyed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/api.hpp"
#include "engine/gdextension.hpp"

namespace ves::engine {

using Vector2 = gde::Vector2;
using Vector2i = gde::Vector2i;
using Vector3 = gde::Vector3;
using Color = gde::Color;

class Variant;

namespace detail {

// Storage of N bytes that the engine constructs and destroys.
template <size_t N>
struct alignas(8) Opaque {
  unsigned char bytes[N];
};

enum class Kind { string, string_name, dictionary, array, packed_int32, packed_vector2,
                  packed_vector3, packed_color };

// The type's functions in the table (throws when it is not held), or null when not held.
const TypeFunctions& functions(Kind kind);
const TypeFunctions* functions_if_held(Kind kind) noexcept;

// What every opaque value but the Variant shares: made empty, copied and destroyed by the
// type's own engine functions, and written over a constructed engine slot of its type.
template <Kind K, size_t N>
class Handle {
 public:
  Handle() { functions(K).make(ptr(), nullptr); }
  Handle(const Handle& o) { copy_from(o.ptr()); }
  Handle& operator=(const Handle& o) {
    if (this != &o) {
      Handle keep(o);
      functions(K).destroy(ptr());
      copy_from(keep.ptr());
    }
    return *this;
  }
  ~Handle() {
    if (const TypeFunctions* f = functions_if_held(K)) f->destroy(ptr());
  }
  // Replaces the value in an already constructed engine slot of this type (a typed call's
  // result).
  void write_into(void* slot) const {
    functions(K).destroy(slot);
    const void* args[] = {ptr()};
    functions(K).copy(slot, args);
  }
  const void* ptr() const { return s_.bytes; }
  void* ptr() { return s_.bytes; }

 protected:
  struct Adopt final {};
  // Storage the engine fills next (a to-type constructor or a copy).
  explicit Handle(Adopt) {}
  void copy_from(const void* p) {
    const void* args[] = {p};
    functions(K).copy(ptr(), args);
  }

 private:
  Opaque<N> s_;
};

}  // namespace detail

class StringName final : public detail::Handle<detail::Kind::string_name, gde::kStringSize> {
 public:
  StringName() = default;
  explicit StringName(std::string_view utf8);
  // A copy of the engine StringName at p.
  static StringName copy_of(const void* p);
  // The name's text, through the engine.
  std::string utf8() const;

 private:
  using Handle::Handle;
};

class String final : public detail::Handle<detail::Kind::string, gde::kStringSize> {
 public:
  String() = default;
  explicit String(std::string_view utf8);
  explicit String(const char* utf8) : String(std::string_view(utf8)) {}
  explicit String(const std::string& utf8) : String(std::string_view(utf8)) {}
  // A copy of the engine String at p.
  static String copy_of(const void* p);
  std::string utf8() const;

 private:
  using Handle::Handle;
  // Its text comes through variant_stringify, which constructs into uninitialised storage.
  friend class StringName;
  friend class Variant;
};

class Dictionary final : public detail::Handle<detail::Kind::dictionary, gde::kDictionarySize> {
 public:
  Dictionary() = default;  // copies share the entries
  // Keeps the place of an existing key; appends a new one.
  void set(const Variant& key, const Variant& value);
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  using Handle::Handle;
  friend class Variant;
};

class Array final : public detail::Handle<detail::Kind::array, gde::kArraySize> {
 public:
  Array() = default;  // copies share the elements
  // An empty Array that holds only values of one built-in type.
  static Array typed(VariantType element);
  void push_back(const Variant& v);
  // Grows with nil (a typed Array with its type's default) or shrinks from the end.
  void resize(size_t n);
  // Overwrites element i, which must exist.
  void set(size_t i, const Variant& v);
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  using Handle::Handle;
  friend class Variant;
};

namespace detail {
template <class T>
constexpr Kind packed_kind();
template <> constexpr Kind packed_kind<int32_t>() { return Kind::packed_int32; }
template <> constexpr Kind packed_kind<Vector2>() { return Kind::packed_vector2; }
template <> constexpr Kind packed_kind<Vector3>() { return Kind::packed_vector3; }
template <> constexpr Kind packed_kind<Color>() { return Kind::packed_color; }
}  // namespace detail

// A packed array of T; values are filled in bulk through the pointer to the first element that
// resize answers.
template <class T>
class PackedArray final
    : public detail::Handle<detail::packed_kind<T>(), gde::kPackedArraySize> {
  using Base = detail::Handle<detail::packed_kind<T>(), gde::kPackedArraySize>;

 public:
  PackedArray() = default;
  static PackedArray copy_of(const void* p);
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Sizes the array to n elements and answers the first of them (null when n is 0); the n
  // elements are contiguous until the array next changes.
  T* resize(size_t n);
  // The first element, null when empty.
  const T* data() const;

 private:
  using Base::Base;
  friend class Variant;
};

using PackedInt32Array = PackedArray<int32_t>;
using PackedVector2Array = PackedArray<Vector2>;
using PackedVector3Array = PackedArray<Vector3>;
using PackedColorArray = PackedArray<Color>;

extern template class PackedArray<int32_t>;
extern template class PackedArray<Vector2>;
extern template class PackedArray<Vector3>;
extern template class PackedArray<Color>;

// One reference to a RefCounted engine object, given up (and the object destroyed with the
// last one) when this goes.
class Ref final {
 public:
  Ref() = default;
  // Takes over a reference the caller holds (a count of 1 from construction).
  static Ref adopt(GDExtensionObjectPtr object) {
    Ref r;
    r.object_ = object;
    return r;
  }
  Ref(Ref&& o) noexcept : object_(o.object_) { o.object_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref();
  GDExtensionObjectPtr get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the object to an engine Ref slot (a typed call's result), which takes a reference of
  // its own.
  void write_into(void* slot) const;

 private:
  GDExtensionObjectPtr object_ = nullptr;
};

class Variant final {
 public:
  Variant();
  Variant(bool v);
  Variant(int64_t v);
  Variant(int v) : Variant(int64_t{v}) {}
  Variant(double v);
  Variant(const char* utf8) : Variant(String(utf8)) {}
  Variant(const String& v);
  Variant(const StringName& v);
  Variant(Vector2 v);
  Variant(Vector2i v);
  Variant(Vector3 v);
  Variant(Color v);
  Variant(const Dictionary& v);
  Variant(const Array& v);
  Variant(const PackedInt32Array& v);
  Variant(const PackedVector2Array& v);
  Variant(const PackedVector3Array& v);
  Variant(const PackedColorArray& v);
  // An Object-typed null for no object (not nil); otherwise the Variant holds a reference of
  // its own.
  Variant(const Ref& v);
  Variant(const Variant& o);
  Variant& operator=(const Variant& o);
  ~Variant();
  static Variant copy_of(const void* p);

  VariantType type() const;
  static int32_t type_of(const void* p);
  bool is_nil() const { return type() == VariantType::nil; }

  // The value, which must be of type T (check type() first).
  template <class T>
  T get() const;

  // The value made into type `to` by the engine's own rule for arguments: the same type as
  // it is, a type the engine converts strictly through the engine's constructor, anything
  // else none.
  static std::optional<Variant> converted(const void* p, VariantType to);

  // Replaces the value of an already constructed engine Variant (a call's result slot).
  void write_into(void* slot) const;
  const void* ptr() const { return s_.bytes; }
  void* ptr() { return s_.bytes; }

 private:
  struct Adopt final {};
  explicit Variant(Adopt) {}
  detail::Opaque<gde::kVariantSize> s_;
};

template <> bool Variant::get<bool>() const;
template <> int64_t Variant::get<int64_t>() const;
template <> double Variant::get<double>() const;
template <> Vector2 Variant::get<Vector2>() const;
template <> Vector2i Variant::get<Vector2i>() const;
template <> Vector3 Variant::get<Vector3>() const;
template <> Color Variant::get<Color>() const;
template <> String Variant::get<String>() const;
template <> Dictionary Variant::get<Dictionary>() const;
template <> Array Variant::get<Array>() const;
template <> PackedInt32Array Variant::get<PackedInt32Array>() const;
template <> PackedVector2Array Variant::get<PackedVector2Array>() const;
template <> PackedVector3Array Variant::get<PackedVector3Array>() const;
template <> PackedColorArray Variant::get<PackedColorArray>() const;

static_assert(sizeof(String) == gde::kStringSize && sizeof(StringName) == gde::kStringSize &&
              sizeof(Dictionary) == gde::kDictionarySize && sizeof(Array) == gde::kArraySize &&
              sizeof(PackedVector2Array) == gde::kPackedArraySize &&
              sizeof(Variant) == gde::kVariantSize);

}  // namespace ves::engine
