// The engine's own classes: which exist, what each inherits, from which level, and the
// methods the library reaches through method binds with their hashes.

#include <memory>
#include <string>
#include <vector>

#include "facts.hpp"
#include "interface_parts.hpp"

namespace ves::host {

namespace {

using iface::In;
using iface::need_array;
using iface::need_dictionary;
using iface::need_name;
using iface::need_string;

// The engine's own classes: each with the class it inherits, whether the library may
// construct one, and the level from which an extension loaded at engine start finds it. The
// core level of extensions runs right after the core types and the early singletons (OS
// among them); ClassDB, its class and its singleton, is registered only after that level,
// and the scene types (Node, the meshes) with the scene level.
struct EngineClass final {
  std::string_view name;
  // Empty for the root, which is what ends the walk in `chain`.
  std::string_view parent;
  bool constructible;
  int32_t level;
};
// Each non-empty parent needs its own row here: `chain` follows parents by name, so a missing row
// would cut the ancestry short at that name.
constexpr EngineClass kEngineClasses[] = {
    {"Object", "", true, level_core},           {"RefCounted", "Object", true, level_core},
    {"Node", "Object", true, level_scene},      {"OS", "Object", false, level_core},
    {"ClassDB", "Object", false, level_servers}, {"Resource", "RefCounted", true, level_core},
    {"Mesh", "Resource", false, level_scene},   {"ArrayMesh", "Mesh", true, level_scene},
};

// The result points into the static table, so it stays valid. Null means the name is not an engine
// class; a class registered by the library gives null too.
const EngineClass* engine_class(std::string_view name) {
  for (const auto& c : kEngineClasses)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

// Null for an unknown name or a class marked not constructible, such as OS or Mesh. The level is
// not considered here; that question belongs to `engine_class_present`.
std::shared_ptr<Object> Engine::Internals::make_engine_object(std::string_view cls) {
  const EngineClass* c = engine_class(cls);
  if (c == nullptr || !c->constructible) return nullptr;
  // The mesh needs its own C++ type, because `mesh_add_surface_from_arrays` finds it by
  // `dynamic_cast`. The other classes share `Object` and differ only in the name it holds.
  if (cls == "ArrayMesh") return std::make_shared<ArrayMesh>();
  return std::make_shared<Object>(std::string(cls));
}

bool Engine::Internals::is_engine_class(std::string_view cls) const {
  return engine_class(cls) != nullptr;
}

// Takes the higher of the finished level and the one being initialised, so a class is already
// there during its own level: with `level_` at servers and scene being initialised, Node is
// present. An engine already running skips the level test.
bool Engine::Internals::engine_class_present(std::string_view cls) const {
  const EngineClass* c = engine_class(cls);
  return c != nullptr && (engine.knobs_.already_running ||
                          std::max(engine.level_, initialising_level) >= c->level);
}

bool Engine::Internals::class_exists(std::string_view cls) const {
  return engine_class_present(cls) || engine.live_class(cls) != nullptr;
}

// Lists the class itself first, then its ancestors: ArrayMesh gives ArrayMesh, Mesh, Resource,
// RefCounted, Object. Levels play no part, and a name found nowhere still comes back as the single
// entry.
std::vector<std::string> Engine::Internals::chain(std::string_view cls) const {
  std::vector<std::string> out;
  std::string c(cls);
  // The cap ends the walk if registered classes name each other as parents in a circle.
  while (!c.empty() && out.size() < 64) {
    out.push_back(c);
    if (const EngineClass* e = engine_class(c))
      c = std::string(e->parent);
    else if (const ClassRecord* r = engine.live_class(c))
      c = r->parent;
    else
      break;
  }
  return out;
}

bool Engine::Internals::inherits(std::string_view cls, std::string_view base) const {
  for (const std::string& c : chain(cls))
    if (c == base) return true;
  return false;
}

// The library's class wins over the engine class the object was built as, so `is_class` starts its
// walk from the most derived name.
std::string Engine::Internals::class_of(const Live& l) const {
  return l.record.extension_class.empty() ? l.record.base_class : l.record.extension_class;
}


namespace {

void object_notification(In& in, In::Live& self, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr) {
  const int64_t what = *static_cast<const int64_t*>(args[0]);
  const uint8_t reversed = *static_cast<const uint8_t*>(args[1]);
  // A typed call passes a bool as one byte, so any value but 0 or 1 is a broken rule. The
  // notification still goes ahead with the byte as given.
  if (reversed > 1) in.violation("Object.notification: `reversed` is neither 0 nor 1");
  // Recorded before the callback runs, so a notification sent from inside it lands after this one,
  // and one that reaches no callback is kept as well.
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
  // A null name leaves the answer at 0, and the result slot is written either way.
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
  // The answer depends on the level: Node gives 0 during the servers level of a normal start, and
  // 1 from the scene level on.
  const StringName* name = need_name(args[0], "ClassDB.class_exists");
  *static_cast<uint8_t*>(r) = name != nullptr && in.class_exists(name->utf8()) ? 1 : 0;
}

void mesh_add_surface_from_arrays(In& in, In::Live& self, const GDExtensionConstTypePtr* args,
                                  GDExtensionTypePtr) {
  const char* fn = "ArrayMesh.add_surface_from_arrays";
  auto* mesh = dynamic_cast<ArrayMesh*>(self.object.get());
  const int64_t primitive = *static_cast<const int64_t*>(args[0]);
  const Array* arrays = need_array(args[1], fn);
  const Array* blend_shapes = need_array(args[2], fn);
  const Dictionary* lods = need_dictionary(args[3], fn);
  const int64_t flags = *static_cast<const int64_t*>(args[4]);
  // Checked only after every argument has been fetched, so one bad handle does not keep the others
  // from being looked at. No surface is added in that case.
  if (mesh == nullptr || arrays == nullptr || blend_shapes == nullptr || lods == nullptr) return;
  auto added = mesh->add_surface_from_arrays(primitive, *arrays, *blend_shapes, *lods,
                                             uint64_t(flags));
  // Arrays the mesh refuses produce an engine message, not a violation.
  if (!added) in.message(std::string(fn) + ": " + text(added.error()));
}

void refcounted_unreference(In& in, In::Live& self, const GDExtensionConstTypePtr*,
                            GDExtensionTypePtr r) {
  // Answering 0 here keeps the count from going negative and does not tell the caller to destroy
  // the object a second time.
  if (self.record.references <= 0) {
    in.violation("RefCounted.unreference: a " + self.object->get_class() +
                 " without references left");
    *static_cast<uint8_t*>(r) = 0;
    return;
  }
  // With two references the count drops to 1 and the answer is 0; the next call drops it to 0,
  // marks the object as dying and answers 1.
  const bool last = --self.record.references == 0;
  // The caller that took the last reference destroys the object (object_destroy).
  self.dying = last;
  *static_cast<uint8_t*>(r) = last ? 1 : 0;
}

}  // namespace

// The parameter list given for each bind must match the casts in its function, which reads `args`
// by position without checking the count or types itself.
void add_engine_binds(Engine::Internals& in) {
  using T = VariantType;
  auto add = [&](const facts::Method& m, std::vector<T> params, bool has_return, T ret,
                 decltype(In::Bind::ptrcall) fn) {
    // Held by pointer, so a bind keeps its address when the vector grows.
    in.binds.push_back(std::make_unique<In::Bind>(In::Bind{std::string(m.owner),
                                                           std::string(m.name), m.hash,
                                                           std::move(params), has_return, ret,
                                                           fn}));
  };
  add(facts::kObjectNotification, {T::integer, T::boolean}, false, T::nil, &object_notification);
  add(facts::kObjectIsClass, {T::string}, true, T::boolean, &object_is_class);
  add(facts::kOsHasFeature, {T::string}, true, T::boolean, &os_has_feature);
  add(facts::kClassDbClassExists, {T::string_name}, true, T::boolean, &classdb_class_exists);
  add(facts::kArrayMeshAddSurfaceFromArrays,
      {T::integer, T::array, T::array, T::dictionary, T::integer}, false, T::nil,
      &mesh_add_surface_from_arrays);
  add(facts::kRefCountedUnreference, {}, true, T::boolean, &refcounted_unreference);
}

}  // namespace ves::host
