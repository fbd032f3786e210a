// The interface functions for the built-in methods the library calls (Color.html, size and
// resize) and for indexing Dictionaries, Arrays and packed arrays.

#include <string>

#include "facts.hpp"
#include "interface_parts.hpp"

namespace ves::host::iface {

namespace {

// ---- built-in methods -------------------------------------------------------------------------

bool builtin_args(const GDExtensionConstTypePtr* args, int32_t argc, int32_t want,
                  const char* fn) {
  // The count is checked first, so a method wanting no arguments may be called with a null array.
  // After true, args[0] to args[want - 1] can be indexed; what those pointers lead to is for the
  // caller to check.
  if (argc != want) {
    report(std::string(fn) + ": called with " + std::to_string(argc) + " arguments, not " +
           std::to_string(want));
    return false;
  }
  if (want > 0 && args == nullptr) {
    report(std::string(fn) + ": no argument array");
    return false;
  }
  return true;
}

void color_html_is_valid(GDExtensionTypePtr, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "Color.html_is_valid";
  // This test must come before args[0] is read. Each early return leaves r unwritten.
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn)) return;
  const String* code = need_string(args[0], fn);
  if (code == nullptr) return;
  // Recorded only once the argument has proved to be a live String, so refused calls do not appear
  // among the colour calls.
  in()->engine.record_color_call("html_is_valid " + code->utf8());
  *static_cast<GDExtensionBool*>(r) = Color::html_is_valid(code->utf8()) ? 1 : 0;
}

void color_html(GDExtensionTypePtr, const GDExtensionConstTypePtr* args, GDExtensionTypePtr r,
                int32_t argc) {
  const char* fn = "Color.html";
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn)) return;
  const String* code = need_string(args[0], fn);
  if (code == nullptr) return;
  in()->engine.record_color_call("html " + code->utf8());
  // An invalid code comes back empty rather than as a colour. The fallback below, opaque black,
  // fills it in, so the result slot is written for valid and invalid codes alike.
  auto parsed = Color::html(code->utf8());
  if (!parsed) {
    // The engine complains about an invalid code and answers the default colour.
    in()->message("invalid color code: " + code->utf8());
    parsed = Color{0, 0, 0, 1};
  }
  *static_cast<Color*>(r) = *parsed;
}

// The engine's "invalid parameter" error for a negative size.
constexpr int64_t kErrInvalidParameter = 31;

// The answer in r is an error code, not a size: 0 after a resize, 31 for a negative size.
void array_resize(GDExtensionTypePtr base, const GDExtensionConstTypePtr* args,
                  GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "Array.resize";
  // Looked up before the argument checks but tested after them, so the check of the base runs even
  // when the arguments are bad.
  Array* a = need_array(base, fn);
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn) || a == nullptr) return;
  const int64_t n = *static_cast<const int64_t*>(args[0]);
  // Must precede the conversion to size_t, which would turn -1 into the largest size there is. A
  // negative request leaves the array as it was.
  if (n < 0) {
    *static_cast<int64_t*>(r) = kErrInvalidParameter;
    return;
  }
  a->resize(size_t(n));
  *static_cast<int64_t*>(r) = 0;
}

// One body serves the four element types, which is why the name in its reports is generic. The
// result codes are those of array_resize.
template <class T>
void packed_resize(GDExtensionTypePtr base, const GDExtensionConstTypePtr* args,
                   GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "Packed*Array.resize";
  // need_packed<T> accepts only a handle whose node has T's kind, so a PackedColorArray passed to
  // the Vector2 version is refused instead of being resized as the wrong type.
  PackedArray<T>* a = need_packed<T>(base, fn);
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn) || a == nullptr) return;
  const int64_t n = *static_cast<const int64_t*>(args[0]);
  if (n < 0) {
    *static_cast<int64_t*>(r) = kErrInvalidParameter;
    return;
  }
  a->resize(size_t(n));
  *static_cast<int64_t*>(r) = 0;
}

