// The engine's interface functions, answered by name. Each checks every pointer it is given
// before it reads through it: a handle or object this engine did not make (or has destroyed)
// is a broken rule, reported and answered with nothing.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "internals.hpp"

namespace ves::host {

namespace {

using In = Engine::Internals;

// Null when no Engine is current. report(), record_error(), the memory functions and
// engine_lookup() test for that; functions that dereference the result straight away need a
// current Engine for the whole call.
In* in() {
  Engine* e = Engine::current();
  return e != nullptr ? &e->internals() : nullptr;
}

// The sink for broken rules: the text becomes a violation of the current engine, which fails the
// scenario unless a test takes it. Refusals such as an unknown hash or an index out of range go
// through message() instead. Without an engine the text reaches only stderr, so a late call still
// leaves a trace.
void report(std::string text) {
  if (In* i = in())
    i->violation(std::move(text));
  else
    std::fprintf(stderr, "ERROR: %s (no engine is running)\n", text.c_str());
}

// Builds the text shared by the failed handle checks, for example "variant_destroy: the Variant is
// no live value this engine made".
std::string of(const char* fn, const char* what) {
  return std::string(fn) + ": " + what + " is no live value this engine made";
}

// First of the checked reads. HandleAccess answers null for storage that holds no live value of
// the wanted type; the need_ functions turn that into a violation naming the interface function
// and hand the null on. Each caller therefore has to test the result before reading through it,
// but need not report again.
const String* need_string(const void* p, const char* fn, const char* what = "the String") {
  const String* s = HandleAccess::string(p);
  if (s == nullptr) report(of(fn, what));
  return s;
}
const StringName* need_name(const void* p, const char* fn, const char* what = "the StringName") {
  const StringName* s = HandleAccess::string_name(p);
  if (s == nullptr) report(of(fn, what));
  return s;
}
Dictionary* need_dictionary(const void* p, const char* fn) {
  Dictionary* d = HandleAccess::dictionary(p);
  if (d == nullptr) report(of(fn, "the Dictionary"));
  return d;
}
Array* need_array(const void* p, const char* fn) {
  Array* a = HandleAccess::array(p);
  if (a == nullptr) report(of(fn, "the Array"));
  return a;
}
// T selects the kind of node looked for, so a PackedVector3Array handed over where a
// PackedVector2Array is expected is refused like a foreign pointer, before its elements can be
// read with the wrong size.
template <class T>
PackedArray<T>* need_packed(const void* p, const char* fn) {
  PackedArray<T>* a = HandleAccess::packed<T>(p);
  if (a == nullptr) report(of(fn, "the packed array"));
  return a;
}
Variant* need_variant(const void* p, const char* fn, const char* what = "the Variant") {
  Variant* v = HandleAccess::variant(p);
  if (v == nullptr) report(of(fn, what));
  return v;
}
// Result storage is often uninitialised, so null is the one thing that can be checked about it.
// True means the caller may write there; on false it has to leave without writing.
bool need_out(const void* p, const char* fn) {
  if (p == nullptr) report(std::string(fn) + ": no storage for the result");
  return p != nullptr;
}

// ---- text -------------------------------------------------------------------------------------

// Valid UTF-8 as given; each invalid byte becomes U+FFFD (the engine keeps what it can).
std::string checked_utf8(const char* p, size_t n, bool* valid) {
  std::string out;
  out.reserve(n);
  *valid = true;
  // i is the first byte not yet handled. Each turn either copies one whole valid sequence or
  // replaces exactly one byte, so the loop moves forward on any input.
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  while (i < n) {
    unsigned char c = s[i];
    // The marker bits of the lead byte give the sequence length: 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. For example 0xE2 >> 4 is 14, so three bytes. A continuation byte (10xxxxxx)
    // or 0xF8 and above matches none and gets 0, which is invalid as a start.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the buffer is invalid too. This test has to come before the
    // continuation loop, which would otherwise read past n.
    bool ok = len != 0 && i + len <= n;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. The bytes E2
    // 82 AC give 0x2, then 0x82, then 0x20AC.
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Well-formed bits can still spell a forbidden value: an overlong form (C0 80 decodes to 0,
    // which fits in one byte), a value above 0x10FFFF, or a surrogate half from 0xD800 to 0xDFFF.
    // The minimum for each length is what exposes overlong forms.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      *valid = false;
      out += "\xEF\xBF\xBD";
      // Only the one byte is skipped, not the length the lead byte announced, so valid text right
      // after a broken lead survives: E2 41 becomes U+FFFD followed by "A".
      ++i;
      continue;
    }
    out.append(p + i, len);
    i += len;
  }
  return out;
}

// A Latin-1 byte is its own code point, so values from 0x80 up need exactly two UTF-8 bytes. 0xE9
// becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. With n of 0 the pointer is not read, which is
// why callers may pass null with a zero length.
std::string latin1_to_utf8(const char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A negative count means the text ends at its NUL byte. strlen needs a real pointer, so callers
// deal with null before they get here.
size_t length_of(const char* p, GDExtensionInt n) {
  return n < 0 ? std::strlen(p) : size_t(n);
}

// ---- version, errors, memory ------------------------------------------------------------------

void get_godot_version2(GDExtensionGodotVersion2* r) {
  if (need_out(r, "get_godot_version2")) *r = in()->version;
}

void get_library_path(GDExtensionClassLibraryPtr library, GDExtensionUninitializedStringPtr r) {
  In* i = in();
  // A wrong library handle is reported, yet the path is still written below, so the caller's
  // storage ends up holding a live String that it can destroy.
  if (library != i->engine.library_handle()) report("get_library_path: an unknown library");
  // The storage is raw memory, so the String is constructed in place; an assignment would treat
  // whatever bytes lie there as an existing handle. From here on the library owns the value and
  // has to destroy it. The other functions taking an uninitialised handle pointer work the same
  // way.
  if (need_out(r, "get_library_path")) ::new (r) String(i->library_path.string());
}

// Common end of the print functions. The description and an optional message are joined, so "bad
// size" and "must be positive" are recorded as "bad size: must be positive". Null texts become
// empty ones, because the record holds std::string and cannot be built from null.
void record_error(const char* d, const char* m, const char* f, const char* file, int32_t line,
                  GDExtensionBool notify) {
  In* i = in();
  // Library code can still print when no engine is current; there is then no list to record into
  // and the error is dropped.
  if (i == nullptr) return;
  std::string text = d != nullptr ? d : "";
  if (m != nullptr && *m != 0) text += std::string(": ") + m;
  i->engine.record_error({text, f != nullptr ? f : "", file != nullptr ? file : "", line,
                          notify != 0});
}

// table() also lists this function for print_warning and print_script_error, so all three end up
// in the same error list and the record does not tell which one was called.
void print_error(const char* d, const char* f, const char* file, int32_t line,
                 GDExtensionBool n) {
  record_error(d, nullptr, f, file, line, n);
}

void print_error_with_message(const char* d, const char* m, const char* f, const char* file,
                              int32_t line, GDExtensionBool n) {
  record_error(d, m, f, file, line, n);
}

// Each block is entered in `blocks` with its size, which lets mem_realloc2 and mem_free2 recognise
// addresses handed out here. A request for zero bytes still allocates one, because malloc(0) may
// return null and the caller would take that for failure. The padding flag has no effect.
void* mem_alloc2(size_t bytes, GDExtensionBool) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (In* i = in(); i != nullptr && p != nullptr) i->blocks[p] = bytes;
  return p;
}

// Follows the rules of realloc: a null block means a fresh allocation. A block that is not listed
// is reported and answered with null, and is not passed to the C library, for which an unknown
// pointer is undefined behaviour.
void* mem_realloc2(void* p, size_t bytes, GDExtensionBool pad) {
  if (p == nullptr) return mem_alloc2(bytes, pad);
  In* i = in();
  // Without an engine there is no list to check against, so the request goes straight to the C
  // library.
  if (i == nullptr) return std::realloc(p, bytes == 0 ? 1 : bytes);
  auto it = i->blocks.find(p);
  if (it == i->blocks.end()) {
    report("mem_realloc2: a block this engine did not hand out");
    return nullptr;
  }
  i->blocks.erase(it);
  void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
  // The data may have moved, so the block is listed anew under the address that came back, with
  // its new size; a later free looks up that address.
  if (q != nullptr) i->blocks[q] = bytes;
  return q;
}

void mem_free2(void* p, GDExtensionBool) {
  if (p == nullptr) return;
  In* i = in();
  // erase() both checks and forgets the block. It returns 0 for a foreign pointer and for a second
  // free of an address that has not been handed out again; in either case the memory is left
  // alone, since freeing it would corrupt the heap.
  if (i != nullptr && i->blocks.erase(p) == 0) {
    report("mem_free2: a block this engine did not hand out");
    return;
  }
  std::free(p);
}

// ---- strings ----------------------------------------------------------------------------------

void string_name_new_with_latin1_chars(GDExtensionUninitializedStringNamePtr r, const char* p,
                                       GDExtensionBool) {
  // A null text gives an empty name. The flag saying that the characters are static is ignored,
  // because the name is built from a converted copy and does not refer to the caller's memory.
  if (need_out(r, "string_name_new_with_latin1_chars"))
    ::new (r) StringName(latin1_to_utf8(p, p != nullptr ? std::strlen(p) : 0));
}

void string_name_new_with_utf8_chars_and_len(GDExtensionUninitializedStringNamePtr r,
                                             const char* p, GDExtensionInt n) {
  if (!need_out(r, "string_name_new_with_utf8_chars")) return;
  // This call has no result through which bad text could be announced, so `valid` is dropped.
  // Invalid bytes are still replaced by U+FFFD, and a null text gives an empty name.
  bool valid = true;
  ::new (r) StringName(p != nullptr ? checked_utf8(p, length_of(p, n), &valid) : std::string());
}

void string_name_new_with_utf8_chars(GDExtensionUninitializedStringNamePtr r, const char* p) {
  // -1 makes length_of() measure up to the NUL byte.
  string_name_new_with_utf8_chars_and_len(r, p, -1);
}

GDExtensionInt string_new_with_utf8_chars_and_len2(GDExtensionUninitializedStringPtr r,
                                                   const char* p, GDExtensionInt n) {
  // Three answers are possible: 1 when there is no storage and nothing was constructed, 0 for
  // valid text, and 30 for text with replaced bytes. With 30 the String does exist and still has
  // to be destroyed, so the caller must not treat every non-zero answer as "no value".
  if (!need_out(r, "string_new_with_utf8_chars_and_len2")) return 1;
  bool valid = true;
  ::new (r) String(p != nullptr ? checked_utf8(p, length_of(p, n), &valid) : std::string());
  // The engine's "invalid data" error.
  return valid ? 0 : 30;
}

void string_new_with_utf8_chars(GDExtensionUninitializedStringPtr r, const char* p) {
  string_new_with_utf8_chars_and_len2(r, p, -1);
}

void string_new_with_latin1_chars(GDExtensionUninitializedStringPtr r, const char* p) {
  if (need_out(r, "string_new_with_latin1_chars"))
    ::new (r) String(latin1_to_utf8(p, p != nullptr ? std::strlen(p) : 0));
}

GDExtensionInt string_to_utf8_chars(GDExtensionConstStringPtr self, char* r, GDExtensionInt max) {
  const String* s = need_string(self, "string_to_utf8_chars");
  if (s == nullptr) return 0;
  const std::string& t = s->utf8();
  // At most `max` bytes are copied and no NUL is added. The full length is returned whatever was
  // copied, so a caller can pass null to measure, allocate and call again: "hello" with max 3
  // writes "hel" and answers 5. The cut is made in bytes and can fall inside a character.
  if (r != nullptr && max > 0) std::memcpy(r, t.data(), std::min(t.size(), size_t(max)));
  return GDExtensionInt(t.size());
}

GDExtensionInt string_to_latin1_chars(GDExtensionConstStringPtr self, char* r,
                                      GDExtensionInt max) {
  const String* s = need_string(self, "string_to_latin1_chars");
  if (s == nullptr) return 0;
  std::string out;
  const std::string& t = s->utf8();
  // Decodes the UTF-8 text one character at a time and writes one byte for each, so the result
  // counts characters: C3 A9 E2 82 AC becomes 0xE9 and "?" and the answer is 2. Code points above
  // 0xFF have no Latin-1 form and become "?".
  for (size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    // The bound on i + k keeps a sequence that is cut short at the end of the text from being read
    // past its last byte.
    for (size_t k = 1; k < len && i + k < t.size(); ++k) cp = (cp << 6) | (t[i + k] & 0x3Fu);
    out += cp <= 0xFF ? char(cp) : '?';
    i += len;
  }
  if (r != nullptr && max > 0) std::memcpy(r, out.data(), std::min(out.size(), size_t(max)));
  return GDExtensionInt(out.size());
}

// ---- Variant ----------------------------------------------------------------------------------

void variant_new_copy(GDExtensionUninitializedVariantPtr r, GDExtensionConstVariantPtr src) {
  const Variant* s = need_variant(src, "variant_new_copy");
  // The destination is constructed even when the source was refused. It then holds nil, so the
  // library's later variant_destroy on it meets a live Variant instead of raw memory.
  if (need_out(r, "variant_new_copy")) ::new (r) Variant(s != nullptr ? *s : Variant());
}

void variant_new_nil(GDExtensionUninitializedVariantPtr r) {
  if (need_out(r, "variant_new_nil")) ::new (r) Variant();
}

// destroy_variant leaves a mark in the storage, so a second destroy, or any later use of the same
// storage, fails need_variant and is reported instead of releasing the payload twice.
void variant_destroy(GDExtensionVariantPtr self) {
  if (Variant* v = need_variant(self, "variant_destroy")) HandleAccess::destroy_variant(v);
}

// A refused handle answers 0, which is the number of nil; the violation is what tells the two
// cases apart.
GDExtensionVariantType variant_get_type(GDExtensionConstVariantPtr self) {
  const Variant* v = need_variant(self, "variant_get_type");
  return GDExtensionVariantType(v != nullptr ? int32_t(v->type()) : 0);
}

// A value counts as false when it equals the zero or empty value of its type. The switch has no
// default, so a compiler can warn when a type is added to VariantType but not here.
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
    // The neutral colour is opaque black, alpha 1, the same one construct() gives. Color(0, 0, 0,
    // 0) therefore counts as true.
    case VariantType::color: return !(v.as<Color>() == Color{0, 0, 0, 1});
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

void variant_stringify(GDExtensionConstVariantPtr self, GDExtensionStringPtr r) {
  const Variant* v = need_variant(self, "variant_stringify");
  // Unlike the functions that take an uninitialised pointer, this one assigns to a String that
  // must already be alive, so the result is checked as a handle. The const_cast only undoes the
  // const that need_string adds.
  auto* out = const_cast<String*>(need_string(r, "variant_stringify", "the result String"));
  if (v == nullptr || out == nullptr) return;
  // Both text types are passed through unchanged; to_text() is for the remaining types.
  if (const auto* s = v->get_if<String>())
    *out = *s;
  else if (const auto* n = v->get_if<StringName>())
    *out = String(n->utf8());
  else
    *out = String(to_text(*v));
}

// The engine's strict conversion rule, for the types this engine models: which value types a
// parameter of type `to` accepts besides its own.
bool can_convert_strict(int32_t from, int32_t to) {
  using T = VariantType;
  // The casts allow comparison with the modelled types, while the raw numbers stay in use for
  // engine types that VariantType does not have, such as NodePath and Vector3i.
  const auto f = static_cast<T>(from), t = static_cast<T>(to);
  // A target of nil stands for a parameter typed as Variant, which accepts anything.
  if (f == t || t == T::nil) return true;
  // A nil value fits only an object parameter, as the null object. This has to come after the line
  // above, or nil would be refused for a Variant parameter.
  if (f == T::nil) return t == T::object;
  switch (t) {
    // The three number types convert among one another, but none of them to or from text: a real
    // is accepted for an integer parameter, the string "5" is not.
    case T::boolean: return f == T::integer || f == T::real;
    case T::integer: return f == T::boolean || f == T::real;
    case T::real: return f == T::boolean || f == T::integer;
    case T::string: return f == T::string_name || from == GDEXTENSION_VARIANT_TYPE_NODE_PATH;
    case T::string_name: return f == T::string;
    case T::vector2: return f == T::vector2i;
    case T::vector2i: return f == T::vector2;
    case T::vector3: return from == GDEXTENSION_VARIANT_TYPE_VECTOR3I;
    case T::color: return f == T::string || f == T::integer;
    // An untyped Array parameter takes any packed array. The test relies on the packed types being
    // numbered without gaps from the byte array to the Vector4 array.
    case T::array:
      return from >= GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY &&
             from <= GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY;
    case T::packed_int32_array:
    case T::packed_vector2_array:
    case T::packed_vector3_array:
    // The opposite direction goes through Array alone: one packed type is not accepted for
    // another.
    case T::packed_color_array: return f == T::array;
    default: return false;
  }
}

GDExtensionBool variant_can_convert_strict(GDExtensionVariantType from, GDExtensionVariantType to) {
  // The numbers come from the library and are compared before they are cast to the enumeration.
  // VARIANT_MAX is one past the last type, so it is refused as well.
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
  // The test is written in the negative so that NaN, for which both comparisons are false, lands
  // in this branch. The upper bound is 2^63, which is exact as a double and already too large,
  // hence the strict comparison. The cast below would be undefined outside this range; inside it,
  // -3.7 gives -3.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Follows strtoll in base 10: leading digits count and the rest is ignored, so "12abc" gives 12
// and "abc" gives 0. Numbers too large for 64 bits stop at the nearest limit.
int64_t parse_int(const std::string& s) {
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  return v;
}

// Variant::construct for the modelled types: the default with no argument, a copy of the same
// type, and the engine's one-argument conversions. Nil on failure, with the call error set.
Variant construct(VariantType t, const Variant* const* args, int32_t argc,
                  GDExtensionCallError* err) {
  using T = VariantType;
  // Success is set first and the failing paths overwrite it, so a caller may pass an error record
  // with old contents. args is not touched when argc is 0, which allows a null or empty argument
  // list.
  err->error = GDEXTENSION_CALL_OK;
  if (argc == 0) {
    switch (t) {
      case T::nil: return {};
      case T::boolean: return false;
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
      // An object cannot be made from nothing here, so its default is nil.
      case T::object: return {};
    }
  }
  // Just the default and the one-argument constructors exist in this function; any other count is
  // answered as an unknown constructor, not as a wrong argument.
  if (argc != 1) {
    err->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    return {};
  }
  const Variant& a = *args[0];
  // The copy case is settled before the switch, so the cases below deal with a source of a
  // different type.
  if (a.type() == t) return a;
  // One place for the refusal: the argument index is 0 because a single argument is all that can
  // reach it, and `expected` names the type being built.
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
      if (a.type() == T::real) return to_int(a.as<double>());
      if (a.type() == T::string) return parse_int(a.as<String>().utf8());
      return refuse();
    case T::real:
      if (a.type() == T::boolean) return a.as<bool>() ? 1.0 : 0.0;
      if (a.type() == T::integer) return double(a.as<int64_t>());
      // strtod also takes the leading number and ignores the rest: "1.5x" gives 1.5, and text
      // without a number gives 0.0.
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
        return Vector2{float(v.x), float(v.y)};
      }
      return refuse();
    case T::vector2i:
      if (a.type() == T::vector2) {
        auto v = a.as<Vector2>();
        // The casts cut toward zero: (1.9, -1.9) becomes (1, -1).
        return Vector2i{int32_t(v.x), int32_t(v.y)};
      }
      return refuse();
    case T::color:
      if (a.type() == T::string) {
        // Text that is no colour is not a call error: the call stays OK and the result is opaque
        // black. Unlike color_html(), no engine message is made here.
        auto c = Color::html(a.as<String>().utf8());
        return c ? *c : Color{0, 0, 0, 1};
      }
      return refuse();
    // For the remaining types this constructor takes a value of the same type and nothing else.
    default: return refuse();
  }
}

void variant_construct(GDExtensionVariantType type, GDExtensionUninitializedVariantPtr r,
                       const GDExtensionConstVariantPtr* args, int32_t argc,
                       GDExtensionCallError* err) {
  // Both pointers are needed before anything else, since each later exit reports through err. The
  // result then becomes a nil Variant at once, so every refusal below leaves the library a live
  // value to destroy.
  if (!need_out(r, "variant_construct") || !need_out(err, "variant_construct")) return;
  ::new (r) Variant();
  if (!is_modelled(int32_t(type))) {
    report("variant_construct: type " + std::to_string(int32_t(type)) + " is not modelled");
    err->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    return;
  }
  std::vector<const Variant*> vs;
  // All arguments are checked before the first is used. The loop stops at the first bad one and
  // puts its index into the error record, in addition to the violation.
  for (int32_t i = 0; i < argc; ++i) {
    const Variant* v = need_variant(args != nullptr ? args[i] : nullptr, "variant_construct",
                                    "an argument");
    if (v == nullptr) {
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

// Picks the check by type at compile time. Handle types get the full test for a live value. Plain
// types such as double or Vector3 carry nothing that could be checked, so for them only null is
// caught and the bytes are taken as they are.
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
    if (p == nullptr) report(std::string(fn) + ": no value");
    return static_cast<const T*>(p);
  }
}

template <class T>
void from_type(GDExtensionUninitializedVariantPtr r, GDExtensionTypePtr src) {
  const T* v = need_value<T>(src, "get_variant_from_type_constructor");
  if (!need_out(r, "get_variant_from_type_constructor")) return;
  // The interface passes a bool as one byte. Comparing with 0 makes a C++ bool, so the Variant
  // becomes a boolean; passing the byte itself would offer the Variant an integer.
  if constexpr (std::is_same_v<T, GDExtensionBool>)
    ::new (r) Variant(v != nullptr && *v != 0);
  else
    ::new (r) Variant(v != nullptr ? *v : T());
}

void object_from_type(GDExtensionUninitializedVariantPtr r, GDExtensionTypePtr src) {
  if (!need_out(r, "get_variant_from_type_constructor") ||
      !need_out(src, "get_variant_from_type_constructor")) {
    return;
  }
  // src is the address of a slot that holds the object pointer, not the object itself. The pointer
  // is copied out of the slot with memcpy, which asks nothing of the slot's declared type.
  void* object = nullptr;
  std::memcpy(&object, src, sizeof object);
  In* i = in();
  // A null object is allowed and gives a Variant with an empty object handle. It is sorted out
  // first because need_object below would report it.
  if (object == nullptr) {
    ::new (r) Variant(ObjectHandle());
    return;
  }
  // Looks the pointer up among the live objects and builds the handle from the engine's own entry,
  // not from the library's raw pointer. An unknown pointer is reported and becomes the empty
  // handle.
  In::Live* l = i->need_object(object, "get_variant_from_type_constructor");
  ::new (r) Variant(l != nullptr ? ObjectHandle(l->object) : ObjectHandle());
}

template <class T>
void to_type(GDExtensionUninitializedTypePtr r, GDExtensionVariantPtr src) {
  const Variant* v = need_variant(src, "get_variant_to_type_constructor");
  if (!need_out(r, "get_variant_to_type_constructor")) return;
  using Held = std::conditional_t<std::is_same_v<T, GDExtensionBool>, bool, T>;
  // Held is the C++ type the Variant stores, which differs from T only for the one-byte bool. No
  // conversion takes place: a Variant holding an integer that is read as a real is a broken rule,
  // and the caller gets a default value.
  const Held* held = v != nullptr ? v->get_if<Held>() : nullptr;
  if (v != nullptr && held == nullptr)
    report("get_variant_to_type_constructor: a Variant holding " +
           std::string(type_name(v->type())) + " read as another type");
  // The byte is written as exactly 0 or 1. Other types are constructed, default ones included, so
  // the caller has something to destroy on every path that had storage.
  if constexpr (std::is_same_v<T, GDExtensionBool>)
    *static_cast<GDExtensionBool*>(r) = held != nullptr && *held ? 1 : 0;
  else
    ::new (r) T(held != nullptr ? *held : T());
}

void object_to_type(GDExtensionUninitializedTypePtr r, GDExtensionVariantPtr src) {
  const Variant* v = need_variant(src, "get_variant_to_type_constructor");
  if (!need_out(r, "get_variant_to_type_constructor")) return;
  void* object = nullptr;
  // Nil reads as the null object without complaint, and so does a handle whose object is no longer
  // live; the liveness test comes before the address is handed out, so the library does not
  // receive a dangling one. Any other type is reported. The slot is written in each of these
  // cases.
  if (v != nullptr) {
    if (const auto* h = v->get_if<ObjectHandle>()) {
      if (h->get() != nullptr && in()->live(h->get()) != nullptr) object = h->get();
    } else if (!v->is_nil()) {
      report("get_variant_to_type_constructor: a Variant holding " +
             std::string(type_name(v->type())) + " read as an Object");
    }
  }
  std::memcpy(r, &object, sizeof object);
}

// The returned function is called directly by the library, without coming back here, so the handle
// checks sit in the converters themselves. Nil has no converter because there is no native value
// behind it.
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
    case VariantType::nil: break;
  }
  report("get_variant_from_type_constructor: type " + std::to_string(int32_t(t)) +
         " is not modelled");
  return nullptr;
}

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
    case VariantType::object: return &object_to_type;
    case VariantType::nil: break;
  }
  report("get_variant_to_type_constructor: type " + std::to_string(int32_t(t)) +
         " is not modelled");
  return nullptr;
}

