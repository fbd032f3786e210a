#pragma once
// The engine callbacks of the three classes and their registration functions.

#include <cstdint>

#include "engine/interface.hpp"
#include "extension/instance.hpp"
#include "extension/nodes.hpp"

namespace ves::ext {

// The engine's hash of the `_ready` virtual's signature.
inline constexpr uint32_t ready_virtual_hash = 3218959716u;

e::ObjectPtr content_create_instance(void* class_userdata, e::Bool notify_postinitialize);
e::ClassInstancePtr content_recreate_instance(void* class_userdata, e::ObjectPtr object);
void content_free_instance(void* class_userdata, e::ClassInstancePtr instance);
e::ClassCallVirtual content_get_virtual(void* class_userdata, const e::StringName* name,
                                        uint32_t hash);

e::ObjectPtr expedition_create_instance(void* class_userdata, e::Bool notify_postinitialize);
e::ClassInstancePtr expedition_recreate_instance(void* class_userdata, e::ObjectPtr object);
void expedition_free_instance(void* class_userdata, e::ClassInstancePtr instance);
e::ClassCallVirtual expedition_get_virtual(void* class_userdata, const e::StringName* name,
                                           uint32_t hash);

e::ObjectPtr hub_create_instance(void* class_userdata, e::Bool notify_postinitialize);
e::ClassInstancePtr hub_recreate_instance(void* class_userdata, e::ObjectPtr object);
void hub_free_instance(void* class_userdata, e::ClassInstancePtr instance);
e::ClassCallVirtual hub_get_virtual(void* class_userdata, const e::StringName* name,
                                    uint32_t hash);

void register_content_methods();
void register_expedition_methods();
void register_hub_methods();
void run_content_registrations();
void run_expedition_registrations();
void run_hub_registrations();

using ExpeditionCell = InstanceCell<VesExpedition>;
using HubCell = InstanceCell<VesHub>;
using ContentCell = InstanceCell<VesContentInstance>;

}  // namespace ves::ext