// Need is a template argument, not a runtime one: each pairing of handle type and check becomes
// its own plain function, whose address fits GDExtensionPtrBuiltInMethod. It must be the check
// that yields an H.
template <class H, H* (*Need)(const void*, const char*)>
void handle_size(GDExtensionTypePtr base, const GDExtensionConstTypePtr* args,
                 GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "size";
  H* h = Need(base, fn);
  if (!builtin_args(args, argc, 0, fn) || !need_out(r, fn) || h == nullptr) return;
  *static_cast<int64_t*>(r) = int64_t(h->size());
}

// Works in two steps: the type and name choose a function and the hash it must be asked with, then
// the hash is compared. An unknown type, an unknown name and a wrong hash all end in the same
// message and a null.
GDExtensionPtrBuiltInMethod variant_get_ptr_builtin_method(GDExtensionVariantType t,
                                                           GDExtensionConstStringNamePtr name,
                                                           GDExtensionInt hash) {
  const StringName* n = need_name(name, "variant_get_ptr_builtin_method");
  if (n == nullptr) return nullptr;
  const std::string& m = n->utf8();
  GDExtensionPtrBuiltInMethod f = nullptr;
  int64_t want = 0;
  const auto type = static_cast<VariantType>(t);
  if (type == VariantType::color && m == facts::kColorHtmlIsValid.name) {
    f = &color_html_is_valid;
    want = facts::kColorHtmlIsValid.hash;
  } else if (type == VariantType::color && m == facts::kColorHtml.name) {
    f = &color_html;
    want = facts::kColorHtml.hash;
  } else if (m == facts::kResize.name || m == facts::kSize.name) {
    const bool resize = m == facts::kResize.name;
    // The hash depends on the method name alone: size on an Array and size on a Dictionary are
    // asked for with the same one.
    want = resize ? facts::kResize.hash : facts::kSize.hash;
    switch (type) {
      case VariantType::array:
        f = resize ? &array_resize : &handle_size<Array, need_array>;
        break;
      case VariantType::dictionary:
        // A Dictionary has a size but no resize, so asking for resize leaves f null and falls
        // through to the message below.
        f = resize ? nullptr : &handle_size<Dictionary, need_dictionary>;
        break;
      case VariantType::packed_int32_array:
        f = resize ? &packed_resize<int32_t>
                   : &handle_size<PackedArray<int32_t>, need_packed<int32_t>>;
        break;
      case VariantType::packed_vector2_array:
        f = resize ? &packed_resize<Vector2>
                   : &handle_size<PackedArray<Vector2>, need_packed<Vector2>>;
        break;
      case VariantType::packed_vector3_array:
        f = resize ? &packed_resize<Vector3>
                   : &handle_size<PackedArray<Vector3>, need_packed<Vector3>>;
        break;
      case VariantType::packed_color_array:
        f = resize ? &packed_resize<Color> : &handle_size<PackedArray<Color>, need_packed<Color>>;
        break;
      default: break;
    }
  }
  // The test on f has to be there as well as the hash test: for an unknown name want is still 0,
  // and a caller passing hash 0 would match it.
  if (f == nullptr || hash != want) {
    in()->message("variant_get_ptr_builtin_method: no method " + m + " with hash " +
                  std::to_string(hash) + " on type " + std::to_string(int32_t(t)));
    return nullptr;
  }
  return f;
}

// ---- Dictionary, Array, packed arrays ---------------------------------------------------------

