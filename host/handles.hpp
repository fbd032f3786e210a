#pragma once
// What lies behind the engine's handles, and the checks the interface runs on every handle the
// library hands back. Private to the engine: tests see only values.hpp.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values.hpp"

namespace ves::host {

namespace detail {

enum class Kind : uint32_t {
  string = 1,
  string_name,
  dictionary,
  array,
  packed_int32,
  packed_vector2,
  packed_vector3,
  packed_color,
};

// Every node registers itself while it lives, so a handle can be checked to be a live one of
// its kind before the engine reads through it.
struct Node {
  explicit Node(Kind k);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  Kind kind;
  // The scenario whose library had it made (made while a LibraryMade lived), 0 for the
  // engine's own values.
  uint64_t made_for;
};

bool is_live(const void* node, Kind kind);

// While one lives on a thread, every value made there is one the library asked for: an
// interface function constructing into the library's storage. Such values are counted until
// they are destroyed, as the real engine counts its values and reports the ones left at exit.
class LibraryMade final {
 public:
  explicit LibraryMade(uint64_t scenario);
  ~LibraryMade();
  LibraryMade(const LibraryMade&) = delete;
  LibraryMade& operator=(const LibraryMade&) = delete;

 private:
  uint64_t outer_;
};

// The values made for the scenario's library that live now, by kind.
std::map<Kind, size_t> library_values(uint64_t scenario);
std::string_view kind_name(Kind k);

struct TextNode final : Node {
  TextNode(Kind k, std::string t) : Node(k), text(std::move(t)) {}
  std::string text;
};

struct DictionaryData final {
  // A deque keeps every entry where it is while others are appended: the library may hold the
  // address of a value between two lookups.
  std::deque<std::pair<Variant, Variant>> entries{};
  Variant* find(const Variant& key);
};

struct DictionaryNode final : Node {
  explicit DictionaryNode(std::shared_ptr<DictionaryData> d)
      : Node(Kind::dictionary), data(std::move(d)) {}
  std::shared_ptr<DictionaryData> data;
};

struct ArrayData final {
  VariantType element = VariantType::nil;
  std::vector<Variant> values{};
};

struct ArrayNode final : Node {
  explicit ArrayNode(std::shared_ptr<ArrayData> d) : Node(Kind::array), data(std::move(d)) {}
  std::shared_ptr<ArrayData> data;
};

template <class T>
constexpr Kind packed_kind();
template <> constexpr Kind packed_kind<int32_t>() { return Kind::packed_int32; }
template <> constexpr Kind packed_kind<Vector2>() { return Kind::packed_vector2; }
template <> constexpr Kind packed_kind<Vector3>() { return Kind::packed_vector3; }
template <> constexpr Kind packed_kind<Color>() { return Kind::packed_color; }

// Copies share the elements until one of them is written, as the engine's packed arrays do:
// putting a packed array into a Variant or an Array copies no element.
template <class T>
struct PackedNode final : Node {
  explicit PackedNode(std::shared_ptr<std::vector<T>> v)
      : Node(packed_kind<T>()), values(std::move(v)) {}
  std::shared_ptr<std::vector<T>> values;
};

// A handle the library destroyed holds this in place of its node, so a later use reads as
// foreign and the C++ destructor leaves it alone.
inline constexpr uintptr_t kDestroyed = 0xDEAD'0000'DEAD'0000u;
inline constexpr uint64_t kPackedSeal = 0x5041'434B'4544'0000u;
inline constexpr uint64_t kVariantSeal = 0x5A17'C0DE'0000'0000u;
inline constexpr uint64_t kVariantDestroyed = 0xDEAD'DEAD'DEAD'0000u;

template <class N>
bool destroyed(const N* n) {
  return reinterpret_cast<uintptr_t>(n) == kDestroyed;
}

template <class N>
N* mark_destroyed() {
  return reinterpret_cast<N*>(kDestroyed);
}

}  // namespace detail

// The engine's side of the handles: checked reads of storage the library passed, and
// construction into storage it supplied.
struct HandleAccess final {
  // The value behind a pointer the library handed back, or null when the storage holds no live
  // value of that type (foreign, destroyed, uninitialised, another type).
  static const String* string(const void* p);
  static const StringName* string_name(const void* p);
  static Dictionary* dictionary(const void* p);
  static Array* array(const void* p);
  template <class T>
  static PackedArray<T>* packed(const void* p);
  static Variant* variant(const void* p);

  // Destroys the value in place and marks the storage destroyed.
  static void destroy_string(String* s);
  static void destroy_string_name(StringName* s);
  static void destroy_dictionary(Dictionary* d);
  static void destroy_array(Array* a);
  template <class T>
  static void destroy_packed(PackedArray<T>* a);
  static void destroy_variant(Variant* v);

  static detail::DictionaryData& data(const Dictionary& d);
  static detail::ArrayData& data(const Array& a);
  template <class T>
  static std::vector<T>& values(PackedArray<T>& a) { return a.values_mut(); }
  // The address a Variant's payload value has (a String inside a Variant is a String handle).
  static void* payload(Variant& v) { return v.payload_; }
};

}  // namespace ves::host
