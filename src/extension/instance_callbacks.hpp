#pragma once
// The engine callbacks every class's instances share: create on a new engine object of the
// base class, recreate on an existing object, free, and the `_ready` entry. Each catches every
// fault and reports it naming the class.

#include <string>

#include "engine/interface.hpp"
#include "extension/binding.hpp"
#include "extension/instance.hpp"

namespace ves::ext {

namespace detail {

// The binding's token for the instance bindings it gives objects; only its address matters.
inline const char binding_token = 0;

inline void* binding_create(void*, void*) { return nullptr; }
// The instance is released by the class's free callback, never through the binding.
inline void binding_free(void*, void*, void*) {}
inline e::Bool binding_reference(void*, void*, e::Bool) { return 1; }

inline const e::InstanceBindingCallbacks binding_callbacks{&binding_create, &binding_free,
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

}  // namespace detail

template <class T>
e::ObjectPtr create_instance(const char* class_name, const char* base, e::Bool notify) noexcept {
  try {
    require_engine_thread();
    const Interface& in = engine();
    e::StringName base_name(base);
    e::ObjectPtr object = in.construct_object(&base_name);
    if (object == nullptr) throw Fault(std::string("the engine made no ") + base);
    detail::attach<T>(class_name, object);
    if (notify != 0) in.notification(object, e::notification_postinitialize);
    return object;
  } catch (...) {
    report_current_fault(std::string(class_name) + ".create");
    return nullptr;
  }
}

template <class T>
e::ClassInstancePtr recreate_instance(const char* class_name, e::ObjectPtr object) noexcept {
  try {
    require_engine_thread();
    if (object == nullptr) throw Fault("no object to attach to");
    return detail::attach<T>(class_name, object);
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

// `_ready`: takes the instance exclusively, checks it belongs to its engine object and runs
// the class's RPC-configuration hook.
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

}  // namespace ves::ext
