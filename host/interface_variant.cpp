// The interface functions for Variants: made, copied, destroyed, converted and constructed,
// and the per-type constructors and destructors of the engine's values.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "interface_parts.hpp"

namespace ves::host::iface {

namespace {

// ---- Variant ----------------------------------------------------------------------------------

void variant_new_copy(GDExtensionUninitializedVariantPtr r, GDExtensionConstVariantPtr src) {
  const auto made = library_made();
  // A dead source is reported, but the result slot still receives a nil Variant, so that the
  // caller, which cannot see the failure, holds something it can read and destroy.
  const Variant* s = need_variant(src, "variant_new_copy");
  if (need_out(r, "variant_new_copy")) ::new (r) Variant(s != nullptr ? *s : Variant());
}

void variant_new_nil(GDExtensionUninitializedVariantPtr r) {
  const auto made = library_made();
  if (need_out(r, "variant_new_nil")) ::new (r) Variant();
}

// A slot that holds no live Variant is reported and otherwise left alone, so destroying the same
// one twice does not run the destruction twice.
void variant_destroy(GDExtensionVariantPtr self) {
  if (Variant* v = need_variant(self, "variant_destroy")) HandleAccess::destroy_variant(v);
}

GDExtensionVariantType variant_get_type(GDExtensionConstVariantPtr self) {
  const Variant* v = need_variant(self, "variant_get_type");
  // The fallback 0 is the number of the nil type, so a dead handle looks like nil to the caller
  // and differs only by the report.
  return GDExtensionVariantType(v != nullptr ? int32_t(v->type()) : 0);
}

// A value is false when it equals its type's default or is empty: Vector2(0, 0) is false and
// Vector2(0, 0.5) is true. NaN is true, because it compares unequal to 0.0.
bool truth(const Variant& v) {
  switch (v.type()) {
    case VariantType::nil: return false;
    case VariantType::boolean: return v.as<bool>();
    case VariantType::integer: return v.as<int64_t>() != 0;
    case VariantType::real: return v.as<double>() != 0.0;
    case VariantType::string: return !v.as<String>().utf8().empty();
    case VariantType::string_name: return !v.as<StringName>().utf8().empty();
    case VariantType::vector2: return !(v.as<Vector2>() == Vector2{});
    case VariantType::vector2i: return !(v.as<Vector2i>() == Vector2i{});
    case VariantType::vector3: return !(v.as<Vector3>() == Vector3{});
    // The default colour is opaque black, so alpha counts: (0, 0, 0, 1) is false, but the fully
    // transparent (0, 0, 0, 0) is true.
    case VariantType::color: return !(v.as<Color>() == Color{0, 0, 0, 1});
    // Asks the handle for its object, so a Variant of object type that refers to none is false.
    case VariantType::object: return v.as<ObjectHandle>().get() != nullptr;
    case VariantType::dictionary: return !v.as<Dictionary>().empty();
    case VariantType::array: return !v.as<Array>().empty();
    case VariantType::packed_int32_array: return !v.as<PackedInt32Array>().empty();
    case VariantType::packed_vector2_array: return !v.as<PackedVector2Array>().empty();
    case VariantType::packed_vector3_array: return !v.as<PackedVector3Array>().empty();
    case VariantType::packed_color_array: return !v.as<PackedColorArray>().empty();
  }
  return false;
}

GDExtensionBool variant_booleanize(GDExtensionConstVariantPtr self) {
  const Variant* v = need_variant(self, "variant_booleanize");
  return v != nullptr && truth(*v) ? 1 : 0;
}

// The engine constructs the text into the result slot as into raw storage (the parameter's
// type says a constructed String, the engine's code constructs in place): a String already
// there is never destroyed and leaks. Here that is a broken rule; the String is then destroyed
// so that the scenario goes on with one report.
void variant_stringify(GDExtensionConstVariantPtr self, GDExtensionStringPtr r) {
  const auto made = library_made();
  const Variant* v = need_variant(self, "variant_stringify");
  // Unlike variant_new_copy, this leaves the result slot as it was when the source is dead, so
  // nothing has been constructed there for the caller to read or destroy.
  if (v == nullptr || !need_out(r, "variant_stringify")) return;
  // Raw storage gives null here and passes without a report. The old String has to go before the
  // new one is constructed, as both use the same slot.
  if (const String* old = HandleAccess::string(r)) {
    report("variant_stringify: the result slot holds a live String, which the engine constructs "
           "over and so leaks (give it uninitialised storage)");
    HandleAccess::destroy_string(const_cast<String*>(old));
  }
  // Both text types hand over their own characters as they stand; only the other types are turned
  // into text by to_text.
  if (const auto* s = v->get_if<String>())
    ::new (r) String(*s);
  else if (const auto* n = v->get_if<StringName>())
    ::new (r) String(n->utf8());
  else
    ::new (r) String(to_text(*v));
}

GDExtensionBool variant_can_convert_strict(GDExtensionVariantType from, GDExtensionVariantType to) {
  // The range is that of the interface's whole type list, wider than the types modelled here,
  // because can_convert_strict also answers for some sources that are not modelled. The upper
  // limit itself is not a type.
  if (int32_t(from) < 0 || int32_t(from) >= GDEXTENSION_VARIANT_TYPE_VARIANT_MAX ||
      int32_t(to) < 0 || int32_t(to) >= GDEXTENSION_VARIANT_TYPE_VARIANT_MAX) {
    report("variant_can_convert_strict: a type number outside the engine's");
    return 0;
  }
  return can_convert_strict(int32_t(from), int32_t(to)) ? 1 : 0;
}

// A float to int as the engine's C conversion gives it on x86-64: truncation toward zero, and
// the lowest integer for NaN and values out of range.
int64_t to_int(double d) {
  // Written as a negated range so that NaN, for which both comparisons are false, lands in this
  // branch. The upper bound is 2^63, which a double holds exactly but an int64_t does not, hence
  // the strict comparison; the lower bound -2^63 does fit. Inside the range -2.9 gives -2.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Follows strtoll in base 10: leading blanks and a sign are accepted and reading stops at the
// first other character. "42abc" gives 42, "abc" gives 0, and a number too large is held at the
// nearest limit of the type.
int64_t parse_int(const std::string& s) {
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  return v;
}

void variant_construct(GDExtensionVariantType type, GDExtensionUninitializedVariantPtr r,
                       const GDExtensionConstVariantPtr* args, int32_t argc,
                       GDExtensionCallError* err) {
  const auto made = library_made();
  // Both pointers are required before anything else, since every path below writes to err. After
  // this check the slot is made nil at once, so each later return leaves a live Variant in it.
  if (!need_out(r, "variant_construct") || !need_out(err, "variant_construct")) return;
  ::new (r) Variant();
  if (!is_modelled(int32_t(type))) {
    report("variant_construct: type " + std::to_string(int32_t(type)) + " is not modelled");
    err->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    return;
  }
  // Pointers are gathered first and construct is called only when every argument has proved live.
  // Its result is then assigned, not constructed, because the slot already holds the nil Variant.
  std::vector<const Variant*> vs;
  for (int32_t i = 0; i < argc; ++i) {
    // A null argument list is handled as a list of null arguments, so it is the first argument
    // that gets reported. With argc of 0 the loop is skipped and args may be null.
    const Variant* v = need_variant(args != nullptr ? args[i] : nullptr, "variant_construct",
                                    "an argument");
    if (v == nullptr) {
      // Only error and argument are filled in here; a refusal inside construct also sets the
      // expected type.
      err->error = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
      err->argument = i;
      return;
    }
    vs.push_back(v);
  }
  *static_cast<Variant*>(r) = construct(static_cast<VariantType>(type), vs.data(), argc, err);
}

// ---- to/from Variant, ptr constructors and destructors -------------------------------------------

template <class T>
void from_type(GDExtensionUninitializedVariantPtr r, GDExtensionTypePtr src);

// Picks the check that fits T at compile time, so the templates below can be written once for all
// types. The result may be null after a report, and each caller has to supply its own default for
// that case.
template <class T>
const T* need_value(const void* p, const char* fn) {
  if constexpr (std::is_same_v<T, String>)
    return need_string(p, fn);
  else if constexpr (std::is_same_v<T, StringName>)
    return need_name(p, fn);
  else if constexpr (std::is_same_v<T, Dictionary>)
    return need_dictionary(p, fn);
  else if constexpr (std::is_same_v<T, Array>)
    return need_array(p, fn);
  else if constexpr (std::is_same_v<T, PackedInt32Array>)
    return need_packed<int32_t>(p, fn);
  else if constexpr (std::is_same_v<T, PackedVector2Array>)
    return need_packed<Vector2>(p, fn);
  else if constexpr (std::is_same_v<T, PackedVector3Array>)
    return need_packed<Vector3>(p, fn);
  else if constexpr (std::is_same_v<T, PackedColorArray>)
    return need_packed<Color>(p, fn);
  else {
    // Plain values such as numbers and vectors are read straight from the pointer, and only null
    // can be detected. The caller must pass storage that really holds a T.
    if (p == nullptr) report(std::string(fn) + ": no value");
    return static_cast<const T*>(p);
  }
}

template <class T>
void from_type(GDExtensionUninitializedVariantPtr r, GDExtensionTypePtr src) {
  const auto made = library_made();
  // The source is checked before the slot, so one call may report both. A dead source gives a
  // Variant holding T's default, which keeps the type the library asked for and not nil.
  const T* v = need_value<T>(src, "get_variant_from_type_constructor");
  if (!need_out(r, "get_variant_from_type_constructor")) return;
  // GDExtensionBool is an integer type. Comparing it with 0 gives a real bool, so the Variant
  // holds a boolean and not a number, and any non-zero byte counts as true.
  if constexpr (std::is_same_v<T, GDExtensionBool>)
    ::new (r) Variant(v != nullptr && *v != 0);
  else
    ::new (r) Variant(v != nullptr ? *v : T());
}

void object_from_type(GDExtensionUninitializedVariantPtr r, GDExtensionTypePtr src) {
  const auto made = library_made();
  if (!need_out(r, "get_variant_from_type_constructor") ||
      !need_out(src, "get_variant_from_type_constructor")) {
    return;
  }
  // src points to a slot holding the object's pointer, not to the object itself, so one pointer's
  // worth of bytes is copied out.
  void* object = nullptr;
  std::memcpy(&object, src, sizeof object);
  In* i = in();
  // A null object is a legitimate value, so it is handled before need_object and without a report.
  // The Variant then has the object type with an empty handle.
  if (object == nullptr) {
    ::new (r) Variant(ObjectHandle());
    return;
  }
  // The pointer from the library is looked up among the engine's objects, and the handle is made
  // from the entry found, not from the raw address. No entry gives an empty handle.
  In::Live* l = i->need_object(object, "get_variant_from_type_constructor");
  ::new (r) Variant(l != nullptr ? ObjectHandle(l->object) : ObjectHandle());
}

template <class T>
void to_type(GDExtensionUninitializedTypePtr r, GDExtensionVariantPtr src) {
  const auto made = library_made();
  // Mirrors from_type: both pointers are checked, and a usable slot is filled even when the source
  // is dead.
  const Variant* v = need_variant(src, "get_variant_to_type_constructor");
  if (!need_out(r, "get_variant_to_type_constructor")) return;
  using Held = std::conditional_t<std::is_same_v<T, GDExtensionBool>, bool, T>;
  // Held is bool where T is GDExtensionBool, because that is what a Variant stores. get_if gives
  // null for another type and nothing is converted: a Variant holding the integer 3, read as a
  // double, gives a report and 0.0.
  const Held* held = v != nullptr ? v->get_if<Held>() : nullptr;
  // A dead Variant has already been reported by need_variant, so only a live one of the wrong type
  // is reported here.
  if (v != nullptr && held == nullptr)
    report("get_variant_to_type_constructor: a Variant holding " +
           std::string(type_name(v->type())) + " read as another type");
  // The interface's boolean is a plain integer, so it is simply assigned 1 or 0; the other types
  // need constructing in the raw slot.
  if constexpr (std::is_same_v<T, GDExtensionBool>)
    *static_cast<GDExtensionBool*>(r) = held != nullptr && *held ? 1 : 0;
  else
    ::new (r) T(held != nullptr ? *held : T());
}

void object_to_type(GDExtensionUninitializedTypePtr r, GDExtensionVariantPtr src) {
  const Variant* v = need_variant(src, "get_variant_to_type_constructor");
  if (!need_out(r, "get_variant_to_type_constructor")) return;
  // Starts as null and is written to the slot at the end on every remaining path, so a dead
  // source, nil, a wrong type or a lost object all read as a null object.
  void* object = nullptr;
  if (v != nullptr) {
    if (const auto* h = v->get_if<ObjectHandle>()) {
      // The handle must still yield a pointer and the engine must still list that object as live.
      // Without the second test the library could receive the address of an object that has gone.
      if (h->get() != nullptr && in()->live(h->get()) != nullptr) object = h->get();
    } else if (!v->is_nil()) {
      // Reached only for a Variant that is neither object nor nil. Nil is accepted as the null
      // object, with no report.
      report("get_variant_to_type_constructor: a Variant holding " +
             std::string(type_name(v->type())) + " read as an Object");
    }
  }
  std::memcpy(r, &object, sizeof object);
}

// Nothing is converted here. The switch picks the function for the type, which the library may
// keep and call repeatedly; the checks on values run at each of those calls.
GDExtensionVariantFromTypeConstructorFunc get_variant_from_type_constructor(
    GDExtensionVariantType t) {
  switch (static_cast<VariantType>(t)) {
    case VariantType::boolean: return &from_type<GDExtensionBool>;
    case VariantType::integer: return &from_type<int64_t>;
    case VariantType::real: return &from_type<double>;
    case VariantType::string: return &from_type<String>;
    case VariantType::string_name: return &from_type<StringName>;
    case VariantType::vector2: return &from_type<Vector2>;
    case VariantType::vector2i: return &from_type<Vector2i>;
    case VariantType::vector3: return &from_type<Vector3>;
    case VariantType::color: return &from_type<Color>;
    case VariantType::dictionary: return &from_type<Dictionary>;
    case VariantType::array: return &from_type<Array>;
    case VariantType::packed_int32_array: return &from_type<PackedInt32Array>;
    case VariantType::packed_vector2_array: return &from_type<PackedVector2Array>;
    case VariantType::packed_vector3_array: return &from_type<PackedVector3Array>;
    case VariantType::packed_color_array: return &from_type<PackedColorArray>;
    case VariantType::object: return &object_from_type;
    // Nil has no C++ value to copy from, so it goes to the report below together with type numbers
    // that match no case.
    case VariantType::nil: break;
  }
  report("get_variant_from_type_constructor: type " + std::to_string(int32_t(t)) +
         " is not modelled");
  return nullptr;
}

// Must cover the same types as get_variant_from_type_constructor, so that a value put into a
// Variant can be read back out.
GDExtensionTypeFromVariantConstructorFunc get_variant_to_type_constructor(
    GDExtensionVariantType t) {
  switch (static_cast<VariantType>(t)) {
    case VariantType::boolean: return &to_type<GDExtensionBool>;
    case VariantType::integer: return &to_type<int64_t>;
    case VariantType::real: return &to_type<double>;
    case VariantType::string: return &to_type<String>;
    case VariantType::string_name: return &to_type<StringName>;
    case VariantType::vector2: return &to_type<Vector2>;
    case VariantType::vector2i: return &to_type<Vector2i>;
    case VariantType::vector3: return &to_type<Vector3>;
    case VariantType::color: return &to_type<Color>;
    case VariantType::dictionary: return &to_type<Dictionary>;
    case VariantType::array: return &to_type<Array>;
    case VariantType::packed_int32_array: return &to_type<PackedInt32Array>;
    case VariantType::packed_vector2_array: return &to_type<PackedVector2Array>;
    case VariantType::packed_vector3_array: return &to_type<PackedVector3Array>;
    case VariantType::packed_color_array: return &to_type<PackedColorArray>;
    // Objects have their own function because the slot receives a bare pointer, not the
    // ObjectHandle that the Variant holds.
    case VariantType::object: return &object_to_type;
    case VariantType::nil: break;
  }
  report("get_variant_to_type_constructor: type " + std::to_string(int32_t(t)) +
         " is not modelled");
  return nullptr;
}

// The argument list is ignored, so the library may pass null for it. T() value-initialises, which
// makes numbers zero and the boolean false.
template <class T>
void construct_default(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr*) {
  const auto made = library_made();
  if (!need_out(r, "a default constructor")) return;
  // Set explicitly to opaque black, to agree with the default that truth compares against and the
  // one construct returns.
  if constexpr (std::is_same_v<T, Color>)
    ::new (r) Color{0, 0, 0, 1};
  else
    ::new (r) T();
}

// Only args[0] is read. If it is dead, or there is no argument list, the slot gets T(), so it
// holds a live value that the caller may later destroy.
template <class T>
void construct_copy(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const auto made = library_made();
  const T* src = args != nullptr ? need_value<T>(args[0], "a copy constructor") : nullptr;
  if (!need_out(r, "a copy constructor")) return;
  ::new (r) T(src != nullptr ? *src : T());
}

// Goes through the UTF-8 text, so the String is built from the characters and not from the name's
// handle. A dead name gives an empty String.
void string_from_name(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const auto made = library_made();
  const StringName* n = args != nullptr ? need_name(args[0], "String(StringName)") : nullptr;
  if (need_out(r, "String(StringName)")) ::new (r) String(n != nullptr ? n->utf8() : "");
}

void name_from_string(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const auto made = library_made();
  const String* s = args != nullptr ? need_string(args[0], "StringName(String)") : nullptr;
  if (need_out(r, "StringName(String)")) ::new (r) StringName(s != nullptr ? s->utf8() : "");
}

// Array(base: Array, type: int, class_name: StringName, script: Variant): a typed copy.
void typed_array(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const auto made = library_made();
  const char* fn = "Array(Array, int, StringName, Variant)";
  // The slot gets an empty Array before the arguments are looked at. Every failure below can then
  // simply return, leaving an Array the caller can destroy.
  if (!need_out(r, fn)) return;
  ::new (r) Array();
  if (args == nullptr) return report(std::string(fn) + ": no arguments");
  const Array* base = need_array(args[0], fn);
  // Integers cross this interface as 64 bits wide, hence the int64_t. The pointer is only tested
  // for null, as a plain integer has no handle to check.
  const auto* type = static_cast<const int64_t*>(args[1]);
  // The class name and the script are required to be live, but play no further part: the result is
  // typed by element type alone.
  const StringName* cls = need_name(args[2], fn, "the class name");
  const Variant* script = need_variant(args[3], fn, "the script");
  // Tested only after all four have been fetched, so one call can report several bad arguments.
  if (base == nullptr || type == nullptr || cls == nullptr || script == nullptr) return;
  if (!is_modelled(int32_t(*type))) return report(std::string(fn) + ": a type not modelled");
  // Filled apart from the slot and assigned once complete. For [1, 2, "x"] as integers the third
  // element ends the work, and the caller gets the empty Array, not [1, 2].
  Array out = Array::typed(static_cast<VariantType>(*type));
  for (const Variant& v : base->values()) {
    if (v.type() != out.element_type()) {
      in()->message(std::string(fn) + ": an element of another type");
      return;
    }
    out.push_back(v);
  }
  *static_cast<Array*>(r) = out;
}

template <class T>
void packed_from_array(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const auto made = library_made();
  const char* fn = "Packed array(Array)";
  const Array* a = args != nullptr ? need_array(args[0], fn) : nullptr;
  if (!need_out(r, fn)) return;
  // Constructed before the source is tested, so a dead or absent Array gives an empty packed
  // array. Elements are then appended directly in the slot.
  auto* out = ::new (r) PackedArray<T>();
  if (a == nullptr) return;
  for (const Variant& v : a->values()) {
    // A Variant stores integers as int64_t, so that is the type to ask for, and each is narrowed
    // to 32 bits. Elements of another type are passed over: [1, 2.5, 3] gives two elements, 1 and
    // 3, so positions may shift.
    if constexpr (std::is_same_v<T, int32_t>) {
      if (const auto* e = v.get_if<int64_t>()) out->push_back(int32_t(*e));
    } else if (const T* e = v.get_if<T>()) {
      out->push_back(*e);
    }
  }
}

// Holds the numbering that all types share: 0 is the default and 1 the copy. Null for any other
// index tells the caller that no such constructor exists here.
template <class T>
GDExtensionPtrConstructor handle_constructor(int32_t i) {
  if (i == 0) return &construct_default<T>;
  if (i == 1) return &construct_copy<T>;
  return nullptr;
}

// The index is the library's way of naming an overload. Index 2 is tested first for the types that
// have a conversion, and the rest goes to handle_constructor. Array with 2 gives typed_array,
// while Dictionary with 2 gives null and the message below.
GDExtensionPtrConstructor variant_get_ptr_constructor(GDExtensionVariantType t, int32_t i) {
  GDExtensionPtrConstructor c = nullptr;
  switch (static_cast<VariantType>(t)) {
    case VariantType::boolean: c = handle_constructor<GDExtensionBool>(i); break;
    case VariantType::integer: c = handle_constructor<int64_t>(i); break;
    case VariantType::real: c = handle_constructor<double>(i); break;
    case VariantType::vector2: c = handle_constructor<Vector2>(i); break;
    case VariantType::vector2i: c = handle_constructor<Vector2i>(i); break;
    case VariantType::vector3: c = handle_constructor<Vector3>(i); break;
    case VariantType::color: c = handle_constructor<Color>(i); break;
    case VariantType::string:
      c = i == 2 ? &string_from_name : handle_constructor<String>(i);
      break;
    case VariantType::string_name:
      c = i == 2 ? &name_from_string : handle_constructor<StringName>(i);
      break;
    case VariantType::dictionary: c = handle_constructor<Dictionary>(i); break;
    case VariantType::array: c = i == 2 ? &typed_array : handle_constructor<Array>(i); break;
    case VariantType::packed_int32_array:
      // The two templates take different arguments: packed_from_array the element type,
      // handle_constructor the whole array type.
      c = i == 2 ? &packed_from_array<int32_t> : handle_constructor<PackedInt32Array>(i);
      break;
    case VariantType::packed_vector2_array:
      c = i == 2 ? &packed_from_array<Vector2> : handle_constructor<PackedVector2Array>(i);
      break;
    case VariantType::packed_vector3_array:
      c = i == 2 ? &packed_from_array<Vector3> : handle_constructor<PackedVector3Array>(i);
      break;
    case VariantType::packed_color_array:
      c = i == 2 ? &packed_from_array<Color> : handle_constructor<PackedColorArray>(i);
      break;
    default: break;
  }
  // One place catches both an unknown type and an unknown index. The library gets null and must
  // test for it before calling.
  if (c == nullptr)
    in()->message("variant_get_ptr_constructor: constructor " + std::to_string(i) + " of type " +
                  std::to_string(int32_t(t)) + " is not modelled");
  return c;
}

void destroy_string(GDExtensionTypePtr p) {
  // need_string returns a const pointer because its other users only read. Destruction needs a
  // mutable one, and the cast is valid as the String lies in the library's own writable storage.
  if (const String* s = need_string(p, "the String destructor"))
    HandleAccess::destroy_string(const_cast<String*>(s));
}
void destroy_string_name(GDExtensionTypePtr p) {
  const StringName* s = need_name(p, "the StringName destructor");
  if (s == nullptr) return;
  // The engine would free text it never owned (reported; this engine's copy goes anyway).
  if (In* i = in(); i != nullptr && i->static_names.erase(handle_node(p)) != 0)
    report("the StringName destructor: a name made with p_is_static");
  // Comes last because handle_node has to read the node from the slot while the name is still
  // there. The erase above also drops the node from static_names, so its address does not stay
  // behind once the name is gone.
  HandleAccess::destroy_string_name(const_cast<StringName*>(s));
}
void destroy_dictionary(GDExtensionTypePtr p) {
  if (Dictionary* d = need_dictionary(p, "the Dictionary destructor"))
    HandleAccess::destroy_dictionary(d);
}
void destroy_array(GDExtensionTypePtr p) {
  if (Array* a = need_array(p, "the Array destructor")) HandleAccess::destroy_array(a);
}
// T is the element type, as in packed_from_array, and is deduced again from the pointer when
// destroy_packed is called.
template <class T>
void destroy_packed(GDExtensionTypePtr p) {
  if (PackedArray<T>* a = need_packed<T>(p, "a packed array destructor"))
    HandleAccess::destroy_packed(a);
}

// Null is an ordinary answer here and means there is nothing to call, so unlike the constructor
// lookup it sends no message, even for a type number that matches nothing.
GDExtensionPtrDestructor variant_get_ptr_destructor(GDExtensionVariantType t) {
  switch (static_cast<VariantType>(t)) {
    case VariantType::string: return &destroy_string;
    case VariantType::string_name: return &destroy_string_name;
    case VariantType::dictionary: return &destroy_dictionary;
    case VariantType::array: return &destroy_array;
    case VariantType::packed_int32_array: return &destroy_packed<int32_t>;
    case VariantType::packed_vector2_array: return &destroy_packed<Vector2>;
    case VariantType::packed_vector3_array: return &destroy_packed<Vector3>;
    case VariantType::packed_color_array: return &destroy_packed<Color>;
    default: return nullptr;  // the engine's trivially destroyed types have none
  }
}

}  // namespace

// For the types this engine models: which value types a parameter of type `to` accepts
// besides its own.
bool can_convert_strict(int32_t from, int32_t to) {
  using T = VariantType;
  // Both forms are kept: the enum for the modelled types, and the raw number for sources compared
  // with the interface's own constants below.
  const auto f = static_cast<T>(from), t = static_cast<T>(to);
  // Nil as the target stands for a parameter that takes any Variant, so everything is accepted.
  if (f == t || t == T::nil) return true;
  // Nil as a value passes only where an object is expected, as the null object. This has to
  // precede the switch, whose cases look at other sources only.
  if (f == T::nil) return t == T::object;
  switch (t) {
    case T::boolean: return f == T::integer || f == T::real;
    // Narrower than construct, which also parses text into numbers: a String is refused for an
    // integer parameter although construct turns "42" into 42.
    case T::integer: return f == T::boolean || f == T::real;
    case T::real: return f == T::boolean || f == T::integer;
    case T::string: return f == T::string_name || from == GDEXTENSION_VARIANT_TYPE_NODE_PATH;
    case T::string_name: return f == T::string;
    case T::vector2: return f == T::vector2i;
    case T::vector2i: return f == T::vector2;
    case T::vector3: return from == GDEXTENSION_VARIANT_TYPE_VECTOR3I;
    case T::color: return f == T::string || f == T::integer;
    case T::array:
      // Relies on the packed array types being numbered without gaps in the interface, so one
      // range covers them all, modelled or not.
      return from >= GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY &&
             from <= GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY;
    case T::packed_int32_array:
    case T::packed_vector2_array:
    case T::packed_vector3_array:
    case T::packed_color_array: return f == T::array;
    // Dictionaries and objects among others accept nothing beyond what was let through before the
    // switch.
    default: return false;
  }
}

Variant construct(VariantType t, const Variant* const* args, int32_t argc,
                  GDExtensionCallError* err) {
  using T = VariantType;
  // Success is assumed first and overwritten on failure, so err must not be null, and a stale
  // error from an earlier call cannot survive.
  err->error = GDEXTENSION_CALL_OK;
  if (argc == 0) {
    // A type that matches no case drops out of the switch and is refused by the argument count
    // test below, since argc is 0 there.
    switch (t) {
      case T::nil: return {};
      case T::boolean: return false;
      // The exact C++ type decides which kind of Variant results, so the zero is spelled as
      // int64_t here and as 0.0 for the real.
      case T::integer: return int64_t{0};
      case T::real: return 0.0;
      case T::string: return String();
      case T::string_name: return StringName();
      case T::vector2: return Vector2{};
      case T::vector2i: return Vector2i{};
      case T::vector3: return Vector3{};
      case T::color: return Color{0, 0, 0, 1};
      case T::dictionary: return Dictionary();
      case T::array: return Array();
      case T::packed_int32_array: return PackedInt32Array();
      case T::packed_vector2_array: return PackedVector2Array();
      case T::packed_vector3_array: return PackedVector3Array();
      case T::packed_color_array: return PackedColorArray();
      // The default for an object is a nil Variant, not one of object type with an empty handle.
      case T::object: return {};
    }
  }
  // Catches negative counts as well as two or more, and guards the read of args[0] that follows.
  if (argc != 1) {
    err->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    return {};
  }
  const Variant& a = *args[0];
  // Covers every type, so the switch below only has to deal with an argument of a different type.
  // Nil asked to become nil also ends here.
  if (a.type() == t) return a;
  // Shared by all refusals. It names argument 0, the only one there is, and the wanted type, and
  // returns nil for the caller to pass on.
  auto refuse = [&]() -> Variant {
    err->error = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
    err->argument = 0;
    err->expected = int32_t(t);
    return {};
  };
  switch (t) {
    case T::boolean:
      if (a.type() == T::integer) return a.as<int64_t>() != 0;
      if (a.type() == T::real) return a.as<double>() != 0.0;
      return refuse();
    case T::integer:
      if (a.type() == T::boolean) return int64_t{a.as<bool>() ? 1 : 0};
      // Uses to_int because a plain cast is undefined for NaN and for values that do not fit.
      if (a.type() == T::real) return to_int(a.as<double>());
      if (a.type() == T::string) return parse_int(a.as<String>().utf8());
      return refuse();
    case T::real:
      if (a.type() == T::boolean) return a.as<bool>() ? 1.0 : 0.0;
      if (a.type() == T::integer) return double(a.as<int64_t>());
      // Reads the number at the start of the text and ignores the rest: "3.5kg" gives 3.5, and
      // text with no number gives 0.0. Neither counts as a call error.
      if (a.type() == T::string) return std::strtod(a.as<String>().utf8().c_str(), nullptr);
      return refuse();
    case T::string:
      if (a.type() == T::string_name) return String(a.as<StringName>().utf8());
      return refuse();
    case T::string_name:
      if (a.type() == T::string) return StringName(a.as<String>().utf8());
      return refuse();
    case T::vector2:
      if (a.type() == T::vector2i) {
        auto v = a.as<Vector2i>();
        // A float holds whole numbers exactly only up to 2^24, so larger components may be
        // rounded: 16777217 becomes 16777216.
        return Vector2{float(v.x), float(v.y)};
      }
      return refuse();
    case T::vector2i:
      if (a.type() == T::vector2) {
        auto v = a.as<Vector2>();
        return Vector2i{int32_t(v.x), int32_t(v.y)};
      }
      return refuse();
    case T::color:
      if (a.type() == T::string) {
        auto c = Color::html(a.as<String>().utf8());
        // Text that is no colour gives opaque black with the call error still at OK, so the caller
        // cannot tell it from a real black.
        return c ? *c : Color{0, 0, 0, 1};
      }
      return refuse();
    // Types without a case, such as Vector3, arrays and dictionaries, accept only their own type,
    // which was returned above.
    default: return refuse();
  }
}

void add_variant_functions(FunctionTable& t) {
  // The templates and the per-type constructors and destructors have no entries of their own: the
  // library reaches them through the four lookup functions at the end of this list, which return
  // pointers to them.
  t.insert({
      {"variant_new_copy", as_fn<GDExtensionInterfaceVariantNewCopy>(&variant_new_copy)},
      {"variant_new_nil", as_fn<GDExtensionInterfaceVariantNewNil>(&variant_new_nil)},
      {"variant_destroy", as_fn<GDExtensionInterfaceVariantDestroy>(&variant_destroy)},
      {"variant_get_type", as_fn<GDExtensionInterfaceVariantGetType>(&variant_get_type)},
      {"variant_booleanize", as_fn<GDExtensionInterfaceVariantBooleanize>(&variant_booleanize)},
      {"variant_stringify", as_fn<GDExtensionInterfaceVariantStringify>(&variant_stringify)},
      {"variant_can_convert_strict",
       as_fn<GDExtensionInterfaceVariantCanConvertStrict>(&variant_can_convert_strict)},
      {"variant_construct", as_fn<GDExtensionInterfaceVariantConstruct>(&variant_construct)},
      {"get_variant_from_type_constructor",
       as_fn<GDExtensionInterfaceGetVariantFromTypeConstructor>(&get_variant_from_type_constructor)},
      {"get_variant_to_type_constructor",
       as_fn<GDExtensionInterfaceGetVariantToTypeConstructor>(&get_variant_to_type_constructor)},
      {"variant_get_ptr_constructor",
       as_fn<GDExtensionInterfaceVariantGetPtrConstructor>(&variant_get_ptr_constructor)},
      {"variant_get_ptr_destructor",
       as_fn<GDExtensionInterfaceVariantGetPtrDestructor>(&variant_get_ptr_destructor)},
  });
}

}  // namespace ves::host::iface
