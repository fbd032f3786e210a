#include "extension/classes.hpp"

#include <string_view>

#include "extension/binding.hpp"
#include "extension/instance_callbacks.hpp"

namespace ves::ext {

namespace {

void expedition_ready(e::ClassInstancePtr instance, const void* const*, void*) {
  ready_entry<VesExpedition>("VesExpedition", instance);
}

void hub_ready(e::ClassInstancePtr instance, const void* const*, void*) {
  ready_entry<VesHub>("VesHub", instance);
}

e::ClassCallVirtual node_virtual(const e::StringName* name, uint32_t hash,
                                 e::ClassCallVirtual ready) noexcept {
  if (name == nullptr) return nullptr;
  return name->utf8() == "_ready" && hash == ready_virtual_hash ? ready : nullptr;
}

}  // namespace

e::ObjectPtr content_create_instance(void*, e::Bool notify) {
  return create_instance<VesContentInstance>("VesContent", "RefCounted", notify);
}
e::ClassInstancePtr content_recreate_instance(void*, e::ObjectPtr object) {
  return recreate_instance<VesContentInstance>("VesContent", object);
}
void content_free_instance(void*, e::ClassInstancePtr instance) {
  free_instance<VesContentInstance>("VesContent", instance);
}
e::ClassCallVirtual content_get_virtual(void*, const e::StringName*, uint32_t) { return nullptr; }

e::ObjectPtr expedition_create_instance(void*, e::Bool notify) {
  return create_instance<VesExpedition>("VesExpedition", "Node", notify);
}
e::ClassInstancePtr expedition_recreate_instance(void*, e::ObjectPtr object) {
  return recreate_instance<VesExpedition>("VesExpedition", object);
}
void expedition_free_instance(void*, e::ClassInstancePtr instance) {
  free_instance<VesExpedition>("VesExpedition", instance);
}
e::ClassCallVirtual expedition_get_virtual(void*, const e::StringName* name, uint32_t hash) {
  return node_virtual(name, hash, &expedition_ready);
}

e::ObjectPtr hub_create_instance(void*, e::Bool notify) {
  return create_instance<VesHub>("VesHub", "Node", notify);
}
e::ClassInstancePtr hub_recreate_instance(void*, e::ObjectPtr object) {
  return recreate_instance<VesHub>("VesHub", object);
}
void hub_free_instance(void*, e::ClassInstancePtr instance) {
  free_instance<VesHub>("VesHub", instance);
}
e::ClassCallVirtual hub_get_virtual(void*, const e::StringName* name, uint32_t hash) {
  return node_virtual(name, hash, &hub_ready);
}

void run_content_registrations() { run_class_registrations("VesContent"); }
void run_expedition_registrations() { run_class_registrations("VesExpedition"); }
void run_hub_registrations() { run_class_registrations("VesHub"); }

}  // namespace ves::ext
