// A small extension library for the engine's loader tests, built three ways:
//   VES_SMALL_FAULT 0: well behaved: one RefCounted class `SmallProbe` at the scene level with
//                      one static method `twice(value: int) -> int`, unregistered when the
//                      scene level goes;
//   VES_SMALL_FAULT 1: also asks for a function no 4.7 engine has;
//   VES_SMALL_FAULT 2: registers its class under a name that is its own text, not an engine
//                      StringName;
//   VES_SMALL_FAULT 3: asks for ArrayMesh.add_surface_from_arrays with a hash the method does
//                      not have (the others ask with the hash the declarations give).
// Before registering its class it takes the method bind of ArrayMesh.add_surface_from_arrays,
// as a library that builds meshes does; without it the class is not registered.
// It is written against the interface declarations only, as any third-party library would be.

#include <cstring>
#include <new>
#include <string>

#include "engine/gdextension.hpp"

#ifndef VES_SMALL_FAULT
#error "VES_SMALL_FAULT selects the library's behaviour"
#endif

namespace {

GDExtensionClassLibraryPtr g_library = nullptr;
GDExtensionInterfaceStringNameNewWithUtf8Chars g_name_new = nullptr;
GDExtensionInterfaceStringNewWithUtf8Chars g_string_new = nullptr;
GDExtensionInterfaceVariantGetPtrDestructor g_get_destructor = nullptr;
GDExtensionInterfaceClassdbRegisterExtensionClass6 g_register_class = nullptr;
GDExtensionInterfaceClassdbRegisterExtensionClassMethod g_register_method = nullptr;
GDExtensionInterfaceClassdbUnregisterExtensionClass g_unregister_class = nullptr;
GDExtensionInterfaceClassdbConstructObject3 g_construct = nullptr;
GDExtensionInterfaceObjectSetInstance g_set_instance = nullptr;
GDExtensionInterfaceGetVariantFromTypeConstructor g_from_type = nullptr;
GDExtensionInterfaceGetVariantToTypeConstructor g_to_type = nullptr;
GDExtensionInterfaceVariantDestroy g_variant_destroy = nullptr;
GDExtensionInterfaceClassdbGetMethodBind g_get_method_bind = nullptr;

#if VES_SMALL_FAULT == 3
// The fault: the hash of another signature.
constexpr int64_t kAddSurfaceHash = ves::engine::gde::hash::kArrayMeshAddSurfaceFromArrays + 1;
#else
constexpr int64_t kAddSurfaceHash = ves::engine::gde::hash::kArrayMeshAddSurfaceFromArrays;
#endif

// Storage of the engine's handles, made and destroyed only through the interface.
struct Name final {
  // Plain bytes in which the engine builds its value. A copy of them would be a handle the engine
  // never made, and would be destroyed a second time, so a Name stays where it was constructed.
  alignas(8) unsigned char storage[ves::engine::gde::kStringSize];
  explicit Name(const char* text) { g_name_new(storage, text); }
  ~Name() { g_get_destructor(GDEXTENSION_VARIANT_TYPE_STRING_NAME)(storage); }
  void* get() { return storage; }
};
// The same scheme for an engine String. The destructor has to be asked for by the matching type,
// because the engine does not take a StringName for a String.
struct Text final {
  alignas(8) unsigned char storage[ves::engine::gde::kStringSize];
  explicit Text(const char* text) { g_string_new(storage, text); }
  ~Text() { g_get_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(storage); }
  void* get() { return storage; }
};

// Objects of the class carry no state, so they all share the address of this variable as their
// instance pointer.
int g_instance = 0;

// Builds the RefCounted base object first and then ties it to the extension class; the other way
// round there would be no object to tie. Both names live until the return, after the calls that
// read them.
GDExtensionObjectPtr create(void*, GDExtensionBool) {
  Name base("RefCounted");
  Name cls("SmallProbe");
  GDExtensionObjectPtr o = g_construct(base.get());
  g_set_instance(o, cls.get(), &g_instance);
  return o;
}

// There is nothing to release, since the instance pointer is the address of a static variable. The
// callback must be given all the same: the engine refuses a class without one.
void free_instance(void*, GDExtensionClassInstancePtr) {}

// Both call paths end here, so a dynamic and a typed call cannot give different answers.
int64_t twice(int64_t v) { return v * 2; }

void call_twice(void*, GDExtensionClassInstancePtr, const GDExtensionConstVariantPtr* args,
                GDExtensionInt count, GDExtensionVariantPtr r_return, GDExtensionCallError* err) {
  // Zero arguments report too few and two report too many, with 1 as the expected count. On this
  // path the result slot is left as the engine handed it over.
  if (count != 1) {
    err->error = count < 1 ? GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS
                           : GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS;
    err->expected = 1;
    return;
  }
  int64_t v = 0;
  // Unpacks the Variant into a plain integer. The cast drops const only because the unpacking
  // function's parameter is not const.
  g_to_type(GDEXTENSION_VARIANT_TYPE_INT)(&v, const_cast<void*>(args[0]));
  int64_t out = twice(v);
  // The result slot already holds a constructed Variant. It is destroyed first and the answer then
  // constructed in the same place, since the next call builds a new value and does not assign to
  // an old one.
  g_variant_destroy(r_return);
  g_from_type(GDEXTENSION_VARIANT_TYPE_INT)(r_return, &out);
}

// A typed call carries no count and no error record. Its argument points straight at a 64-bit
// integer, which is why the method is registered with matching INT64 metadata.
void ptrcall_twice(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr* args,
                   GDExtensionTypePtr r_ret) {
  *static_cast<int64_t*>(r_ret) = twice(*static_cast<const int64_t*>(args[0]));
}

void register_probe() {
  Name mesh("ArrayMesh");
  Name add_surface("add_surface_from_arrays");
  if (g_get_method_bind(mesh.get(), add_surface.get(), kAddSurfaceHash) == nullptr) return;
  Name cls("SmallProbe");
  Name parent("RefCounted");
  GDExtensionClassCreationInfo6 info{};
  info.is_exposed = 1;
  info.is_runtime = 1;
  info.create_instance_func = &create;
  info.free_instance_func = &free_instance;
#if VES_SMALL_FAULT == 2
  // The fault: the library's own text where the engine expects its StringName.
  std::string own = "SmallProbe";
  g_register_class(g_library, &own, parent.get(), &info);
#else
  g_register_class(g_library, cls.get(), parent.get(), &info);
#endif

  Name method("twice");
  Name arg("value");
  Name none("");
  Text empty("");
  GDExtensionPropertyInfo result{GDEXTENSION_VARIANT_TYPE_INT, none.get(), none.get(), 0,
                                 empty.get(), 6};
  GDExtensionPropertyInfo argument{GDEXTENSION_VARIANT_TYPE_INT, arg.get(), none.get(), 0,
                                   empty.get(), 6};
  GDExtensionClassMethodArgumentMetadata metadata =
      GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64;
  GDExtensionClassMethodInfo m{};
  m.name = method.get();
  m.call_func = &call_twice;
  m.ptrcall_func = &ptrcall_twice;
  m.method_flags = GDEXTENSION_METHOD_FLAG_NORMAL | GDEXTENSION_METHOD_FLAG_STATIC;
  m.has_return_value = 1;
  m.return_value_info = &result;
  m.return_value_metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64;
  m.argument_count = 1;
  m.arguments_info = &argument;
  m.arguments_metadata = &metadata;
  g_register_method(g_library, cls.get(), &m);
}

// The engine calls this for the other levels too; without the check the class would be registered
// once per level.
void initialize(void*, GDExtensionInitializationLevel level) {
  if (level == GDEXTENSION_INITIALIZATION_SCENE) register_probe();
}

void deinitialize(void*, GDExtensionInitializationLevel level) {
  if (level != GDEXTENSION_INITIALIZATION_SCENE) return;
  Name cls("SmallProbe");
  // Undoes register_probe at the same level. The method needs no call of its own, as it belongs to
  // the class.
  g_unregister_class(g_library, cls.get());
}

// The cast checks nothing: F has to be the declared type of exactly this function, and a name the
// engine lacks comes through as null.
template <class F>
F get(GDExtensionInterfaceGetProcAddress lookup, const char* name) {
  return reinterpret_cast<F>(lookup(name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) GDExtensionBool small_library_init(
    GDExtensionInterfaceGetProcAddress lookup, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* r_init) {
  g_library = library;
  g_name_new = get<GDExtensionInterfaceStringNameNewWithUtf8Chars>(
      lookup, "string_name_new_with_utf8_chars");
  g_string_new = get<GDExtensionInterfaceStringNewWithUtf8Chars>(lookup, "string_new_with_utf8_chars");
  g_get_destructor =
      get<GDExtensionInterfaceVariantGetPtrDestructor>(lookup, "variant_get_ptr_destructor");
  g_register_class = get<GDExtensionInterfaceClassdbRegisterExtensionClass6>(
      lookup, "classdb_register_extension_class6");
  g_register_method = get<GDExtensionInterfaceClassdbRegisterExtensionClassMethod>(
      lookup, "classdb_register_extension_class_method");
  g_unregister_class = get<GDExtensionInterfaceClassdbUnregisterExtensionClass>(
      lookup, "classdb_unregister_extension_class");
  g_construct = get<GDExtensionInterfaceClassdbConstructObject3>(lookup, "classdb_construct_object3");
  g_set_instance = get<GDExtensionInterfaceObjectSetInstance>(lookup, "object_set_instance");
  g_from_type = get<GDExtensionInterfaceGetVariantFromTypeConstructor>(
      lookup, "get_variant_from_type_constructor");
  g_to_type = get<GDExtensionInterfaceGetVariantToTypeConstructor>(
      lookup, "get_variant_to_type_constructor");
  g_variant_destroy = get<GDExtensionInterfaceVariantDestroy>(lookup, "variant_destroy");
  g_get_method_bind =
      get<GDExtensionInterfaceClassdbGetMethodBind>(lookup, "classdb_get_method_bind");
#if VES_SMALL_FAULT == 1
  // The fault: a function earlier drafts of the interface had and no 4.7 engine does.
  (void)lookup("object_notification");
#endif
  r_init->minimum_initialization_level = GDEXTENSION_INITIALIZATION_SCENE;
  r_init->userdata = nullptr;
  r_init->initialize = &initialize;
  r_init->deinitialize = &deinitialize;
  return 1;
}
