#pragma once
// The engine's value types as both sides of the extension seam see them. They are plain C++
// values: the stand-in engine and the extension are built from these same headers, so a value
// crosses the seam as itself. Dictionaries and Arrays are shared by reference, as scripts see
// them; Strings hold UTF-8 text exactly as given.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ves::engine {

// The engine's variant type numbers (its published enumeration); the gaps are the engine types
// this project does not use yet.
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

std::string_view type_name(VariantType t);

class String final {
 public:
  String() = default;
  explicit String(std::string_view utf8) : utf8_(utf8) {}
  explicit String(const char* utf8) : utf8_(utf8) {}
  const std::string& utf8() const { return utf8_; }
  bool operator==(const String&) const = default;

 private:
  std::string utf8_{};
};

// Interned in the real engine; here a distinct text type so the two are never confused.
class StringName final {
 public:
  StringName() = default;
  explicit StringName(std::string_view utf8) : utf8_(utf8) {}
  explicit StringName(const char* utf8) : utf8_(utf8) {}
  const std::string& utf8() const { return utf8_; }
  bool operator==(const StringName&) const = default;

 private:
  std::string utf8_{};
};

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

// An engine object as the extension holds it: an opaque address owned by the engine.
struct ObjectRef final {
  void* ptr = nullptr;
  bool operator==(const ObjectRef&) const = default;
};

// Single-precision vectors, as in an engine built with 32-bit reals; a Vector2 or Vector2i that
// names a horizontal position carries z in y.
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

// The engine's packed arrays: contiguous elements with value semantics (a copy never shows a
// later change of the original). They can be filled in bulk from a vector.
template <class T>
class PackedArray final {
 public:
  PackedArray() = default;
  explicit PackedArray(std::vector<T> values) : values_(std::move(values)) {}
  void push_back(const T& v) { values_.push_back(v); }
  void resize(size_t n) { values_.resize(n); }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  // Reading or writing past the end is a fault, as the engine refuses it.
  const T& operator[](size_t i) const { return values_.at(i); }
  void set(size_t i, const T& v) { values_.at(i) = v; }
  const T* data() const { return values_.data(); }
  T* data() { return values_.data(); }
  const std::vector<T>& values() const { return values_; }
  bool operator==(const PackedArray&) const = default;

 private:
  std::vector<T> values_{};
};

using PackedInt32Array = PackedArray<int32_t>;
using PackedVector2Array = PackedArray<Vector2>;
using PackedVector3Array = PackedArray<Vector3>;
using PackedColorArray = PackedArray<Color>;

// An engine object built on this side of the seam (a resource such as an ArrayMesh), shared by
// every Variant that holds it; copying the Variant never copies the object. Each object has
// its own instance id.
class Object {
 public:
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  uint64_t instance_id() const { return instance_id_; }
  virtual std::string_view get_class() const { return "Object"; }

 protected:
  Object();

 private:
  uint64_t instance_id_ = 0;
};

class RefCounted : public Object {
 public:
  std::string_view get_class() const override { return "RefCounted"; }
};

using ObjectHandle = std::shared_ptr<Object>;

class Variant;
struct DictionaryData;
struct ArrayData;

class Dictionary final {
 public:
  Dictionary();
  // Keeps the place of an existing key; appends a new one.
  void set(const Variant& key, const Variant& value);
  const Variant* find(const Variant& key) const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  const std::vector<std::pair<Variant, Variant>>& entries() const;
  std::vector<Variant> keys() const;
  bool same_as(const Dictionary& o) const { return data_ == o.data_; }
  bool operator==(const Dictionary& o) const;

 private:
  std::shared_ptr<DictionaryData> data_;
};

class Array final {
 public:
  Array();
  // A typed array holds only values of one built-in type.
  static Array typed(VariantType element);
  void push_back(const Variant& v);
  // Grows with nulls or shrinks from the end (a typed array grows with its type's default).
  void resize(size_t n);
  // Overwrites slot i, which must exist; a typed array refuses a value of another type.
  void set(size_t i, const Variant& v);
  void set(size_t i, Variant&& v);
  size_t size() const;
  bool empty() const { return size() == 0; }
  const Variant& operator[](size_t i) const;
  const std::vector<Variant>& values() const;
  // nil for an untyped array.
  VariantType element_type() const;
  bool same_as(const Array& o) const { return data_ == o.data_; }
  bool operator==(const Array& o) const;

 private:
  std::shared_ptr<ArrayData> data_;
};

class Variant final {
 public:
  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int64_t v) : v_(v) {}
  Variant(int v) : v_(int64_t{v}) {}
  Variant(double v) : v_(v) {}
  Variant(String v) : v_(std::move(v)) {}
  Variant(const char* utf8) : v_(String(utf8)) {}
  Variant(StringName v) : v_(std::move(v)) {}
  Variant(Color v) : v_(v) {}
  Variant(ObjectRef v) : v_(v) {}
  Variant(Dictionary v) : v_(std::move(v)) {}
  Variant(Array v) : v_(std::move(v)) {}
  Variant(Vector2 v) : v_(v) {}
  Variant(Vector2i v) : v_(v) {}
  Variant(Vector3 v) : v_(v) {}
  Variant(PackedInt32Array v) : v_(std::move(v)) {}
  Variant(PackedVector2Array v) : v_(std::move(v)) {}
  Variant(PackedVector3Array v) : v_(std::move(v)) {}
  Variant(PackedColorArray v) : v_(std::move(v)) {}
  Variant(ObjectHandle v) : v_(std::move(v)) {}
  template <class T>
    requires std::derived_from<T, Object>
  Variant(std::shared_ptr<T> v) : v_(ObjectHandle(std::move(v))) {}

  VariantType type() const;
  bool is_nil() const { return type() == VariantType::nil; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T>
  const T& as() const { return std::get<T>(v_); }
  bool operator==(const Variant& o) const { return v_ == o.v_; }

  // The object of a Variant holding one of this side's objects, as T; null otherwise.
  template <class T>
  std::shared_ptr<T> object_as() const {
    const auto* h = get_if<ObjectHandle>();
    return h ? std::dynamic_pointer_cast<T>(*h) : nullptr;
  }

 private:
  std::variant<std::monostate, bool, int64_t, double, String, StringName, Color, ObjectRef,
               Dictionary, Array, Vector2, Vector2i, Vector3, PackedInt32Array,
               PackedVector2Array, PackedVector3Array, PackedColorArray, ObjectHandle>
      v_{};
};

struct DictionaryData final {
  std::vector<std::pair<Variant, Variant>> entries{};
};

struct ArrayData final {
  VariantType element = VariantType::nil;
  std::vector<Variant> values{};
};

// How a script printing the value would read it (Dictionaries and Arrays in their order).
std::string to_text(const Variant& v);

}  // namespace ves::engine