template <class T>
void construct_default(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr*) {
  // Colour is singled out so that the typed constructor gives opaque black, the same default as
  // construct() and NativeSlot.
  if (!need_out(r, "a default constructor")) return;
  if constexpr (std::is_same_v<T, Color>)
    ::new (r) Color{0, 0, 0, 1};
  else
    ::new (r) T();
}

template <class T>
void construct_copy(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  // A refused source is replaced by a default value instead of leaving the storage raw, so that
  // the destructor the library will run finds a live handle.
  const T* src = args != nullptr ? need_value<T>(args[0], "a copy constructor") : nullptr;
  if (!need_out(r, "a copy constructor")) return;
  ::new (r) T(src != nullptr ? *src : T());
}

// Constructor number 2 of String in variant_get_ptr_constructor. A refused name gives an empty
// String.
void string_from_name(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const StringName* n = args != nullptr ? need_name(args[0], "String(StringName)") : nullptr;
  if (need_out(r, "String(StringName)")) ::new (r) String(n != nullptr ? n->utf8() : "");
}

// Constructor number 2 of StringName, the reverse of the one above, with the same fallback to an
// empty value.
void name_from_string(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const String* s = args != nullptr ? need_string(args[0], "StringName(String)") : nullptr;
  if (need_out(r, "StringName(String)")) ::new (r) StringName(s != nullptr ? s->utf8() : "");
}

