#include "engine/objects.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/method_cache.hpp"

namespace ves::engine {

namespace {

const detail::Api& A() { return detail::api(); }

// Holds only pointers that a lookup has found; a failed lookup leaves no entry, so the next call
// asks the engine again.
struct Found final {
  std::map<std::pair<std::string, std::string>, GDExtensionMethodBindPtr> binds{};
  std::map<std::string, GDExtensionObjectPtr> singletons{};
};

// Engine thread only, like every other engine call.
Found& found() {
  // Made on first use and kept until the program ends. Emptying it clears the two maps and leaves
  // the object itself in place.
  static Found f;
  return f;
}

// Makes a typed call of a method that answers a bool. The engine writes a GDExtensionBool, so the
// result is received in that type and then compared with 0. Throws when the bind cannot be found.
bool call_bool(const char* class_name, const char* method, int64_t hash, GDExtensionObjectPtr self,
               const void* const* args) {
  GDExtensionBool out = 0;
  A().object_method_bind_ptrcall(detail::method_bind(class_name, method, hash), self, args, &out);
  return out != 0;
}

// The registration's copies of every name and text a PropertyInfo points at.
struct PropertyStorage final {
  // These members own what property_info hands out as bare pointers, so an info is usable only
  // while its storage stays alive and at the same address.
  StringName name;
  StringName class_name;
  String hint_string;
  explicit PropertyStorage(const PropertySpec& p)
      : name(p.name), class_name(p.class_name), hint_string(p.hint_string) {}
};

// Fills the description with pointers into s, not into spec; s must be the storage made from the
// same spec.
GDExtensionPropertyInfo property_info(const PropertySpec& spec, PropertyStorage& s) {
  GDExtensionPropertyInfo info{};
  info.type = gde_type(spec.type);
  info.name = s.name.ptr();
  info.class_name = s.class_name.ptr();
  info.hint = spec.hint;
  info.hint_string = s.hint_string.ptr();
  info.usage = spec.usage;
  return info;
}

}  // namespace

GDExtensionMethodBindPtr detail::method_bind(const char* class_name, const char* method,
                                             int64_t hash) {
  auto& binds = found().binds;
  // The hash is not part of the key: once a class and method pair is stored, later calls get that
  // bind whatever hash they pass. Each pair must therefore be used with a single hash.
  auto key = std::pair<std::string, std::string>(class_name, method);
  if (auto it = binds.find(key); it != binds.end()) return it->second;
  StringName c(class_name), m(method);
  GDExtensionMethodBindPtr bind = A().classdb_get_method_bind(c.ptr(), m.ptr(), hash);
  // Thrown before anything is stored, so a method whose class is registered later can still be
  // found by a later call.
  if (bind == nullptr)
    throw std::runtime_error(std::string("the engine has no method ") + class_name + "." + method +
                             " with hash " + std::to_string(hash));
  binds.emplace(std::move(key), bind);
  return bind;
}

GDExtensionObjectPtr detail::singleton(const char* name) {
  auto& singletons = found().singletons;
  if (auto it = singletons.find(name); it != singletons.end()) return it->second;
  StringName n(name);
  GDExtensionObjectPtr object = A().global_get_singleton(n.ptr());
  if (object == nullptr) throw std::runtime_error(std::string("the engine has no singleton ") + name);
  singletons.emplace(name, object);
  return object;
}

void detail::forget_engine_methods() noexcept {
  // Both maps go together, as their pointers come from the same engine table. The next use of a
  // method or singleton looks it up again.
  found().binds.clear();
  found().singletons.clear();
}

void detail::release_reference(GDExtensionObjectPtr object) noexcept {
  // Asks for the table without throwing, since this runs from destructors. With no table held, or
  // no object, it does nothing.
  const detail::Api* a = detail::api_if_held();
  if (a == nullptr || object == nullptr) return;
  try {
    // unreference answers true when the count has reached zero, and only then is the object
    // destroyed. With a count of 2 the call leaves 1 and the object lives on.
    if (call_bool("RefCounted", "unreference", gde::hash::kRefCountedUnreference, object, nullptr))
      a->object_destroy(object);
  } catch (...) {
    // Without its method the reference cannot be given up: the object is left to the engine.
  }
}

void register_class(std::string_view name, std::string_view parent,
                    const GDExtensionClassCreationInfo6& info) {
  StringName n(name), p(parent);
#if VES_ENGINE_API_MINOR >= 7
  A().classdb_register_extension_class6(A().library, n.ptr(), p.ptr(), &info);
#else
  // The older record is the same record; its create function follows that level's rule
  // (construct_object below).
  A().classdb_register_extension_class5(A().library, n.ptr(), p.ptr(), &info);
#endif
}

void register_method(std::string_view class_name, const MethodSpec& method) {
  // The engine gets a single count for both arrays, so a shorter metadata list would be read past
  // its end.
  if (method.argument_metadata.size() != method.arguments.size())
    throw std::logic_error("every argument needs its metadata");
  StringName cls(class_name), name(method.name);
  std::vector<PropertyStorage> storage;
  // Room for every argument and the result. Growing the vector would move the elements and leave
  // the pointers already taken by property_info dangling; with two arguments it reserves 3, and
  // the third is the result's.
  storage.reserve(method.arguments.size() + 1);
  std::vector<GDExtensionPropertyInfo> args;
  args.reserve(method.arguments.size());
  for (const PropertySpec& a : method.arguments) {
    storage.emplace_back(a);
    args.push_back(property_info(a, storage.back()));
  }
  // Copied into a vector because the engine's structure takes a non-const pointer, while the spec
  // holds a view of const elements.
  std::vector<GDExtensionClassMethodArgumentMetadata> meta(method.argument_metadata.begin(),
                                                           method.argument_metadata.end());
  // The result's storage is made even for a method without one; has_return_value and the null
  // pointer below then keep it from the engine.
  storage.emplace_back(method.result);
  GDExtensionPropertyInfo result = property_info(method.result, storage.back());

  GDExtensionClassMethodInfo info{};
  info.name = name.ptr();
  info.method_userdata = method.userdata;
  info.call_func = method.call;
  info.ptrcall_func = method.ptrcall;
  info.method_flags = method.flags;
  info.has_return_value = method.has_result ? 1 : 0;
  info.return_value_info = method.has_result ? &result : nullptr;
  info.return_value_metadata = method.result_metadata;
  info.argument_count = uint32_t(args.size());
  info.arguments_info = args.empty() ? nullptr : args.data();
  info.arguments_metadata = meta.empty() ? nullptr : meta.data();
  info.default_argument_count = 0;
  info.default_arguments = nullptr;
  A().classdb_register_extension_class_method(A().library, cls.ptr(), &info);
}

void unregister_class(std::string_view name) {
  StringName n(name);
  // Classes that inherit from this one must be unregistered first, as the engine refuses to remove
  // a class that still has extension children.
  A().classdb_unregister_extension_class(A().library, n.ptr());
}

bool class_exists(std::string_view name) {
  // Not through the ClassDB singleton: the engine registers it (and its class) only after the
  // core level of extensions, where VesContent is checked. The class database answers at
  // every level: it finds a method every class inherits through a class it holds, and nothing
  // through one it does not. Looked up afresh each time, so a class gone since is not found.
  StringName n(name), is_class("is_class");
  return A().classdb_get_method_bind(n.ptr(), is_class.ptr(), gde::hash::kObjectIsClass) !=
         nullptr;
}

GDExtensionObjectPtr construct_object(std::string_view class_name) {
  StringName n(class_name);
#if VES_ENGINE_API_MINOR >= 7
  return A().classdb_construct_object3(n.ptr());
#else
  return A().classdb_construct_object2(n.ptr());
#endif
}

void discard_object(GDExtensionObjectPtr object, bool ref_counted) noexcept {
  const detail::Api* a = detail::api_if_held();
  if (a == nullptr || object == nullptr) return;
  // At the 4.6 level nobody has taken a reference yet: the object is simply deleted.
  if (ref_counted && kMinEngineMinor >= 7)
    detail::release_reference(object);
  else
    a->object_destroy(object);
}

void set_instance(GDExtensionObjectPtr object, std::string_view class_name,
                  GDExtensionClassInstancePtr instance) {
  StringName n(class_name);
  A().object_set_instance(object, n.ptr(), instance);
}

void set_instance_binding(GDExtensionObjectPtr object, void* binding,
                          const GDExtensionInstanceBindingCallbacks* callbacks) {
  A().object_set_instance_binding(object, A().library, binding, callbacks);
}

uint64_t instance_id(GDExtensionObjectPtr object) { return A().object_get_instance_id(object); }

void notify_postinitialize(GDExtensionObjectPtr object) {
  // Typed calls fill no defaults: `reversed` is passed as well.
  const int64_t what = gde::kNotificationPostinitialize;
  // A GDExtensionBool and not a bool, because the engine reads the argument through its address in
  // its own layout.
  const GDExtensionBool reversed = 0;
  const void* args[] = {&what, &reversed};
  A().object_method_bind_ptrcall(
      detail::method_bind("Object", "notification", gde::hash::kObjectNotification), object, args,
      nullptr);
}

bool has_feature(std::string_view tag) {
  String t(tag);
  const void* args[] = {t.ptr()};
  return call_bool("OS", "has_feature", gde::hash::kOsHasFeature, detail::singleton("OS"), args);
}

bool color_html_is_valid(const String& code) {
  const void* args[] = {code.ptr()};
  GDExtensionBool out = 0;
  // A static built-in has no object to act on, so the base is null; the last argument is the
  // number of entries in args.
  A().color_html_is_valid(nullptr, args, &out, 1);
  return out != 0;
}

Color color_html(const String& code) {
  const void* args[] = {code.ptr()};
  Color out{};
  A().color_html(nullptr, args, &out, 1);
  return out;
}

Ref new_array_mesh() {
  GDExtensionObjectPtr object = construct_object("ArrayMesh");
  if (object == nullptr) throw std::runtime_error("the engine made no ArrayMesh");
#if VES_ENGINE_API_MINOR < 7
  // The 4.6 construct leaves the first reference to the caller.
  if (!call_bool("RefCounted", "init_ref", gde::hash::kRefCountedInitRef, object, nullptr)) {
    A().object_destroy(object);
    throw std::runtime_error("the engine's ArrayMesh took no first reference");
  }
#endif
  Ref mesh = Ref::adopt(object);
  notify_postinitialize(mesh.get());
  return mesh;
}

void add_surface_from_arrays(const Ref& mesh, int64_t primitive, const Array& arrays) {
  if (!mesh) throw std::logic_error("no mesh to add a surface to");
  // Every parameter, the defaulted ones included: no blend shapes, no levels of detail, no
  // format flags.
  const Array blend_shapes = Array::typed(VariantType::array);
  const Dictionary lods;
  const int64_t flags = 0;
  // Plain numbers are passed by their address and engine values by their storage, in the order of
  // the method's parameters.
  const void* args[] = {&primitive, arrays.ptr(), blend_shapes.ptr(), lods.ptr(), &flags};
  A().object_method_bind_ptrcall(
      detail::method_bind("ArrayMesh", "add_surface_from_arrays",
                          gde::hash::kArrayMeshAddSurfaceFromArrays),
      mesh.get(), args, nullptr);
}

}  // namespace ves::engine
