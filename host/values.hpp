#pragma once
// The test engine's own values, as it keeps them behind the interface. Each class is laid out
// as the engine's opaque value of the same name (String, StringName, Dictionary and Array are
// one 8-byte handle, a packed array a 16-byte handle, a Variant 24 bytes), so a pointer to one
// of these is exactly what the interface passes for that type: the library receives them only
// as untyped storage and can reach them only through interface functions. Tests build and read
// the same classes as plain C++ values.
//
// Every handle is checked when the library hands it back: a handle the engine did not make,
// one already destroyed, or one of another type is a foreign pointer (see Engine::violations).
// Dictionaries and Arrays are shared by reference, as scripts see them; packed arrays and
// Strings are values. Strings hold UTF-8 text exactly as given.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ves::host {

// The engine's variant type numbers; the gaps are types the library does not use (the engine
// refuses them here as values it does not model).
enum class VariantType : int32_t {
  nil = 0,
  boolean = 1,
  integer = 2,
  real = 3,
  string = 4,
  vector2 = 5,
  vector2i = 6,
  vector3 = 9,
  color = 20,
  string_name = 21,
  object = 24,
  dictionary = 27,
  array = 28,
  packed_int32_array = 30,
  packed_vector2_array = 35,
  packed_vector3_array = 36,
  packed_color_array = 37,
};

// The type numbers this engine models (every other number is refused).
bool is_modelled(int32_t type_number);
std::string_view type_name(VariantType t);

// ---- the engine's numbers tests compare with ------------------------------------------------

enum InitializationLevel : int32_t {
  level_core = 0,
  level_servers = 1,
  level_scene = 2,
  level_editor = 3,
};

enum CallErrorCode : int32_t {
  call_ok = 0,
  call_error_invalid_method = 1,
  call_error_invalid_argument = 2,
  call_error_too_many_arguments = 3,
  call_error_too_few_arguments = 4,
  call_error_instance_is_null = 5,
  call_error_method_not_const = 6,
};

struct CallError final {
  int32_t error = call_ok;
  int32_t argument = 0;
  int32_t expected = 0;
};

enum MethodFlags : uint32_t {
  method_flag_normal = 1,
  method_flag_editor = 2,
  method_flag_const = 4,
  method_flag_virtual = 8,
  method_flag_vararg = 16,
  method_flag_static = 32,
};

enum MethodArgumentMetadata : int32_t {
  metadata_none = 0,
  metadata_int_is_int8 = 1,
  metadata_int_is_int16 = 2,
  metadata_int_is_int32 = 3,
  metadata_int_is_int64 = 4,
  metadata_int_is_uint8 = 5,
  metadata_int_is_uint16 = 6,
  metadata_int_is_uint32 = 7,
  metadata_int_is_uint64 = 8,
  metadata_real_is_float = 9,
  metadata_real_is_double = 10,
};

inline constexpr uint32_t property_hint_none = 0;
inline constexpr uint32_t property_hint_resource_type = 17;
inline constexpr uint32_t property_hint_array_type = 31;
inline constexpr uint32_t property_usage_default = 6;
inline constexpr uint32_t property_usage_nil_is_variant = 1u << 17;
inline constexpr int32_t notification_postinitialize = 0;

// ---- inline values (laid out as the engine's) -----------------------------------------------

struct Color final {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
  bool operator==(const Color&) const = default;

  // An HTML colour code: an optional '#', then 3, 4, 6 or 8 hexadecimal digits of either case
  // (RGB, RGBA, RRGGBB, RRGGBBAA).
  static bool html_is_valid(std::string_view code);
  // The colour of a valid code; none for an invalid one (the engine then reports an error and
  // answers the default colour).
  static std::optional<Color> html(std::string_view code);
};

// Single-precision vectors, as in an engine built with 32-bit reals.
struct Vector2 final {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Vector2&) const = default;
};

struct Vector2i final {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Vector2i&) const = default;
};

struct Vector3 final {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const Vector3&) const = default;
};

// ---- handles ----------------------------------------------------------------------------------

namespace detail {
struct TextNode;
struct DictionaryNode;
struct ArrayNode;
template <class T>
struct PackedNode;
}  // namespace detail

class String final {
 public:
  String();
  explicit String(std::string_view utf8);
  explicit String(const char* utf8) : String(std::string_view(utf8)) {}
  String(const String& o);
  String& operator=(const String& o);
  ~String();
  const std::string& utf8() const;
  bool operator==(const String& o) const { return utf8() == o.utf8(); }