// Array(base: Array, type: int, class_name: StringName, script: Variant): a typed copy.
void typed_array(GDExtensionUninitializedTypePtr r, const GDExtensionConstTypePtr* args) {
  const char* fn = "Array(Array, int, StringName, Variant)";
  // The result is an empty, untyped Array from this point on. Each refusal below returns with that
  // value in place, and the typed copy is assigned only once it is complete.
  if (!need_out(r, fn)) return;
  ::new (r) Array();
  if (args == nullptr) return report(std::string(fn) + ": no arguments");
  const Array* base = need_array(args[0], fn);
  const auto* type = static_cast<const int64_t*>(args[1]);
  const StringName* cls = need_name(args[2], fn, "the class name");
  const Variant* script = need_variant(args[3], fn, "the script");
  // The four checks run before this line, so all broken arguments of one call are reported
  // together. The class name and the script must be live values, but nothing more is done with
  // them; only the element type is kept.
  if (base == nullptr || type == nullptr || cls == nullptr || script == nullptr) return;
  if (!is_modelled(int32_t(*type))) return report(std::string(fn) + ": a type not modelled");
  Array out = Array::typed(static_cast<VariantType>(*type));
  for (const Variant& v : base->values()) {
    // Elements are not converted. A single integer in an Array meant to hold reals makes the whole
    // copy fail with an engine message, and the result stays empty.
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
  const char* fn = "Packed array(Array)";
  const Array* a = args != nullptr ? need_array(args[0], fn) : nullptr;
  if (!need_out(r, fn)) return;
  // Elements of another type are left out without a message, so the result can be shorter than the
  // source: [1, "a", 3] gives a PackedInt32Array of two.
  auto* out = ::new (r) PackedArray<T>();
  if (a == nullptr) return;
  for (const Variant& v : a->values()) {
    if constexpr (std::is_same_v<T, int32_t>) {
      // Variants hold 64-bit integers, so the value is looked for as int64_t and cut to its low 32
      // bits: 4294967297 becomes 1. Asking for int32_t would find nothing.
      if (const auto* e = v.get_if<int64_t>()) out->push_back(int32_t(*e));
    } else if (const T* e = v.get_if<T>()) {
      out->push_back(*e);
    }
  }
}

// Constructor 0 is the default and 1 the copy for each type served here. Any other index, negative
// ones included, gives null and is left to the caller.
template <class T>
GDExtensionPtrConstructor handle_constructor(int32_t i) {
  if (i == 0) return &construct_default<T>;
  if (i == 1) return &construct_copy<T>;
  return nullptr;
}

// Index 2 is the conversion constructor, handled here because it differs per type: StringName to
// String and back, the typed copy for Array, and Array to each packed type. The numbering is part
// of the interface, since the library asks by index.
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
  // Asking for a constructor that is not there is an engine message and a null answer, not a
  // violation.
  if (c == nullptr)
    in()->message("variant_get_ptr_constructor: constructor " + std::to_string(i) + " of type " +
                  std::to_string(int32_t(t)) + " is not modelled");
  return c;
}

