#pragma once
// What the interface functions share: the checks every one runs on the pointers it is given
// (a handle or object this engine did not make, or has destroyed, is a broken rule, reported
// and answered with nothing), and the parts of the name table, one per concern.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "handles.hpp"
#include "internals.hpp"

namespace ves::host::iface {

using In = Engine::Internals;
using FunctionTable = std::unordered_map<std::string_view, GDExtensionInterfaceFunctionPtr>;

template <class F>
GDExtensionInterfaceFunctionPtr as_fn(F f) {
  return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(f);
}

inline In* in() {
  Engine* e = Engine::current();
  return e != nullptr ? &e->internals() : nullptr;
}

inline void report(std::string text) {
  if (In* i = in())
    i->violation(std::move(text));
  else
    std::fprintf(stderr, "ERROR: %s (no engine is running)\n", text.c_str());
}

inline std::string of(const char* fn, const char* what) {
  return std::string(fn) + ": " + what + " is no live value this engine made";
}

inline const String* need_string(const void* p, const char* fn,
                                 const char* what = "the String") {
  const String* s = HandleAccess::string(p);
  if (s == nullptr) report(of(fn, what));
  return s;
}
inline const StringName* need_name(const void* p, const char* fn,
                                   const char* what = "the StringName") {
  const StringName* s = HandleAccess::string_name(p);
  if (s == nullptr) report(of(fn, what));
  return s;
}
inline Dictionary* need_dictionary(const void* p, const char* fn) {
  Dictionary* d = HandleAccess::dictionary(p);
  if (d == nullptr) report(of(fn, "the Dictionary"));
  return d;
}
inline Array* need_array(const void* p, const char* fn) {
  Array* a = HandleAccess::array(p);
  if (a == nullptr) report(of(fn, "the Array"));
  return a;
}
template <class T>
PackedArray<T>* need_packed(const void* p, const char* fn) {
  PackedArray<T>* a = HandleAccess::packed<T>(p);
  if (a == nullptr) report(of(fn, "the packed array"));
  return a;
}
inline Variant* need_variant(const void* p, const char* fn, const char* what = "the Variant") {
  Variant* v = HandleAccess::variant(p);
  if (v == nullptr) report(of(fn, what));
  return v;
}
inline bool need_out(const void* p, const char* fn) {
  if (p == nullptr) report(std::string(fn) + ": no storage for the result");
  return p != nullptr;
}

// Marks what the calling interface function makes as the library's: held for the length of a
// function that constructs into storage the library gave (see detail::LibraryMade).
inline detail::LibraryMade library_made() {
  const In* i = in();
  return detail::LibraryMade(i != nullptr ? i->scenario : 0);
}

// What a handle's storage holds: its node, the one the value keeps while it lives.
inline const void* handle_node(const void* p) {
  const void* node = nullptr;
  std::memcpy(&node, p, sizeof node);
  return node;
}

// The engine's strict conversion rule: whether a parameter of type `to` accepts a value of type
// `from` (interface_variant.cpp).
bool can_convert_strict(int32_t from, int32_t to);
// Variant::construct for the modelled types: the default with no argument, a copy of the same
// type, and the engine's one-argument conversions. Nil on failure, with the call error set.
Variant construct(VariantType t, const Variant* const* args, int32_t argc,
                  GDExtensionCallError* err);

void add_text_functions(FunctionTable& t);
void add_variant_functions(FunctionTable& t);
void add_container_functions(FunctionTable& t);
void add_object_functions(FunctionTable& t);

}  // namespace ves::host::iface
