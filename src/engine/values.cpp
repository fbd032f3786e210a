/*
 * Builds, copies, reads and destroys engine values by calling function pointers from the binding's
 * table. A() fetches that table and throws without it, while the destructors of Handle and Variant
 * use the lookups that answer null and then skip their work. C++ data enters a Variant through
 * from_value and comes back through to_value, both indexed by type number. Storage made with Adopt
 * is raw until an engine constructor fills it, whereas write_into expects a slot that already
 * holds a value. Writes into a Dictionary or Array fetch the slot from the engine first and then
 * replace the Variant in it.
 */
#include "engine/values.hpp"

#include <stdexcept>

#include "engine/method_cache.hpp"

namespace ves::engine {

namespace {

const detail::Api& A() { return detail::api(); }

// Built-in methods share one call shape: the value, an array of argument pointers, a result slot
// and the argument count. With no arguments the array can be null. The cast is needed because the
// shape takes a mutable value even for a method that only reads.
int64_t builtin_size(GDExtensionPtrBuiltInMethod size, const void* self) {
  int64_t n = 0;
  size(const_cast<void*>(self), nullptr, &n, 0);
  return n;
}

// Arguments go by address, so want has to stay alive until the call returns. The result is the
// engine's error code, where 0 means success.
void builtin_resize(GDExtensionPtrBuiltInMethod resize, void* self, size_t n) {
  auto want = int64_t(n);
  const void* args[] = {&want};
  int64_t error = 0;
  resize(self, args, &error, 1);
  if (error != 0) throw std::runtime_error("the engine refused to resize an array");
}

// A Variant of an inline value or an engine value of type t.
void from_value(void* dst, VariantType t, const void* value) {
  A().from_type[size_t(t)](dst, const_cast<void*>(value));
}

// Nothing here checks that the variant holds type t; the caller must know it. For an opaque type
// dst must be raw storage, because the engine constructs into it.
void to_value(void* dst, VariantType t, const void* variant) {
  A().to_type[size_t(t)](dst, const_cast<void*>(variant));
}

}  // namespace

// Answers null instead of throwing so that a destructor can run after the table is gone. A new
// Kind needs a case here, or its lookups end at the final null.
const detail::TypeFunctions* detail::functions_if_held(Kind kind) noexcept {
  const Api* a = api_if_held();
  if (a == nullptr) return nullptr;
  switch (kind) {
    case Kind::string: return &a->string;
    case Kind::string_name: return &a->string_name;
    case Kind::dictionary: return &a->dictionary;
    case Kind::array: return &a->array;
    case Kind::packed_int32: return &a->packed_int32;
    case Kind::packed_vector2: return &a->packed_vector2;
    case Kind::packed_vector3: return &a->packed_vector3;
    case Kind::packed_color: return &a->packed_color;
  }
  return nullptr;
}

const detail::TypeFunctions& detail::functions(Kind kind) {
  A();  // throws when not held
  return *functions_if_held(kind);
}

// ---- StringName and String --------------------------------------------------------------------

StringName::StringName(std::string_view utf8) : Handle(Adopt{}) {
  // The length is passed explicitly, so the view need not end in a zero byte and may point into a
  // longer text.
  A().string_name_new_with_utf8_chars_and_len(ptr(), utf8.data(), GDExtensionInt(utf8.size()));
}
// Starts from raw storage because copy_from constructs in place. A default-made StringName would
// be overwritten without being destroyed.
StringName StringName::copy_of(const void* p) {
  StringName s(Adopt{});
  s.copy_from(p);
  return s;
}
std::string StringName::utf8() const {
  // The engine constructs the text into the slot as into raw storage: a String already there
  // would never be destroyed.
  String text(String::Adopt{});
  // The temporary Variant lives to the end of this statement, long enough for the engine to read
  // it.
  A().variant_stringify(Variant(*this).ptr(), text.ptr());
  return text.utf8();
}

String::String(std::string_view utf8) : Handle(Adopt{}) {
  // The engine answers an error for text that is not UTF-8 but still makes a String of it.
  A().string_new_with_utf8_chars_and_len2(ptr(), utf8.data(), GDExtensionInt(utf8.size()));
}
String String::copy_of(const void* p) {
  String s(Adopt{});
  s.copy_from(p);
  return s;
}
// Works in two passes: a null buffer asks for the byte count, then the second call fills a buffer
// of that size. Bytes are counted, not characters, so "é" gives 2. A negative count is treated as
// empty text.
std::string String::utf8() const {
  const detail::Api& a = A();
  const GDExtensionInt n = a.string_to_utf8_chars(ptr(), nullptr, 0);
  std::string out(size_t(n < 0 ? 0 : n), '\0');
  if (!out.empty()) a.string_to_utf8_chars(ptr(), out.data(), GDExtensionInt(out.size()));
  return out;
}

// ---- Dictionary and Array ---------------------------------------------------------------------

void Dictionary::set(const Variant& key, const Variant& value) {
  // The engine creates the entry when the key is missing, so the slot holds a constructed Variant
  // that write_into can destroy and replace.
  void* slot = A().dictionary_operator_index(ptr(), key.ptr());
  if (slot == nullptr) throw std::runtime_error("the engine gave no Dictionary entry");
  value.write_into(slot);
}
size_t Dictionary::size() const { return size_t(builtin_size(A().dictionary.size, ptr())); }

Array Array::typed(VariantType element) {
  Array a;
  // Built-in element types name no class and no script, but both are read.
  StringName no_class;
  Variant no_script;
  // The type has to be set while the array is empty; the engine refuses to type an array with
  // elements.
  A().array_set_typed(a.ptr(), gde_type(element), no_class.ptr(), no_script.ptr());
  return a;
}
// Grows by one default element and then overwrites it: with 3 elements, resize(4) is followed by
// set(3, v). For many values, one resize and a set per index saves engine calls.
void Array::push_back(const Variant& v) {
  const size_t n = size();
  resize(n + 1);
  set(n, v);
}
void Array::resize(size_t n) { builtin_resize(A().array.resize, ptr(), n); }
// The write goes straight into the element's storage, so for a typed Array v must already be of
// the element type.
void Array::set(size_t i, const Variant& v) {
  void* slot = A().array_operator_index(ptr(), GDExtensionInt(i));
  if (slot == nullptr) throw std::out_of_range("Array index out of range");
  v.write_into(slot);
}
size_t Array::size() const { return size_t(builtin_size(A().array.size, ptr())); }

// ---- packed arrays ----------------------------------------------------------------------------

namespace {

// The first element of a packed array, through the engine's index function for T.
int32_t* first_of(int32_t*, void* self) { return A().packed_int32_array_operator_index(self, 0); }
// The unnamed first parameter is never read; its type picks the overload, which is why callers
// pass a null pointer. The const form leaves shared storage alone, while the mutable one may first
// give the array its own copy of the elements.
const int32_t* first_of(const int32_t*, const void* self) {
  return A().packed_int32_array_operator_index_const(self, 0);
}
// These engine functions answer untyped pointers, hence the casts, which rely on T having the
// engine's element layout. The const overload pastes _const onto the given function name.
#define VES_PACKED_FIRST(T, index)                                               \
  T* first_of(T*, void* self) { return static_cast<T*>(A().index(self, 0)); }    \
  const T* first_of(const T*, const void* self) {                                \
    return static_cast<const T*>(A().index##_const(self, 0));                    \
  }
VES_PACKED_FIRST(Vector2, packed_vector2_array_operator_index)
VES_PACKED_FIRST(Vector3, packed_vector3_array_operator_index)
VES_PACKED_FIRST(Color, packed_color_array_operator_index)
#undef VES_PACKED_FIRST

}  // namespace

template <class T>
PackedArray<T> PackedArray<T>::copy_of(const void* p) {
  PackedArray a(typename Base::Adopt{});
  a.copy_from(p);
  return a;
}
template <class T>
size_t PackedArray<T>::size() const {
  return size_t(builtin_size(detail::functions(detail::packed_kind<T>()).size, this->ptr()));
}
// The pointer is fetched after the resize because resizing can move the elements. Size 0 returns
// early, as there is no element 0 to ask for.
template <class T>
T* PackedArray<T>::resize(size_t n) {
  builtin_resize(detail::functions(detail::packed_kind<T>()).resize, this->ptr(), n);
  if (n == 0) return nullptr;
  T* first = first_of(static_cast<T*>(nullptr), this->ptr());
  if (first == nullptr) throw std::runtime_error("the engine gave no first element");
  return first;
}
// The empty check comes first because the index function needs an existing element.
template <class T>
const T* PackedArray<T>::data() const {
  if (empty()) return nullptr;
  return first_of(static_cast<const T*>(nullptr), static_cast<const void*>(this->ptr()));
}

// The member templates are defined only in this source, so each element type must be instantiated
// here. Another type also needs a packed_kind, a first_of pair and a table entry.
template class PackedArray<int32_t>;
template class PackedArray<Vector2>;
template class PackedArray<Vector3>;
template class PackedArray<Color>;

// ---- Ref --------------------------------------------------------------------------------------

Ref& Ref::operator=(Ref&& o) noexcept {
  // Without this test a self-move would release the reference and leave the Ref empty. Clearing
  // the source below keeps one reference from being released twice.
  if (this != &o) {
    if (object_ != nullptr) detail::release_reference(object_);
    object_ = o.object_;
    o.object_ = nullptr;
  }
  return *this;
}
Ref::~Ref() {
  if (object_ != nullptr) detail::release_reference(object_);
}
void Ref::write_into(void* slot) const { A().ref_set_object(slot, object_); }

// ---- Variant ----------------------------------------------------------------------------------

Variant::Variant() { A().variant_new_nil(ptr()); }
Variant::Variant(bool v) {
  // The engine reads a GDExtensionBool through the pointer, so the C++ bool is first turned into 1
  // or 0 of that type.
  const GDExtensionBool b = v ? 1 : 0;
  from_value(ptr(), VariantType::boolean, &b);
}
// Integers and reals are 64-bit in the engine, so the parameter's own address serves. Opaque
// values pass ptr() instead, which is already the address of their storage.
Variant::Variant(int64_t v) { from_value(ptr(), VariantType::integer, &v); }
Variant::Variant(double v) { from_value(ptr(), VariantType::real, &v); }
Variant::Variant(const String& v) { from_value(ptr(), VariantType::string, v.ptr()); }
Variant::Variant(const StringName& v) { from_value(ptr(), VariantType::string_name, v.ptr()); }
Variant::Variant(Vector2 v) { from_value(ptr(), VariantType::vector2, &v); }
Variant::Variant(Vector2i v) { from_value(ptr(), VariantType::vector2i, &v); }
Variant::Variant(Vector3 v) { from_value(ptr(), VariantType::vector3, &v); }
Variant::Variant(Color v) { from_value(ptr(), VariantType::color, &v); }
Variant::Variant(const Dictionary& v) { from_value(ptr(), VariantType::dictionary, v.ptr()); }
Variant::Variant(const Array& v) { from_value(ptr(), VariantType::array, v.ptr()); }
Variant::Variant(const PackedInt32Array& v) {
  from_value(ptr(), VariantType::packed_int32_array, v.ptr());
}
Variant::Variant(const PackedVector2Array& v) {
  from_value(ptr(), VariantType::packed_vector2_array, v.ptr());
}
Variant::Variant(const PackedVector3Array& v) {
  from_value(ptr(), VariantType::packed_vector3_array, v.ptr());
}
Variant::Variant(const PackedColorArray& v) {
  from_value(ptr(), VariantType::packed_color_array, v.ptr());
}
Variant::Variant(const Ref& v) {
  // The object constructor reads the object pointer through a pointer to it; no object makes
  // an Object-typed null, as a typed call's empty result slot reads.
  GDExtensionObjectPtr object = v.get();
  from_value(ptr(), VariantType::object, &object);
}
Variant::Variant(const Variant& o) { A().variant_new_copy(ptr(), o.ptr()); }
// The left side already holds a value, so write_into destroys it before copying; the copy
// constructor fills raw storage and has nothing to destroy.
Variant& Variant::operator=(const Variant& o) {
  if (this != &o) o.write_into(ptr());
  return *this;
}
Variant::~Variant() {
  // A() could throw here, and an exception leaving a destructor ends the program.
  if (const auto* a = detail::api_if_held()) a->variant_destroy(ptr());
}
Variant Variant::copy_of(const void* p) {
  Variant v(Adopt{});
  A().variant_new_copy(v.ptr(), p);
  return v;
}

int32_t Variant::type_of(const void* p) { return int32_t(A().variant_get_type(p)); }
VariantType Variant::type() const { return VariantType(type_of(ptr())); }

// An integer 3 asked for as real differs in type, passes the strict test and is constructed as
// 3.0. A Dictionary asked for as integer fails that test and gives none.
std::optional<Variant> Variant::converted(const void* p, VariantType to) {
  const detail::Api& a = A();
  const GDExtensionVariantType from = a.variant_get_type(p);
  if (from == gde_type(to)) return copy_of(p);
  if (a.variant_can_convert_strict(from, gde_type(to)) == 0) return std::nullopt;
  // The engine constructs the result even when it then reports an error.
  Variant out(Adopt{});
  GDExtensionCallError error{};
  const void* args[] = {p};
  a.variant_construct(gde_type(to), out.ptr(), args, 1, &error);
  // The type is checked as well as the error code, so a returned Variant is sure to be of type to.
  // On failure out still destroys whatever the engine built.
  if (error.error != GDEXTENSION_CALL_OK || out.type() != to) return std::nullopt;
  return out;
}

void Variant::write_into(void* slot) const {
  const detail::Api& a = A();
  // Must precede the destroy: if the slot is this Variant, its value would be gone before the
  // copy.
  if (slot == ptr()) return;
  a.variant_destroy(slot);
  a.variant_new_copy(slot, ptr());
}

#define VES_INLINE_GET(T, type_tag)          \
  template <>                                \
  T Variant::get<T>() const {                \
    T out{};                                 \
    to_value(&out, VariantType::type_tag, ptr()); \
    return out;                              \
  }
// The tag has to match T, since it selects the engine function that writes into out.
VES_INLINE_GET(int64_t, integer)
VES_INLINE_GET(double, real)
VES_INLINE_GET(Vector2, vector2)
VES_INLINE_GET(Vector2i, vector2i)
VES_INLINE_GET(Vector3, vector3)
VES_INLINE_GET(Color, color)
#undef VES_INLINE_GET

template <>
bool Variant::get<bool>() const {
  GDExtensionBool out = 0;
  to_value(&out, VariantType::boolean, ptr());
  return out != 0;
}

// Unlike the inline getter, out begins as raw storage because the engine constructs over it; an
// already made empty value would never be destroyed. Adopt is protected, so T must befriend
// Variant.
#define VES_OPAQUE_GET(T, type_tag)               \
  template <>                                     \
  T Variant::get<T>() const {                     \
    T out{typename T::Adopt{}};                   \
    to_value(out.ptr(), VariantType::type_tag, ptr()); \
    return out;                                   \
  }
VES_OPAQUE_GET(String, string)
VES_OPAQUE_GET(Dictionary, dictionary)
VES_OPAQUE_GET(Array, array)
VES_OPAQUE_GET(PackedInt32Array, packed_int32_array)
VES_OPAQUE_GET(PackedVector2Array, packed_vector2_array)
VES_OPAQUE_GET(PackedVector3Array, packed_vector3_array)
VES_OPAQUE_GET(PackedColorArray, packed_color_array)
#undef VES_OPAQUE_GET

}  // namespace ves::engine