// A destructor for a value the library owns. The storage is marked afterwards, so destroying it
// twice fails the check and is reported. The const_cast undoes the const of need_string; the other
// destructors below follow the same pattern.
void destroy_string(GDExtensionTypePtr p) {
  if (const String* s = need_string(p, "the String destructor"))
    HandleAccess::destroy_string(const_cast<String*>(s));
}
void destroy_string_name(GDExtensionTypePtr p) {
  if (const StringName* s = need_name(p, "the StringName destructor"))
    HandleAccess::destroy_string_name(const_cast<StringName*>(s));
}
void destroy_dictionary(GDExtensionTypePtr p) {
  if (Dictionary* d = need_dictionary(p, "the Dictionary destructor"))
    HandleAccess::destroy_dictionary(d);
}
void destroy_array(GDExtensionTypePtr p) {
  if (Array* a = need_array(p, "the Array destructor")) HandleAccess::destroy_array(a);
}
template <class T>
void destroy_packed(GDExtensionTypePtr p) {
  if (PackedArray<T>* a = need_packed<T>(p, "a packed array destructor"))
    HandleAccess::destroy_packed(a);
}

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

// ---- built-in methods -------------------------------------------------------------------------

bool builtin_args(const GDExtensionConstTypePtr* args, int32_t argc, int32_t want,
                  const char* fn) {
  // Typed built-in calls fill in no defaults, so the count has to match exactly. Once this returns
  // true, the method may index args up to `want`, though the entries themselves are still
  // unchecked.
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
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn)) return;
  const String* code = need_string(args[0], fn);
  // need_string has reported the bad argument already; the result byte is left as it was.
  if (code == nullptr) return;
  // Recorded as asked, before the code is judged, so the list also shows codes that turn out to be
  // invalid.
  in()->engine.record_color_call("html_is_valid " + code->utf8());
  *static_cast<GDExtensionBool*>(r) = Color::html_is_valid(code->utf8()) ? 1 : 0;
}

void color_html(GDExtensionTypePtr, const GDExtensionConstTypePtr* args, GDExtensionTypePtr r,
                int32_t argc) {
  const char* fn = "Color.html";
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn)) return;
  const String* code = need_string(args[0], fn);
  if (code == nullptr) return;
  // The call is listed here and an invalid code adds an engine message below, so the call list and
  // the message list together tell a test what was asked and what was refused.
  in()->engine.record_color_call("html " + code->utf8());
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

void array_resize(GDExtensionTypePtr base, const GDExtensionConstTypePtr* args,
                  GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "Array.resize";
  // The array is checked ahead of the arguments so that a bad array and a bad argument in one call
  // both get reported.
  Array* a = need_array(base, fn);
  if (!builtin_args(args, argc, 1, fn) || !need_out(r, fn) || a == nullptr) return;
  const int64_t n = *static_cast<const int64_t*>(args[0]);
  // A negative size is ordinary bad input: it is answered through the result and the array keeps
  // its size. It must be caught before the cast below, which would turn -1 into the largest
  // size_t.
  if (n < 0) {
    *static_cast<int64_t*>(r) = kErrInvalidParameter;
    return;
  }
  a->resize(size_t(n));
  *static_cast<int64_t*>(r) = 0;
}