 private:
  friend struct HandleAccess;
  detail::TextNode* node_;
};

// Interned in the real engine; here a distinct text type so the two are never confused.
class StringName final {
 public:
  StringName();
  explicit StringName(std::string_view utf8);
  explicit StringName(const char* utf8) : StringName(std::string_view(utf8)) {}
  StringName(const StringName& o);
  StringName& operator=(const StringName& o);
  ~StringName();
  const std::string& utf8() const;
  bool operator==(const StringName& o) const { return utf8() == o.utf8(); }

 private:
  friend struct HandleAccess;
  detail::TextNode* node_;
};

// The engine's packed arrays: contiguous elements with value semantics (a copy never shows a
// later change of the original).
template <class T>
class PackedArray final {
 public:
  PackedArray();
  explicit PackedArray(std::vector<T> values);
  PackedArray(const PackedArray& o);
  PackedArray& operator=(const PackedArray& o);
  ~PackedArray();
  void push_back(const T& v) { values_mut().push_back(v); }
  void resize(size_t n) { values_mut().resize(n); }
  size_t size() const { return values().size(); }
  bool empty() const { return values().empty(); }
  // Reading or writing past the end is a fault, as the engine refuses it.
  const T& operator[](size_t i) const { return values().at(i); }
  void set(size_t i, const T& v) { values_mut().at(i) = v; }
  const T* data() const { return values().data(); }
  T* data() { return values_mut().data(); }
  const std::vector<T>& values() const;
  bool operator==(const PackedArray& o) const { return values() == o.values(); }

 private:
  friend struct HandleAccess;
  std::vector<T>& values_mut();
  detail::PackedNode<T>* node_;
  uint64_t seal_;
};

using PackedInt32Array = PackedArray<int32_t>;
using PackedVector2Array = PackedArray<Vector2>;
using PackedVector3Array = PackedArray<Vector3>;
using PackedColorArray = PackedArray<Color>;

class Object;
class Variant;

// A Variant's hold on an engine object. For a RefCounted object every hold is one of the
// engine's references (the object goes when the last reference does); any other object lives
// until it is freed, and a hold on a freed one reads as no object to the engine.
class ObjectHandle final {
 public:
  ObjectHandle() = default;
  explicit ObjectHandle(std::shared_ptr<Object> object);
  ObjectHandle(const ObjectHandle& o);
  ObjectHandle& operator=(const ObjectHandle& o);
  ~ObjectHandle();
  Object* get() const { return object_.get(); }
  const std::shared_ptr<Object>& shared() const { return object_; }
  bool operator==(const ObjectHandle& o) const { return object_ == o.object_; }

 private:
  std::shared_ptr<Object> object_{};
};

class Dictionary final {
 public:
  Dictionary();
  Dictionary(const Dictionary& o);  // shares the entries, as the engine's copy does
  Dictionary& operator=(const Dictionary& o);
  ~Dictionary();
  // Keeps the place of an existing key; appends a new one.
  void set(const Variant& key, const Variant& value);
  const Variant* find(const Variant& key) const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  // The entries in insertion order (a copy; the Dictionary keeps its own).
  std::vector<std::pair<Variant, Variant>> entries() const;
  std::vector<Variant> keys() const;
  bool same_as(const Dictionary& o) const;
  bool operator==(const Dictionary& o) const;

 private:
  friend struct HandleAccess;
  detail::DictionaryNode* node_;
};

class Array final {
 public:
  Array();
  Array(const Array& o);  // shares the elements, as the engine's copy does
  Array& operator=(const Array& o);
  ~Array();
  // A typed array holds only values of one built-in type.
  static Array typed(VariantType element);
  void push_back(const Variant& v);
  // Grows with nulls or shrinks from the end (a typed array grows with its type's default).
  void resize(size_t n);
  // Overwrites slot i, which must exist; a typed array refuses a value of another type.
  void set(size_t i, const Variant& v);
  size_t size() const;
  bool empty() const { return size() == 0; }
  const Variant& operator[](size_t i) const;
  const std::vector<Variant>& values() const;
  // nil for an untyped array.
  VariantType element_type() const;
  bool same_as(const Array& o) const;
  bool operator==(const Array& o) const;

 private:
  friend struct HandleAccess;
  detail::ArrayNode* node_;
};

