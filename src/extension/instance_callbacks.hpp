#pragma once
// The engine callbacks every class's instances share: create on a new engine object of the
// base class, recreate on an existing object, free, and the `_ready` entry. Each catches every
// fault and reports it naming the class.

#include <string>

#include "engine/gdextension.hpp"
#include "engine/objects.hpp"
#include "extension/binding.hpp"
#include "extension/instance.hpp"

namespace ves::ext {

namespace detail {

inline void* binding_create(void*, void*) { return nullptr; }
// The instance is released by the class's free callback, never through the binding.
inline void binding_free(void*, void*, void*) {}
inline GDExtensionBool binding_reference(void*, void*, GDExtensionBool) { return 1; }

inline const GDExtensionInstanceBindingCallbacks binding_callbacks{
    &binding_create, &binding_free, &binding_reference};

template <class T>
InstanceCell<T>* attach(const char* class_name, GDExtensionObjectPtr object) {
  auto* cell = new InstanceCell<T>(object, e::instance_id(object));
  e::set_instance(object, class_name, cell);
  e::set_instance_binding(object, cell, &binding_callbacks);
  return cell;
}

}  // namespace detail

// The engine's creation: the base object comes without the post-initialise notification
// (and, for a RefCounted, with the count the interface level's create contract hands over:
// 1 at 4.7, none yet at 4.6); the notification goes out only when the engine asks for it.
template <class T>
GDExtensionObjectPtr create_instance(const char* class_name, const char* base,
                                     GDExtensionBool notify) noexcept {
  GDExtensionObjectPtr object = nullptr;
  try {
    require_engine_thread();
    object = e::construct_object(base);
    if (object == nullptr) throw Fault(std::string("the engine made no ") + base);
    detail::attach<T>(class_name, object);
    if (notify == 1) e::notify_postinitialize(object);
    return object;
  } catch (...) {
    report_current_fault(std::string(class_name) + ".create");
    // The engine gets no object, so nothing else would ever free this one.
    e::discard_object(object, std::string_view(base) == "RefCounted");
    return nullptr;
  }
}

template <class T>
GDExtensionClassInstancePtr recreate_instance(const char* class_name,
                                              GDExtensionObjectPtr object) noexcept {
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
void free_instance(const char* class_name, GDExtensionClassInstancePtr instance) noexcept {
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
void ready_entry(const char* class_name, GDExtensionClassInstancePtr instance) noexcept {
  try {
    require_engine_thread();
    if (instance == nullptr) throw Fault("no instance");
    auto* cell = static_cast<InstanceCell<T>*>(instance);
    auto hold = cell->take_exclusive();
    if (e::instance_id(cell->object()) != cell->instance_id())
      throw Fault("the instance does not belong to its engine object");
    class_rpc_hook(class_name)();
  } catch (...) {
    report_current_fault(std::string(class_name) + ".ready");
  }
}

}  // namespace ves::ext