// Packed counterpart of array_resize with the same answers: 0 after resizing, 31 for a negative
// size with the array unchanged.
template <class T>
void packed_resize(GDExtensionTypePtr base, const GDExtensionConstTypePtr* args,
                   GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "Packed*Array.resize";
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

// The check function is a template parameter, not an argument, because the interface calls through
// a bare function pointer that carries no extra data. Each instance is thus a separate plain
// function for one handle type.
template <class H, H* (*Need)(const void*, const char*)>
void handle_size(GDExtensionTypePtr base, const GDExtensionConstTypePtr* args,
                 GDExtensionTypePtr r, int32_t argc) {
  const char* fn = "size";
  H* h = Need(base, fn);
  if (!builtin_args(args, argc, 0, fn) || !need_out(r, fn) || h == nullptr) return;
  *static_cast<int64_t*>(r) = int64_t(h->size());
}

GDExtensionPtrBuiltInMethod variant_get_ptr_builtin_method(GDExtensionVariantType t,
                                                           GDExtensionConstStringNamePtr name,
                                                           GDExtensionInt hash) {
  const StringName* n = need_name(name, "variant_get_ptr_builtin_method");
  if (n == nullptr) return nullptr;
  const std::string& m = n->utf8();
  namespace h = ves::engine::gde::hash;
  // The branches below only collect a candidate and the hash it must have; one test at the end
  // decides. A type without the method leaves f null and ends in the same refusal as an unknown
  // name.
  GDExtensionPtrBuiltInMethod f = nullptr;
  int64_t want = 0;
  const auto type = static_cast<VariantType>(t);
  if (type == VariantType::color && m == "html_is_valid") {
    f = &color_html_is_valid;
    want = h::kColorHtmlIsValid;
  } else if (type == VariantType::color && m == "html") {
    f = &color_html;
    want = h::kColorHtml;
  } else if (m == "resize" || m == "size") {
    // One hash serves `resize` on all the array types and another serves `size`, so the type picks
    // the function but not the hash.
    const bool resize = m == "resize";
    want = resize ? h::kResize : h::kSize;
    switch (type) {
      case VariantType::array:
        f = resize ? &array_resize : &handle_size<Array, need_array>;
        break;
      case VariantType::dictionary:
        // A Dictionary can report its size but cannot be resized, so that request stays null.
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
  // A known name with the wrong hash is refused like an unknown one, because the hash stands for
  // the signature the library was built against, and calling through another signature would
  // misread the arguments.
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
  Dictionary* d = need_dictionary(self, "dictionary_operator_index");
  const Variant* k = need_variant(key, "dictionary_operator_index", "the key");
  if (d == nullptr || k == nullptr) return nullptr;
  auto& data = HandleAccess::data(*d);
  // Indexing for writing creates what it does not find: the key is copied in with a nil value, and
  // the library stores by assigning through the returned address. The entries sit in a deque, so
  // appending this one does not move values whose addresses were handed out earlier.
  if (Variant* v = data.find(*k)) return v;
  data.entries.emplace_back(*k, Variant());
  return &data.entries.back().second;
}

GDExtensionVariantPtr dictionary_operator_index_const(GDExtensionConstTypePtr self,
                                                      GDExtensionConstVariantPtr key) {
  Dictionary* d = need_dictionary(self, "dictionary_operator_index_const");
  const Variant* k = need_variant(key, "dictionary_operator_index_const", "the key");
  if (d == nullptr || k == nullptr) return nullptr;
  // The reading form adds nothing: a key that is not there answers null, without a message.
  return HandleAccess::data(*d).find(*k);
}

GDExtensionVariantPtr array_operator_index(GDExtensionTypePtr self, GDExtensionInt i) {
  Array* a = need_array(self, "array_operator_index");
  if (a == nullptr) return nullptr;
  auto& values = HandleAccess::data(*a).values;
  // The sign is tested before the cast, since a negative index would turn into a huge size_t.
  // Running past the end is an engine message and a null answer, not a violation.
  if (i < 0 || size_t(i) >= values.size()) {
    in()->message("array_operator_index: index " + std::to_string(i) + " out of range");
    return nullptr;
  }
  // Points into the array's own vector, so the address holds only until the array is resized or
  // appended to.
  return &values[size_t(i)];
}

GDExtensionVariantPtr array_operator_index_const(GDExtensionConstTypePtr self, GDExtensionInt i) {
  // The plain form neither adds elements nor changes any, so reading can share it; packed arrays
  // need a separate reading form because of their shared elements.
  return array_operator_index(const_cast<void*>(self), i);
}

void array_set_typed(GDExtensionTypePtr self, GDExtensionVariantType type,
                     GDExtensionConstStringNamePtr class_name, GDExtensionConstVariantPtr script) {
  const char* fn = "array_set_typed";
  Array* a = need_array(self, fn);
  const StringName* c = need_name(class_name, fn, "the class name");
  const Variant* s = need_variant(script, fn, "the script");
  if (a == nullptr || c == nullptr || s == nullptr) return;
  if (!is_modelled(int32_t(type))) return report(std::string(fn) + ": a type not modelled");
  auto& data = HandleAccess::data(*a);
  // The type may be set once and only on an empty array, so elements stored earlier can never
  // contradict it. Of the three type arguments just the element type is kept; the class name and
  // the script are only checked to be live.
  if (!data.values.empty() || data.element != VariantType::nil) {
    in()->message(std::string(fn) + ": the type of an Array can be set only once, while empty");
    return;
  }
  data.element = static_cast<VariantType>(type);
}

template <class T>
GDExtensionTypePtr packed_index(GDExtensionTypePtr self, GDExtensionInt i) {
  PackedArray<T>* a = need_packed<T>(self, "packed_*_array_operator_index");
  if (a == nullptr) return nullptr;
  // The writing form: HandleAccess::values goes through values_mut(), the write access, because
  // the caller may store through the pointer it gets. Copies of a packed array share their
  // elements until one is written, so taking the plain values() here would let a write show up in
  // the copies.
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
  const auto& values = a->values();
  if (i < 0 || size_t(i) >= values.size()) {
    in()->message("packed_*_array_operator_index_const: index " + std::to_string(i) +
                  " out of range");
    return nullptr;
  }
  // The interface's return type is not const, hence the cast. The caller must not write through
  // this pointer, since the elements may still be shared with other arrays.
  return const_cast<T*>(&values[size_t(i)]);
}

// The interface declares int32_t pointers for this array type and generic ones for the others.
// These wrappers have exactly the declared type, which as_fn demands and which a call through the
// pointer needs.
int32_t* packed_int32_index(GDExtensionTypePtr self, GDExtensionInt i) {
  return static_cast<int32_t*>(packed_index<int32_t>(self, i));
}
const int32_t* packed_int32_index_const(GDExtensionConstTypePtr self, GDExtensionInt i) {
  return static_cast<const int32_t*>(packed_index_const<int32_t>(self, i));
}

// ---- objects ----------------------------------------------------------------------------------

GDExtensionObjectPtr global_get_singleton(GDExtensionConstStringNamePtr name) {
  const StringName* n = need_name(name, "global_get_singleton");
  if (n == nullptr) return nullptr;
  In* i = in();
  // The two singletons are fixed objects of the engine, so repeated calls give the same pointers,
  // and object_destroy refuses them. Any other name is an engine message and null.
  if (n->utf8() == "OS") return i->os;
  if (n->utf8() == "ClassDB") return i->classdb;
  i->message("Failed to retrieve non-existent singleton '" + n->utf8() + "'.");
  return nullptr;
}

GDExtensionMethodBindPtr classdb_get_method_bind(GDExtensionConstStringNamePtr cls,
                                                 GDExtensionConstStringNamePtr method,
                                                 GDExtensionInt hash) {
  const StringName* c = need_name(cls, "classdb_get_method_bind", "the class name");
  const StringName* m = need_name(method, "classdb_get_method_bind", "the method name");
  if (c == nullptr || m == nullptr) return nullptr;
  In* i = in();
  // Walks from the class through its ancestors, so a method declared on Object is found when it is
  // asked for on ArrayMesh.
  for (const std::string& k : i->chain(c->utf8()))
    for (const auto& b : i->binds)
      if (b->cls == k && b->name == m->utf8()) {
        // The first match by name decides: with a wrong hash the search stops, and the message
        // states the right hash. The library keeps the raw pointer; it stays valid as `binds`
        // grows because each bind is allocated on its own.
        if (b->hash == hash) return b.get();
        i->message("Method '" + c->utf8() + "." + m->utf8() + "' has no hash " +
                   std::to_string(hash) + " (its hash is " + std::to_string(b->hash) + ").");
        return nullptr;
      }
  i->message("Method '" + c->utf8() + "." + m->utf8() + "' does not exist.");
  return nullptr;
}

void object_method_bind_ptrcall(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr object,
                                const GDExtensionConstTypePtr* args, GDExtensionTypePtr r) {
  In* i = in();
  // The checks run in order of dependence: the bind, the object, whether the object's class has
  // the method, and then the argument and result slots. All of them pass before b->ptrcall runs,
  // so the method bodies at the end of this file read args without testing for null.
  const In::Bind* b = i->bind(bind);
  if (b == nullptr) return report("object_method_bind_ptrcall: a method bind this engine did not give");
  In::Live* l = i->need_object(object, "object_method_bind_ptrcall");
  if (l == nullptr) return;
  if (!i->inherits(i->class_of(*l), b->cls))
    return report("object_method_bind_ptrcall: " + b->cls + "." + b->name + " called on a " +
                  i->class_of(*l));
  if (!b->params.empty() && args == nullptr)
    return report("object_method_bind_ptrcall: " + b->name + " without its arguments");
  for (size_t k = 0; k < b->params.size(); ++k)
    if (args[k] == nullptr)
      return report("object_method_bind_ptrcall: " + b->name + " argument " + std::to_string(k) +
                    " is null");
  if (b->has_return && r == nullptr)
    return report("object_method_bind_ptrcall: " + b->name + " without a result slot");
  b->ptrcall(*i, *l, args, r);
}

void object_method_bind_call(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr object,
                             const GDExtensionConstVariantPtr* args, GDExtensionInt argc,
                             GDExtensionUninitializedVariantPtr r, GDExtensionCallError* err) {
  In* i = in();
  // From here on the library has a live nil result and an OK error record, whatever happens next.
  // A refused bind is reported as a violation and leaves the error record at OK.
  if (!need_out(r, "object_method_bind_call") || !need_out(err, "object_method_bind_call")) return;
  ::new (r) Variant();
  *err = {GDEXTENSION_CALL_OK, 0, 0};
  const In::Bind* b = i->bind(bind);
  if (b == nullptr) return report("object_method_bind_call: a method bind this engine did not give");
  In::Live* l = i->need_object(object, "object_method_bind_call");
  if (l == nullptr) {
    err->error = GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL;
    return;
  }
  // Defaults fill the end: only notification's `reversed` has one among these methods.
  const size_t required = b->name == "notification" ? 1 : b->params.size();
  // The counts are compared as size_t, so a negative argc becomes huge and falls under "too many".
  // For notification, one or two arguments pass: required is 1 and params.size() is 2.
  if (size_t(argc) < required || size_t(argc) > b->params.size()) {
    err->error = size_t(argc) < required ? GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS
                                         : GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS;
    err->expected = int32_t(b->params.size());
    return;
  }
  // The slots own the native storage that `ptrs` refers to, so they have to outlive the call
  // below. Each is allocated separately because its storage lies inside the slot and would move if
  // the vector held slots directly and grew.
  std::vector<std::unique_ptr<NativeSlot>> slots;
  std::vector<const void*> ptrs;
  for (size_t k = 0; k < b->params.size(); ++k) {
    // Starts from the default, which arguments that were given then replace. A notification called
    // with one argument gets false for `reversed` in slot 1.
    Variant value = k == 1 && b->name == "notification" ? Variant(false) : Variant();
    if (k < size_t(argc)) {
      const Variant* v = need_variant(args[k], "object_method_bind_call", "an argument");
      if (v == nullptr || !can_convert_strict(int32_t(v->type()), int32_t(b->params[k]))) {
        err->error = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
        err->argument = int32_t(k);
        err->expected = int32_t(b->params[k]);
        return;
      }
      GDExtensionCallError e{};
      const Variant* one = v;
      // Brings the argument to the declared type before it is laid out, so an integer 1 given for
      // `reversed` becomes true and then the byte 1.
      value = construct(b->params[k], &one, 1, &e);
    }
    slots.push_back(std::make_unique<NativeSlot>(*i, b->params[k], std::string(), value));
    ptrs.push_back(slots.back()->address());
  }
  std::unique_ptr<NativeSlot> ret;
  if (b->has_return) ret = std::make_unique<NativeSlot>(*i, b->ret, std::string(), Variant());
  // The dynamic call ends in the same function as the typed one, so both behave alike; only the
  // packing of arguments and the unpacking of the result differ. Without a return value the result
  // stays nil.
  b->ptrcall(*i, *l, ptrs.data(), ret ? ret->address() : nullptr);
  if (ret) *static_cast<Variant*>(r) = ret->read();
}

GDExtensionObjectPtr classdb_construct_object3(GDExtensionConstStringNamePtr cls) {
  const StringName* n = need_name(cls, "classdb_construct_object3");
  if (n == nullptr) return nullptr;
  In* i = in();
  // Extension classes are looked up ahead of engine classes. Passing 0 tells the library's create
  // function not to send the post-initialise notification, which is then up to the caller.
  if (const ClassRecord* c = i->engine.live_class(n->utf8())) {
    // An extension class: its own create, without the notification.
    return c->info.create_instance_func != nullptr
               ? c->info.create_instance_func(c->info.class_userdata, 0)
               : nullptr;
  }
  // Null here means a name this engine cannot make an object of; that is an engine message, not a
  // violation.
  std::shared_ptr<Object> o = i->make_engine_object(n->utf8());
  if (!o) {
    i->message("classdb_construct_object3: class '" + n->utf8() + "' cannot be instantiated");
    return nullptr;
  }
  return i->adopt(std::move(o), true);
}

void object_set_instance(GDExtensionObjectPtr object, GDExtensionConstStringNamePtr cls,
                         GDExtensionClassInstancePtr instance) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_set_instance");
  const StringName* n = need_name(cls, "object_set_instance", "the class name");
  if (l == nullptr || n == nullptr) return;
  const ClassRecord* c = i->engine.live_class(n->utf8());
  // The class must be registered now and must extend the engine class this object was constructed
  // as, or the instance would be attached to an object of the wrong base. The fields are set below
  // only after all checks pass, so a refused call leaves the object unchanged.
  if (c == nullptr || !i->inherits(n->utf8(), l->record.base_class))
    return report("object_set_instance: '" + n->utf8() + "' is no extension class extending " +
                  l->record.base_class);
  if (instance == nullptr) return report("object_set_instance: a null instance");
  // An object takes one instance; a second call would lose the first without its free callback
  // having run.
  if (l->record.instance != nullptr)
    return report("object_set_instance: the object already has an instance");
  // This name is what later routes notifications to the class's callback and what
  // object_get_class_name answers to the library.
  l->record.extension_class = n->utf8();
  l->record.instance = instance;
}

void object_set_instance_binding(GDExtensionObjectPtr object, void* token, void* binding,
                                 const GDExtensionInstanceBindingCallbacks* callbacks) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_set_instance_binding");
  if (l == nullptr) return;
  // A foreign token is only an engine message, and the binding is stored all the same under the
  // token that was given.
  if (token != i->engine.library_handle())
    i->message("object_set_instance_binding: a token that is not the library's handle");
  l->record.binding_token = token;
  l->record.binding = binding;
  // Both the caller's pointer and a copy are kept. object_free_instance_binding uses the pointer,
  // so the callbacks structure has to stay in place for as long as the binding is set.
  l->callbacks = callbacks;
  l->record.binding_callbacks = callbacks != nullptr ? *callbacks
                                                     : GDExtensionInstanceBindingCallbacks{};
}

void* object_get_instance_binding(GDExtensionObjectPtr object, void* token,
                                  const GDExtensionInstanceBindingCallbacks* callbacks) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_get_instance_binding");
  if (l == nullptr) return nullptr;
  // A binding belongs to the token it was made with, so a different token does not see it and goes
  // on to the create path.
  if (l->record.binding_token == token && l->record.binding != nullptr) return l->record.binding;
  // Without a create callback this is a plain query, and null means there is no binding.
  if (callbacks == nullptr || callbacks->create_callback == nullptr) return nullptr;
  void* b = callbacks->create_callback(token, object);
  // The callback is library code and may have changed or destroyed the object, so the entry is
  // looked up again instead of trusting the old pointer. If the object is gone, the binding is
  // returned without being stored.
  l = i->live(object);
  if (l == nullptr) return b;
  l->record.binding_token = token;
  l->record.binding = b;
  l->callbacks = callbacks;
  l->record.binding_callbacks = *callbacks;
  return b;
}