GDExtensionVariantPtr dictionary_operator_index(GDExtensionTypePtr self,
                                                GDExtensionConstVariantPtr key) {
  // Both handles are checked before either result is tested, so one call can show what is wrong
  // with each.
  Dictionary* d = need_dictionary(self, "dictionary_operator_index");
  const Variant* k = need_variant(key, "dictionary_operator_index", "the key");
  if (d == nullptr || k == nullptr) return nullptr;
  auto& data = HandleAccess::data(*d);
  if (Variant* v = data.find(*k)) return v;
  // Asking for a missing key creates it. The first call with key "a" appends an entry with a
  // default Variant and returns its address for the library to write through; the second call
  // finds that entry and returns the same address.
  data.entries.emplace_back(*k, Variant());
  // Points into the Dictionary's own storage, so the library must not destroy or free it as a
  // value of its own.
  return &data.entries.back().second;
}

GDExtensionVariantPtr dictionary_operator_index_const(GDExtensionConstTypePtr self,
                                                      GDExtensionConstVariantPtr key) {
  Dictionary* d = need_dictionary(self, "dictionary_operator_index_const");
  const Variant* k = need_variant(key, "dictionary_operator_index_const", "the key");
  if (d == nullptr || k == nullptr) return nullptr;
  // Unlike the writable version, a missing key adds no entry: the answer is null, without a
  // message.
  return HandleAccess::data(*d).find(*k);
}

GDExtensionVariantPtr array_operator_index(GDExtensionTypePtr self, GDExtensionInt i) {
  Array* a = need_array(self, "array_operator_index");
  if (a == nullptr) return nullptr;
  auto& values = HandleAccess::data(*a).values;
  // The sign is tested first because the cast would make a negative index huge. With three values,
  // 2 is accepted, and 3 and -1 are refused with a message.
  if (i < 0 || size_t(i) >= values.size()) {
    in()->message("array_operator_index: index " + std::to_string(i) + " out of range");
    return nullptr;
  }
  // The address is good only while the vector keeps its elements in place: growing the Array may
  // move them, so it should be fetched again after a resize.
  return &values[size_t(i)];
}

GDExtensionVariantPtr array_operator_index_const(GDExtensionConstTypePtr self, GDExtensionInt i) {
  // The check, the range rule and the message are those of the writable version, so a bad index
  // read through here is reported under the name array_operator_index.
  return array_operator_index(const_cast<void*>(self), i);
}

void array_set_typed(GDExtensionTypePtr self, GDExtensionVariantType type,
                     GDExtensionConstStringNamePtr class_name, GDExtensionConstVariantPtr script) {
  const char* fn = "array_set_typed";
  Array* a = need_array(self, fn);
  const StringName* c = need_name(class_name, fn, "the class name");
  const Variant* s = need_variant(script, fn, "the script");
  // All three handles must be live before anything changes. Of what they carry, only the element
  // type is stored below.
  if (a == nullptr || c == nullptr || s == nullptr) return;
  // The number comes from the library, so it is tested before being cast to a VariantType.
  if (!is_modelled(int32_t(type))) return report(std::string(fn) + ": a type not modelled");
  auto& data = HandleAccess::data(*a);
  // Two conditions have to hold: no values yet, and an element type still nil. An empty Array that
  // already has a type is refused just like an untyped one holding values.
  if (!data.values.empty() || data.element != VariantType::nil) {
    in()->message(std::string(fn) + ": the type of an Array can be set only once, while empty");
    return;
  }
  data.element = static_cast<VariantType>(type);
}

// The writable route to an element. The pointer is untyped; its real type is T*, fixed by the
// instantiation that was registered.
template <class T>
GDExtensionTypePtr packed_index(GDExtensionTypePtr self, GDExtensionInt i) {
  PackedArray<T>* a = need_packed<T>(self, "packed_*_array_operator_index");
  if (a == nullptr) return nullptr;
  // Goes through values_mut, the array's access for writing, because the library may write through
  // the returned pointer. This happens before the range test, so even an index that is refused has
  // asked for write access.
  auto& values = HandleAccess::values(*a);
  if (i < 0 || size_t(i) >= values.size()) {
    in()->message("packed_*_array_operator_index: index " + std::to_string(i) + " out of range");
    return nullptr;
  }
  return &values[size_t(i)];
}

