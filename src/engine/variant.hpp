#pragma once
// The engine's value types as both sides of the extension seam see them. They are plain C++
// values: the stand-in engine and the extension are built from these same headers, so a value
// crosses the seam as itself. Dictionaries and Arrays are shared by reference, as scripts see
// them; Strings hold UTF-8 text exactly as given.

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

  VariantType type() const;
  bool is_nil() const { return type() == VariantType::nil; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T>
  const T& as() const { return std::get<T>(v_); }
  bool operator==(const Variant& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, String, StringName, Color, ObjectRef,
               Dictionary, Array>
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