void object_free_instance_binding(GDExtensionObjectPtr object, void* token) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_free_instance_binding");
  // Having no binding for this token is not an error; the call then does nothing.
  if (l == nullptr || l->record.binding_token != token || l->record.binding == nullptr) return;
  void* b = l->record.binding;
  const auto* cb = l->callbacks;
  // The record is cleared before the callback runs, so library code that comes back here for the
  // same object finds no binding and does not free it twice.
  l->record.binding = nullptr;
  l->record.binding_token = nullptr;
  l->callbacks = nullptr;
  if (cb != nullptr && cb->free_callback != nullptr) cb->free_callback(token, object, b);
}

void object_destroy(GDExtensionObjectPtr object) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_destroy");
  if (l == nullptr) return;
  if (object == i->os || object == i->classdb) return report("object_destroy: a singleton");
  // Destroying a counted object that still has references is reported, but the destruction goes
  // ahead. The expected order is unreference first, which brings the count to 0, and then this
  // call.
  if (l->object->is_ref_counted() && l->record.references > 0)
    report("object_destroy: a " + l->object->get_class() + " that still has " +
           std::to_string(l->record.references) + " reference(s)");
  i->destroy(object);
}

GDExtensionObjectPtr ref_get_object(GDExtensionConstRefPtr ref) {
  In* i = in();
  // Only the addresses that a NativeSlot has registered count as Ref slots. A slot is forgotten
  // when its NativeSlot ends, so a pointer kept beyond the call is refused as well.
  if (ref == nullptr || !i->ref_slots.contains(ref)) {
    report("ref_get_object: a Ref slot this engine did not make");
    return nullptr;
  }
  void* o = nullptr;
  std::memcpy(&o, ref, sizeof o);
  return o;
}

void ref_set_object(GDExtensionRefPtr ref, GDExtensionObjectPtr object) {
  In* i = in();
  if (ref == nullptr || !i->ref_slots.contains(ref))
    return report("ref_set_object: a Ref slot this engine did not make");
  if (object != nullptr) {
    In::Live* l = i->need_object(object, "ref_set_object");
    if (l == nullptr) return;
    if (!l->object->is_ref_counted())
      return report("ref_set_object: a " + l->object->get_class() + " is not RefCounted");
    // The new object gains its reference before the old one loses it. Storing the object a slot
    // already holds thus goes from 1 to 2 and back to 1; the other way round it would reach 0 and
    // be destroyed. Taking a reference also withdraws the mark left by RefCounted.unreference.
    ++l->record.references;
    l->dying = false;
  }
  // The old pointer is saved and the slot overwritten before the old reference is dropped, so the
  // slot no longer names an object that may be destroyed in the last step. The old object may be
  // gone already, hence the lookup by live().
  void* old = nullptr;
  std::memcpy(&old, ref, sizeof old);
  std::memcpy(ref, &object, sizeof object);
  if (old != nullptr)
    if (In::Live* l = i->live(old))
      if (--l->record.references == 0) i->destroy(old);
}

GDObjectInstanceID object_get_instance_id(GDExtensionConstObjectPtr object) {
  In::Live* l = in()->need_object(object, "object_get_instance_id");
  // 0 stands for "no such object"; need_object has already reported the pointer.
  return l != nullptr ? l->record.id : 0;
}

GDExtensionObjectPtr object_get_instance_from_id(GDObjectInstanceID id) {
  // Searches all live objects. An id whose object is gone gives null without any report, because
  // asking whether an object still exists is the purpose of an id.
  for (auto& [p, l] : in()->objects)
    if (l.record.id == id) return const_cast<void*>(p);
  return nullptr;
}

GDExtensionBool object_get_class_name(GDExtensionConstObjectPtr object,
                                      GDExtensionClassLibraryPtr library,
                                      GDExtensionUninitializedStringNamePtr r) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_get_class_name");
  if (l == nullptr || !need_out(r, "object_get_class_name")) return 0;
  // The extension class's name is given only to the library that passes its own handle; anyone
  // else, and any object without an extension instance, gets the engine class. When this function
  // answers 0, the result storage has not been constructed.
  const bool ours = library == i->engine.library_handle() && !l->record.extension_class.empty();
  ::new (r) StringName(ours ? l->record.extension_class : l->object->get_class());
  return 1;
}

// ---- class registration -----------------------------------------------------------------------

void classdb_register_extension_class6(GDExtensionClassLibraryPtr library,
                                       GDExtensionConstStringNamePtr name,
                                       GDExtensionConstStringNamePtr parent,
                                       const GDExtensionClassCreationInfo6* info) {
  const StringName* n = need_name(name, "classdb_register_extension_class6", "the class name");
  const StringName* p =
      need_name(parent, "classdb_register_extension_class6", "the parent class name");
  // Both names have been checked by now, so two bad ones give two reports. The record itself is
  // passed on as it came, for Engine::register_class to deal with.
  if (n == nullptr || p == nullptr) return;
  in()->engine.register_class(library, n->utf8(), p->utf8(), info);
}

void classdb_register_extension_class_method(GDExtensionClassLibraryPtr library,
                                             GDExtensionConstStringNamePtr cls,
                                             const GDExtensionClassMethodInfo* info) {
  const StringName* c =
      need_name(cls, "classdb_register_extension_class_method", "the class name");
  if (c == nullptr) return;
  in()->engine.register_method(library, c->utf8(), info);
}

void classdb_unregister_extension_class(GDExtensionClassLibraryPtr library,
                                        GDExtensionConstStringNamePtr name) {
  const StringName* n = need_name(name, "classdb_unregister_extension_class", "the class name");
  if (n == nullptr) return;
  in()->engine.unregister_class(library, n->utf8());
}

// Callers name the declared interface type as F, so a function whose signature differs from it
// does not compile. Leaving F to be deduced would lose that check, as reinterpret_cast accepts any
// function pointer.
template <class F>
GDExtensionInterfaceFunctionPtr as_fn(F f) {
  return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(f);
}

