#include "extension/classes.hpp"

#include <string_view>

#include "extension/binding.hpp"

namespace ves::ext {

namespace {

// The binding's token for the instance bindings it gives objects; only its address matters.
const char binding_token = 0;

void* binding_create(void*, void*) { return nullptr; }
// The instance is released by the class's free callback, never through the binding.
void binding_free(void*, void*, void*) {}
e::Bool binding_reference(void*, void*, e::Bool) { return 1; }

const e::InstanceBindingCallbacks binding_callbacks{&binding_create, &binding_free,
                                                    &binding_reference};

template <class T>
InstanceCell<T>* attach(const char* class_name, e::ObjectPtr object) {
  const Interface& in = engine();
  auto* cell = new InstanceCell<T>(object, in.get_instance_id(object));
  e::StringName name(class_name);
  in.set_instance(object, &name, cell);
  in.set_instance_binding(object, const_cast<char*>(&binding_token), cell, &binding_callbacks);
  return cell;
}

template <class T>
e::ObjectPtr create(const char* class_name, const char* base, e::Bool notify) noexcept {
  try {
    require_engine_thread();
    const Interface& in = engine();
    e::StringName base_name(base);
    e::ObjectPtr object = in.construct_object(&base_name);
    if (object == nullptr) throw Fault(std::string("the engine made no ") + base);
    attach<T>(class_name, object);
    if (notify != 0) in.notification(object, e::notification_postinitialize);
    return object;
  } catch (...) {
    report_current_fault(std::string(class_name) + ".create");
    return nullptr;
  }
}

template <class T>
e::ClassInstancePtr recreate(const char* class_name, e::ObjectPtr object) noexcept {
  try {
    require_engine_thread();
    if (object == nullptr) throw Fault("no object to attach to");
    return attach<T>(class_name, object);
  } catch (...) {
    report_current_fault(std::string(class_name) + ".recreate");
    return nullptr;
  }
}

template <class T>
void free_instance(const char* class_name, e::ClassInstancePtr instance) noexcept {
  try {
    if (instance == nullptr) return;
    InstanceCell<T>::free(static_cast<InstanceCell<T>*>(instance));
  } catch (...) {
    report_current_fault(std::string(class_name) + ".free");
  }
}

template <class T>
void ready_entry(const char* class_name, e::ClassInstancePtr instance) noexcept {
  try {
    require_engine_thread();
    if (instance == nullptr) throw Fault("no instance");
    auto* cell = static_cast<InstanceCell<T>*>(instance);
    auto hold = cell->take_exclusive();
    if (engine().get_instance_id(cell->object()) != cell->instance_id())
      throw Fault("the instance does not belong to its engine object");
    class_rpc_hook(class_name)();
  } catch (...) {
    report_current_fault(std::string(class_name) + ".ready");
  }
}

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
  return create<VesContentInstance>("VesContent", "RefCounted", notify);
}
e::ClassInstancePtr content_recreate_instance(void*, e::ObjectPtr object) {
  return recreate<VesContentInstance>("VesContent", object);
}
void content_free_instance(void*, e::ClassInstancePtr instance) {
  free_instance<VesContentInstance>("VesContent", instance);
}
e::ClassCallVirtual content_get_virtual(void*, const e::StringName*, uint32_t) { return nullptr; }

e::ObjectPtr expedition_create_instance(void*, e::Bool notify) {
  return create<VesExpedition>("VesExpedition", "Node", notify);
}
e::ClassInstancePtr expedition_recreate_instance(void*, e::ObjectPtr object) {
  return recreate<VesExpedition>("VesExpedition", object);
}
void expedition_free_instance(void*, e::ClassInstancePtr instance) {
  free_instance<VesExpedition>("VesExpedition", instance);
}
e::ClassCallVirtual expedition_get_virtual(void*, const e::StringName* name, uint32_t hash) {
  return node_virtual(name, hash, &expedition_ready);
}

e::ObjectPtr hub_create_instance(void*, e::Bool notify) {
  return create<VesHub>("VesHub", "Node", notify);
}
e::ClassInstancePtr hub_recreate_instance(void*, e::ObjectPtr object) {
  return recreate<VesHub>("VesHub", object);
}
void hub_free_instance(void*, e::ClassInstancePtr instance) {
  free_instance<VesHub>("VesHub", instance);
}
e::ClassCallVirtual hub_get_virtual(void*, const e::StringName* name, uint32_t hash) {
  return node_virtual(name, hash, &hub_ready);
}

// The node classes' method tables arrive with the hub and expedition nodes.
void register_expedition_methods() {}
void register_hub_methods() {}

void run_content_registrations() { run_class_registrations("VesContent"); }
void run_expedition_registrations() { run_class_registrations("VesExpedition"); }
void run_hub_registrations() { run_class_registrations("VesHub"); }

}  // namespace ves::ext