// Reading leaves the elements shared with the array's copies.
template <class T>
GDExtensionTypePtr packed_index_const(GDExtensionConstTypePtr self, GDExtensionInt i) {
  const PackedArray<T>* a = need_packed<T>(self, "packed_*_array_operator_index_const");
  if (a == nullptr) return nullptr;
  // Must stay values() and not HandleAccess::values, which asks for write access. The range rule
  // is that of packed_index.
  const auto& values = a->values();
  if (i < 0 || size_t(i) >= values.size()) {
    in()->message("packed_*_array_operator_index_const: index " + std::to_string(i) +
                  " out of range");
    return nullptr;
  }
  // The const is dropped only to fit the interface's pointer type. A write through this address
  // would show in each copy that shares the elements.
  return const_cast<T*>(&values[size_t(i)]);
}

// The int32 interface functions return int32_t* where the other packed ones return an untyped
// pointer, so the template cannot be registered directly. A null from a refused index passes
// through the cast unchanged.
int32_t* packed_int32_index(GDExtensionTypePtr self, GDExtensionInt i) {
  return static_cast<int32_t*>(packed_index<int32_t>(self, i));
}
const int32_t* packed_int32_index_const(GDExtensionConstTypePtr self, GDExtensionInt i) {
  return static_cast<const int32_t*>(packed_index_const<int32_t>(self, i));
}

}  // namespace

// The strings are the exact names the library asks for, and each as_fn names the interface type
// its function must match. A function left out of this list cannot be found by name, even though
// it compiles.
void add_container_functions(FunctionTable& t) {
  t.insert({
      {"variant_get_ptr_builtin_method",
       as_fn<GDExtensionInterfaceVariantGetPtrBuiltinMethod>(&variant_get_ptr_builtin_method)},
      {"dictionary_operator_index",
       as_fn<GDExtensionInterfaceDictionaryOperatorIndex>(&dictionary_operator_index)},
      {"dictionary_operator_index_const",
       as_fn<GDExtensionInterfaceDictionaryOperatorIndexConst>(&dictionary_operator_index_const)},
      {"array_operator_index", as_fn<GDExtensionInterfaceArrayOperatorIndex>(&array_operator_index)},
      {"array_operator_index_const",
       as_fn<GDExtensionInterfaceArrayOperatorIndexConst>(&array_operator_index_const)},
      {"array_set_typed", as_fn<GDExtensionInterfaceArraySetTyped>(&array_set_typed)},
      {"packed_vector2_array_operator_index",
       as_fn<GDExtensionInterfacePackedVector2ArrayOperatorIndex>(&packed_index<Vector2>)},
      {"packed_vector2_array_operator_index_const",
       as_fn<GDExtensionInterfacePackedVector2ArrayOperatorIndexConst>(
           &packed_index_const<Vector2>)},
      {"packed_vector3_array_operator_index",
       as_fn<GDExtensionInterfacePackedVector3ArrayOperatorIndex>(&packed_index<Vector3>)},
      {"packed_vector3_array_operator_index_const",
       as_fn<GDExtensionInterfacePackedVector3ArrayOperatorIndexConst>(
           &packed_index_const<Vector3>)},
      {"packed_color_array_operator_index",
       as_fn<GDExtensionInterfacePackedColorArrayOperatorIndex>(&packed_index<Color>)},
      {"packed_color_array_operator_index_const",
       as_fn<GDExtensionInterfacePackedColorArrayOperatorIndexConst>(&packed_index_const<Color>)},
      {"packed_int32_array_operator_index",
       as_fn<GDExtensionInterfacePackedInt32ArrayOperatorIndex>(&packed_int32_index)},
      {"packed_int32_array_operator_index_const",
       as_fn<GDExtensionInterfacePackedInt32ArrayOperatorIndexConst>(&packed_int32_index_const)},
  });
}

}  // namespace ves::host::iface