// The 4.7 names this engine answers, each with a function of the declared type.
const std::unordered_map<std::string_view, GDExtensionInterfaceFunctionPtr>& table() {
  // Built on first use and deliberately left allocated: with no destructor run at exit, lookups
  // made while other static objects are being torn down still work. The keys are views of string
  // literals, which last as long as the process.
  static const auto* t = new std::unordered_map<std::string_view,
                                                GDExtensionInterfaceFunctionPtr>{
      {"get_godot_version2", as_fn<GDExtensionInterfaceGetGodotVersion2>(&get_godot_version2)},
      {"get_library_path", as_fn<GDExtensionInterfaceGetLibraryPath>(&get_library_path)},
      {"print_error", as_fn<GDExtensionInterfacePrintError>(&print_error)},
      {"print_warning", as_fn<GDExtensionInterfacePrintWarning>(&print_error)},
      {"print_script_error", as_fn<GDExtensionInterfacePrintScriptError>(&print_error)},
      {"print_error_with_message",
       as_fn<GDExtensionInterfacePrintErrorWithMessage>(&print_error_with_message)},
      {"mem_alloc2", as_fn<GDExtensionInterfaceMemAlloc2>(&mem_alloc2)},
      {"mem_realloc2", as_fn<GDExtensionInterfaceMemRealloc2>(&mem_realloc2)},
      {"mem_free2", as_fn<GDExtensionInterfaceMemFree2>(&mem_free2)},
      {"string_name_new_with_latin1_chars",
       as_fn<GDExtensionInterfaceStringNameNewWithLatin1Chars>(&string_name_new_with_latin1_chars)},
      {"string_name_new_with_utf8_chars",
       as_fn<GDExtensionInterfaceStringNameNewWithUtf8Chars>(&string_name_new_with_utf8_chars)},
      {"string_name_new_with_utf8_chars_and_len",
       as_fn<GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen>(
           &string_name_new_with_utf8_chars_and_len)},
      {"string_new_with_utf8_chars",
       as_fn<GDExtensionInterfaceStringNewWithUtf8Chars>(&string_new_with_utf8_chars)},
      {"string_new_with_utf8_chars_and_len2",
       as_fn<GDExtensionInterfaceStringNewWithUtf8CharsAndLen2>(
           &string_new_with_utf8_chars_and_len2)},
      {"string_new_with_latin1_chars",
       as_fn<GDExtensionInterfaceStringNewWithLatin1Chars>(&string_new_with_latin1_chars)},
      {"string_to_utf8_chars", as_fn<GDExtensionInterfaceStringToUtf8Chars>(&string_to_utf8_chars)},
      {"string_to_latin1_chars",
       as_fn<GDExtensionInterfaceStringToLatin1Chars>(&string_to_latin1_chars)},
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
      {"global_get_singleton", as_fn<GDExtensionInterfaceGlobalGetSingleton>(&global_get_singleton)},
      {"classdb_get_method_bind",
       as_fn<GDExtensionInterfaceClassdbGetMethodBind>(&classdb_get_method_bind)},
      {"object_method_bind_ptrcall",
       as_fn<GDExtensionInterfaceObjectMethodBindPtrcall>(&object_method_bind_ptrcall)},
      {"object_method_bind_call",
       as_fn<GDExtensionInterfaceObjectMethodBindCall>(&object_method_bind_call)},
      {"classdb_construct_object3",
       as_fn<GDExtensionInterfaceClassdbConstructObject3>(&classdb_construct_object3)},
      {"object_set_instance", as_fn<GDExtensionInterfaceObjectSetInstance>(&object_set_instance)},
      {"object_set_instance_binding",
       as_fn<GDExtensionInterfaceObjectSetInstanceBinding>(&object_set_instance_binding)},
      {"object_get_instance_binding",
       as_fn<GDExtensionInterfaceObjectGetInstanceBinding>(&object_get_instance_binding)},
      {"object_free_instance_binding",
       as_fn<GDExtensionInterfaceObjectFreeInstanceBinding>(&object_free_instance_binding)},
      {"object_destroy", as_fn<GDExtensionInterfaceObjectDestroy>(&object_destroy)},
      {"ref_get_object", as_fn<GDExtensionInterfaceRefGetObject>(&ref_get_object)},
      {"ref_set_object", as_fn<GDExtensionInterfaceRefSetObject>(&ref_set_object)},
      {"object_get_instance_id",
       as_fn<GDExtensionInterfaceObjectGetInstanceId>(&object_get_instance_id)},
      {"object_get_instance_from_id",
       as_fn<GDExtensionInterfaceObjectGetInstanceFromId>(&object_get_instance_from_id)},
      {"object_get_class_name",
       as_fn<GDExtensionInterfaceObjectGetClassName>(&object_get_class_name)},
      {"classdb_register_extension_class6",
       as_fn<GDExtensionInterfaceClassdbRegisterExtensionClass6>(
           &classdb_register_extension_class6)},
      {"classdb_register_extension_class_method",
       as_fn<GDExtensionInterfaceClassdbRegisterExtensionClassMethod>(
           &classdb_register_extension_class_method)},
      {"classdb_unregister_extension_class",
       as_fn<GDExtensionInterfaceClassdbUnregisterExtensionClass>(
           &classdb_unregister_extension_class)},
  };
  return *t;
}

}  // namespace

// Answers null for an unlisted name and reports nothing itself; judging the request is left to the
// caller.
GDExtensionInterfaceFunctionPtr interface_function(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : it->second;
}