// 24 bytes as the engine's: a sealed type word, then 16 bytes holding the value inline (nil,
// bool, int, float, vectors, Color) or the value's own handle.
class alignas(8) Variant final {
 public:
  Variant();
  Variant(bool v);
  Variant(int64_t v);
  Variant(int v) : Variant(int64_t{v}) {}
  Variant(double v);
  Variant(String v);
  Variant(const char* utf8) : Variant(String(utf8)) {}
  Variant(StringName v);
  Variant(Color v);
  Variant(Vector2 v);
  Variant(Vector2i v);
  Variant(Vector3 v);
  Variant(Dictionary v);
  Variant(Array v);
  Variant(PackedInt32Array v);
  Variant(PackedVector2Array v);
  Variant(PackedVector3Array v);
  Variant(PackedColorArray v);
  Variant(ObjectHandle v);
  template <class T>
    requires std::derived_from<T, Object>
  Variant(std::shared_ptr<T> v) : Variant(ObjectHandle(std::shared_ptr<Object>(std::move(v)))) {}
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&& o) noexcept;
  ~Variant();

  VariantType type() const;
  bool is_nil() const { return type() == VariantType::nil; }
  // The value as T when it holds a T (int64_t, double, bool, String, ... ObjectHandle).
  template <class T>
  const T* get_if() const;
  template <class T>
  const T& as() const;
  bool operator==(const Variant& o) const;

  // The object of a Variant holding one, as T; null otherwise.
  template <class T>
  std::shared_ptr<T> object_as() const {
    const auto* h = get_if<ObjectHandle>();
    return h ? std::dynamic_pointer_cast<T>(h->shared()) : nullptr;
  }

 private:
  friend struct HandleAccess;
  uint64_t word_;
  alignas(8) unsigned char payload_[16];
};

static_assert(sizeof(String) == 8 && sizeof(StringName) == 8 && sizeof(Dictionary) == 8 &&
              sizeof(Array) == 8 && sizeof(PackedInt32Array) == 16 &&
              sizeof(PackedColorArray) == 16 && sizeof(Variant) == 24);

// ---- engine objects ---------------------------------------------------------------------------

// An engine object. The address the library holds is the object's own; the engine checks
// every address handed back against the objects it made and has not destroyed.
class Object {
 public:
  explicit Object(std::string class_name);
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  uint64_t instance_id() const { return instance_id_; }
  // The engine class (for an extension instance: the engine class it extends).
  const std::string& get_class() const { return class_name_; }
  bool is_ref_counted() const;

 private:
  uint64_t instance_id_ = 0;
  std::string class_name_{};
};

// How a script printing the value would read it (Dictionaries and Arrays in their order).
std::string to_text(const Variant& v);

// ---- templates ---------------------------------------------------------------------------------

namespace detail {
template <class T>
constexpr VariantType type_of();
template <> constexpr VariantType type_of<bool>() { return VariantType::boolean; }
template <> constexpr VariantType type_of<int64_t>() { return VariantType::integer; }
template <> constexpr VariantType type_of<double>() { return VariantType::real; }
template <> constexpr VariantType type_of<String>() { return VariantType::string; }
template <> constexpr VariantType type_of<StringName>() { return VariantType::string_name; }
template <> constexpr VariantType type_of<Color>() { return VariantType::color; }
template <> constexpr VariantType type_of<Vector2>() { return VariantType::vector2; }
template <> constexpr VariantType type_of<Vector2i>() { return VariantType::vector2i; }
template <> constexpr VariantType type_of<Vector3>() { return VariantType::vector3; }
template <> constexpr VariantType type_of<Dictionary>() { return VariantType::dictionary; }
template <> constexpr VariantType type_of<Array>() { return VariantType::array; }
template <> constexpr VariantType type_of<PackedInt32Array>() { return VariantType::packed_int32_array; }
template <> constexpr VariantType type_of<PackedVector2Array>() { return VariantType::packed_vector2_array; }
template <> constexpr VariantType type_of<PackedVector3Array>() { return VariantType::packed_vector3_array; }
template <> constexpr VariantType type_of<PackedColorArray>() { return VariantType::packed_color_array; }
template <> constexpr VariantType type_of<ObjectHandle>() { return VariantType::object; }
[[noreturn]] void bad_variant_access(VariantType held, VariantType wanted);
}  // namespace detail

template <class T>
const T* Variant::get_if() const {
  if (type() != detail::type_of<T>()) return nullptr;
  return std::launder(reinterpret_cast<const T*>(payload_));
}

template <class T>
const T& Variant::as() const {
  const T* p = get_if<T>();
  if (p == nullptr) detail::bad_variant_access(type(), detail::type_of<T>());
  return *p;
}

}  // namespace ves::host
