/*
 * Supplies the engine's callbacks for three script classes: making an instance, making one anew
 * for an existing object, freeing it and looking up virtuals. Each is a thin forward to a shared
 * template or helper, with the native type and the script class name filled in. For the two Node
 * classes a lookup goes through node_virtual, which hands back a ready function that the engine
 * then calls with the instance. The class user data is ignored throughout.
 */
#include "extension/classes.hpp"

#include <string_view>

#include "engine/values.hpp"
#include "extension/binding.hpp"
#include "extension/instance_callbacks.hpp"

namespace ves::ext {

namespace {

// The virtual has no parameters and no result, so both remaining pointers are ignored.
void expedition_ready(GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr*,
                      GDExtensionTypePtr) {
  ready_entry<VesExpedition>("VesExpedition", instance);
}

void hub_ready(GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr*,
               GDExtensionTypePtr) {
  ready_entry<VesHub>("VesHub", instance);
}

GDExtensionClassCallVirtual node_virtual(GDExtensionConstStringNamePtr name, uint32_t hash,
                                         GDExtensionClassCallVirtual ready) noexcept {
  // Null tells the engine that the class does not implement the virtual. Testing the hash first
  // ends most lookups before a string is built; the name is still compared, since the hash covers
  // only a signature, which other virtuals can share.
  if (name == nullptr || hash != ready_virtual_hash) return nullptr;
  try {
    return e::StringName::copy_of(name).utf8() == "_ready" ? ready : nullptr;
  } catch (...) {
    // Copying or converting the name can throw, and an exception leaving this noexcept function
    // would end the process. A failed lookup therefore answers as if the virtual were not
    // implemented.
    report_current_fault("virtual lookup");
    return nullptr;
  }
}

}  // namespace

GDExtensionObjectPtr content_create_instance(void*, GDExtensionBool notify) {
  return create_instance<VesContentInstance>("VesContent", "RefCounted", notify);
}
GDExtensionClassInstancePtr content_recreate_instance(void*, GDExtensionObjectPtr object) {
  return recreate_instance<VesContentInstance>("VesContent", object);
}
void content_free_instance(void*, GDExtensionClassInstancePtr instance) {
  free_instance<VesContentInstance>("VesContent", instance);
}
// This class implements no virtuals, so every lookup gets null.
GDExtensionClassCallVirtual content_get_virtual(void*, GDExtensionConstStringNamePtr, uint32_t) { return nullptr; }

GDExtensionObjectPtr expedition_create_instance(void*, GDExtensionBool notify) {
  return create_instance<VesExpedition>("VesExpedition", "Node", notify);
}
GDExtensionClassInstancePtr expedition_recreate_instance(void*, GDExtensionObjectPtr object) {
  return recreate_instance<VesExpedition>("VesExpedition", object);
}
void expedition_free_instance(void*, GDExtensionClassInstancePtr instance) {
  free_instance<VesExpedition>("VesExpedition", instance);
}
GDExtensionClassCallVirtual expedition_get_virtual(void*, GDExtensionConstStringNamePtr name, uint32_t hash) {
  return node_virtual(name, hash, &expedition_ready);
}

GDExtensionObjectPtr hub_create_instance(void*, GDExtensionBool notify) {
  return create_instance<VesHub>("VesHub", "Node", notify);
}
GDExtensionClassInstancePtr hub_recreate_instance(void*, GDExtensionObjectPtr object) {
  return recreate_instance<VesHub>("VesHub", object);
}
void hub_free_instance(void*, GDExtensionClassInstancePtr instance) {
  free_instance<VesHub>("VesHub", instance);
}
GDExtensionClassCallVirtual hub_get_virtual(void*, GDExtensionConstStringNamePtr name, uint32_t hash) {
  return node_virtual(name, hash, &hub_ready);
}

void run_content_registrations() { run_class_registrations("VesContent"); }
void run_expedition_registrations() { run_class_registrations("VesExpedition"); }
void run_hub_registrations() { run_class_registrations("VesHub"); }

}  // namespace ves::ext