// None of these names is in table(), so interface_function() gives null for each of them. This
// function lets a caller tell such a name from one that is simply unknown. The match is exact:
// "mem_alloc" is listed, "mem_alloc2" is not.
bool deprecated_interface_function(std::string_view name) {
  static constexpr std::string_view names[] = {
      "get_godot_version",
      "mem_alloc",
      "mem_realloc",
      "mem_free",
      "string_new_with_utf8_chars_and_len",
      "string_new_with_latin1_chars_and_len",
      "classdb_construct_object",
      "classdb_construct_object2",
      "classdb_get_class_tag",
      "classdb_register_extension_class",
      "classdb_register_extension_class2",
      "classdb_register_extension_class3",
      "classdb_register_extension_class4",
      "classdb_register_extension_class5",
  };
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// A plain C function without a context argument, so it finds the engine through the current one
// and answers null when there is none.
GDExtensionInterfaceFunctionPtr engine_lookup(const char* name) {
  In* i = in();
  if (i == nullptr) return nullptr;
  return i->engine.lookup(name);
}

// ---- typed-call storage -----------------------------------------------------------------------

NativeSlot::NativeSlot(Engine::Internals& in, VariantType type, const std::string& class_name,
                       const Variant& value)
    : in_(in), type_(type) {
  void* p = storage_;
  // Fetches the value as T: the same type is taken as it is, an integer is widened for a real (3
  // becomes 3.0), and nil becomes the type's default. Anything else throws. That happens before
  // anything is constructed in the storage or registered as a Ref slot, which matters because the
  // destructor does not run for a constructor that throws.
  auto conv = [&]<class T>() -> T {
    if (const T* v = value.get_if<T>()) return *v;
    if constexpr (std::is_same_v<T, double>)
      if (const auto* i = value.get_if<int64_t>()) return double(*i);
    if (value.is_nil()) {
      if constexpr (std::is_same_v<T, Color>)
        return Color{0, 0, 0, 1};
      else
        return T();
    }
    throw std::invalid_argument("a " + std::string(type_name(value.type())) +
                                " where the method takes a " + std::string(type_name(type)));
  };
  switch (type) {
    // A parameter typed nil is a Variant parameter, so the value goes in whole, without
    // conversion.
    case VariantType::nil: ::new (p) Variant(value); break;
    // A bool is one byte here, 0 or 1; the rest of the storage is not part of the value.
    case VariantType::boolean: *static_cast<uint8_t*>(p) = conv.template operator()<bool>() ? 1 : 0; break;
    case VariantType::integer: ::new (p) int64_t(conv.template operator()<int64_t>()); break;
    case VariantType::real: ::new (p) double(conv.template operator()<double>()); break;
    case VariantType::string: ::new (p) String(conv.template operator()<String>()); break;
    case VariantType::string_name: ::new (p) StringName(conv.template operator()<StringName>()); break;
    case VariantType::vector2: ::new (p) Vector2(conv.template operator()<Vector2>()); break;
    case VariantType::vector2i: ::new (p) Vector2i(conv.template operator()<Vector2i>()); break;
    case VariantType::vector3: ::new (p) Vector3(conv.template operator()<Vector3>()); break;
    case VariantType::color: ::new (p) Color(conv.template operator()<Color>()); break;
    case VariantType::dictionary: ::new (p) Dictionary(conv.template operator()<Dictionary>()); break;
    case VariantType::array: ::new (p) Array(conv.template operator()<Array>()); break;
    case VariantType::packed_int32_array:
      ::new (p) PackedInt32Array(conv.template operator()<PackedInt32Array>());
      break;
    case VariantType::packed_vector2_array:
      ::new (p) PackedVector2Array(conv.template operator()<PackedVector2Array>());
      break;
    case VariantType::packed_vector3_array:
      ::new (p) PackedVector3Array(conv.template operator()<PackedVector3Array>());
      break;
    case VariantType::packed_color_array:
      ::new (p) PackedColorArray(conv.template operator()<PackedColorArray>());
      break;
    case VariantType::object: {
      Object* o = value.is_nil() ? nullptr : conv.template operator()<ObjectHandle>().get();
      // A given object decides for itself whether it is counted. For a null one the declared class
      // name decides, so an empty result slot of a RefCounted class is still set up as a Ref.
      const bool counted = o != nullptr ? o->is_ref_counted() : in.inherits(class_name, "RefCounted");
      ref_ = counted;
      std::memcpy(p, &o, sizeof o);
      if (ref_) {
        // Registering the address is what makes ref_get_object and ref_set_object accept this
        // slot. The slot counts as one holder of the object, and the destructor gives that
        // reference back.
        in.ref_slots.insert(p);
        if (o != nullptr)
          if (auto* l = in.live(o)) ++l->record.references;
      }
      break;
    }
  }
}

// Copies the value out and leaves the slot as it is, so the destructor still has its value to
// release. The contents may have been rewritten by the library, so handles go through the same
// liveness checks as any pointer it passes.
Variant NativeSlot::read() const {
  const void* p = storage_;
  switch (type_) {
    case VariantType::nil: {
      const Variant* v = HandleAccess::variant(p);
      if (v == nullptr) {
        in_.violation("the typed call left its Variant result destroyed or foreign");
        return {};
      }
      return *v;
    }
    case VariantType::boolean: {
      // Read as a byte and not as bool, because a bool holding anything but 0 or 1 is undefined to
      // read; the byte can be checked and reported.
      const uint8_t b = *static_cast<const uint8_t*>(p);
      if (b > 1) in_.violation("the typed call wrote a bool that is neither 0 nor 1");
      return b != 0;
    }
    case VariantType::integer: return *static_cast<const int64_t*>(p);
    case VariantType::real: return *static_cast<const double*>(p);
    case VariantType::vector2: return *static_cast<const Vector2*>(p);
    case VariantType::vector2i: return *static_cast<const Vector2i*>(p);
    case VariantType::vector3: return *static_cast<const Vector3*>(p);
    case VariantType::color: return *static_cast<const Color*>(p);
    case VariantType::object: {
      void* o = nullptr;
      std::memcpy(&o, p, sizeof o);
      if (o == nullptr) return Variant(ObjectHandle());
      // The pointer was written by the library, so it must be found among the live objects before
      // a handle is made from it. Null was accepted above as an ordinary answer.
      auto* l = in_.live(o);
      if (l == nullptr) {
        in_.violation("the typed call answered an object that is no live object of this engine");
        return {};
      }
      return Variant(ObjectHandle(l->object));
    }
    // The handle types leave this switch and are read in the second one, where they share the
    // `broken` answer: a violation and nil.
    default: break;
  }
  auto broken = [&]() -> Variant {
    in_.violation("the typed call left its " + std::string(type_name(type_)) +
                  " result destroyed or foreign");
    return {};
  };
  switch (type_) {
    case VariantType::string: {
      const String* s = HandleAccess::string(p);
      return s != nullptr ? Variant(*s) : broken();
    }
    case VariantType::string_name: {
      const StringName* s = HandleAccess::string_name(p);
      return s != nullptr ? Variant(*s) : broken();
    }
    case VariantType::dictionary: {
      const Dictionary* d = HandleAccess::dictionary(p);
      return d != nullptr ? Variant(*d) : broken();
    }
    case VariantType::array: {
      const Array* a = HandleAccess::array(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_int32_array: {
      auto* a = HandleAccess::packed<int32_t>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_vector2_array: {
      auto* a = HandleAccess::packed<Vector2>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_vector3_array: {
      auto* a = HandleAccess::packed<Vector3>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_color_array: {
      auto* a = HandleAccess::packed<Color>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    default: return {};
  }
}

NativeSlot::~NativeSlot() {
  void* p = storage_;
  // The value was constructed by hand in raw storage, so it is destroyed by hand, with the type
  // chosen exactly as in the constructor. If the library destroyed a handle itself, the mark left
  // in the storage makes its C++ destructor do nothing. Plain types need no step.
  switch (type_) {
    case VariantType::nil: static_cast<Variant*>(p)->~Variant(); break;
    case VariantType::string: static_cast<String*>(p)->~String(); break;
    case VariantType::string_name: static_cast<StringName*>(p)->~StringName(); break;
    case VariantType::dictionary: static_cast<Dictionary*>(p)->~Dictionary(); break;
    case VariantType::array: static_cast<Array*>(p)->~Array(); break;
    case VariantType::packed_int32_array: static_cast<PackedInt32Array*>(p)->~PackedArray(); break;
    case VariantType::packed_vector2_array:
      static_cast<PackedVector2Array*>(p)->~PackedArray();
      break;
    case VariantType::packed_vector3_array:
      static_cast<PackedVector3Array*>(p)->~PackedArray();
      break;
    case VariantType::packed_color_array: static_cast<PackedColorArray*>(p)->~PackedArray(); break;
    case VariantType::object:
      if (ref_) {
        // The address is withdrawn first, so once the object's destruction starts, this slot is no
        // longer accepted as a Ref.
        in_.ref_slots.erase(p);
        void* o = nullptr;
        // Reads the slot's present content, which ref_set_object may have changed since
        // construction; the reference dropped is that of the object now in the slot. At zero the
        // object is destroyed here.
        std::memcpy(&o, p, sizeof o);
        if (o != nullptr)
          if (auto* l = in_.live(o))
            if (--l->record.references == 0) in_.destroy(o);
      }
      break;
    default: break;
  }
}

}  // namespace ves::host

// ---- the engine's methods behind method binds ---------------------------------------------------

namespace ves::host {

namespace {

using In = Engine::Internals;

void object_notification(In& in, In::Live& self, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr) {
  const int64_t what = *static_cast<const int64_t*>(args[0]);
  const uint8_t reversed = *static_cast<const uint8_t*>(args[1]);
  if (reversed > 1) in.violation("Object.notification: `reversed` is neither 0 nor 1");
  // Recorded before the library is called and for every object, so the list is complete and in
  // order even if the callback sends further notifications. An object without an extension
  // instance gets the record and nothing else.
  self.record.notifications.push_back(int32_t(what));
  if (const ClassRecord* c = in.engine.live_class(self.record.extension_class);
      c != nullptr && c->info.notification_func != nullptr && self.record.instance != nullptr) {
    c->info.notification_func(self.record.instance, int32_t(what), reversed);
  }
}

void object_is_class(In& in, In::Live& self, const GDExtensionConstTypePtr* args,
                     GDExtensionTypePtr r) {
  const String* name = need_string(args[0], "Object.is_class");
  bool is = false;
  if (name != nullptr)
    for (const std::string& c : in.chain(in.class_of(self))) is = is || c == name->utf8();
  *static_cast<uint8_t*>(r) = is ? 1 : 0;
}

void os_has_feature(In& in, In::Live&, const GDExtensionConstTypePtr* args,
                    GDExtensionTypePtr r) {
  const String* tag = need_string(args[0], "OS.has_feature");
  *static_cast<uint8_t*>(r) = tag != nullptr && in.engine.features().contains(tag->utf8()) ? 1 : 0;
}

void classdb_class_exists(In& in, In::Live&, const GDExtensionConstTypePtr* args,
                          GDExtensionTypePtr r) {
  const StringName* name = need_name(args[0], "ClassDB.class_exists");
  *static_cast<uint8_t*>(r) = name != nullptr && in.class_exists(name->utf8()) ? 1 : 0;
}

void mesh_add_surface_from_arrays(In& in, In::Live& self, const GDExtensionConstTypePtr* args,
                                  GDExtensionTypePtr) {
  const char* fn = "ArrayMesh.add_surface_from_arrays";
  // Null if the object is not an ArrayMesh in C++, in which case the call does nothing further.
  auto* mesh = dynamic_cast<ArrayMesh*>(self.object.get());
  const int64_t primitive = *static_cast<const int64_t*>(args[0]);
  const Array* arrays = need_array(args[1], fn);
  const Array* blend_shapes = need_array(args[2], fn);
  const Dictionary* lods = need_dictionary(args[3], fn);
  const int64_t flags = *static_cast<const int64_t*>(args[4]);
  if (mesh == nullptr || arrays == nullptr || blend_shapes == nullptr || lods == nullptr) return;
  auto added = mesh->add_surface_from_arrays(primitive, *arrays, *blend_shapes, *lods,
                                             uint64_t(flags));
  // The method has no result, so a refused surface shows only as an engine message with the mesh's
  // reason; the library is not told.
  if (!added) in.message(std::string(fn) + ": " + text(added.error()));
}

void refcounted_unreference(In& in, In::Live& self, const GDExtensionConstTypePtr*,
                            GDExtensionTypePtr r) {
  // The count must not go below zero; an extra unreference is reported and answers 0, so the
  // caller does not destroy the object a second time.
  if (self.record.references <= 0) {
    in.violation("RefCounted.unreference: a " + self.object->get_class() +
                 " without references left");
    *static_cast<uint8_t*>(r) = 0;
    return;
  }
  // From 2 to 1 this answers 0, from 1 to 0 it answers 1. Unlike ref_set_object and the NativeSlot
  // destructor, reaching zero does not destroy the object here.
  const bool last = --self.record.references == 0;
  // The caller that took the last reference destroys the object (object_destroy).
  self.dying = last;
  *static_cast<uint8_t*>(r) = last ? 1 : 0;
}

}  // namespace

void add_engine_binds(Engine::Internals& in) {
  namespace h = ves::engine::gde::hash;
  using T = VariantType;
  // The parameter list serves twice: object_method_bind_ptrcall takes its length for the null
  // checks, and object_method_bind_call lays out one slot per type. It therefore has to match, in
  // order and type, what the function reads from args; a boolean there is one byte and an integer
  // eight.
  auto add = [&](std::string cls, std::string name, int64_t hash, std::vector<T> params,
                 bool has_return, T ret, decltype(In::Bind::ptrcall) fn) {
    // Each bind gets its own allocation because classdb_get_method_bind gives out its address,
    // which must not change when more binds are added.
    in.binds.push_back(std::make_unique<In::Bind>(
        In::Bind{std::move(cls), std::move(name), hash, std::move(params), has_return, ret, fn}));
  };
  add("Object", "notification", h::kObjectNotification, {T::integer, T::boolean}, false, T::nil,
      &object_notification);
  add("Object", "is_class", h::kObjectIsClass, {T::string}, true, T::boolean, &object_is_class);
  add("OS", "has_feature", h::kOsHasFeature, {T::string}, true, T::boolean, &os_has_feature);
  add("ClassDB", "class_exists", h::kClassDbClassExists, {T::string_name}, true, T::boolean,
      &classdb_class_exists);
  add("ArrayMesh", "add_surface_from_arrays", h::kArrayMeshAddSurfaceFromArrays,
      {T::integer, T::array, T::array, T::dictionary, T::integer}, false, T::nil,
      &mesh_add_surface_from_arrays);
  add("RefCounted", "unreference", h::kRefCountedUnreference, {}, true, T::boolean,
      &refcounted_unreference);
}

}  // namespace ves::host
