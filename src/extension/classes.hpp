/*
 * Declares the same set of four engine callbacks for each of three script classes, along with
 * their registration steps and short names for the cells that hold their native values. The
 * callback signatures are fixed by the engine's extension interface, so parameters stay even where
 * a definition ignores them.
 */
#pragma once
// The engine callbacks of the three classes and their registration functions.

#include <cstdint>

#include "engine/gdextension.hpp"
#include "extension/instance.hpp"
#include "extension/nodes.hpp"

namespace ves::ext {

// The engine's hash of the `_ready` virtual's signature.
inline constexpr uint32_t ready_virtual_hash = ves::engine::gde::hash::kNodeReady;

GDExtensionObjectPtr content_create_instance(void* class_userdata, GDExtensionBool notify_postinitialize);
// Unlike creation, which returns a new engine object, this receives an existing object and returns
// the instance made for it.
GDExtensionClassInstancePtr content_recreate_instance(void* class_userdata, GDExtensionObjectPtr object);
// Method calls cast this same instance pointer to the class's InstanceCell, so it must point to
// the cell and not to the bare native value.
void content_free_instance(void* class_userdata, GDExtensionClassInstancePtr instance);
GDExtensionClassCallVirtual content_get_virtual(void* class_userdata, GDExtensionConstStringNamePtr name,
                                        uint32_t hash);

GDExtensionObjectPtr expedition_create_instance(void* class_userdata, GDExtensionBool notify_postinitialize);
GDExtensionClassInstancePtr expedition_recreate_instance(void* class_userdata, GDExtensionObjectPtr object);
void expedition_free_instance(void* class_userdata, GDExtensionClassInstancePtr instance);
// Yields a function only for the name _ready with a hash equal to ready_virtual_hash, otherwise
// null.
GDExtensionClassCallVirtual expedition_get_virtual(void* class_userdata, GDExtensionConstStringNamePtr name,
                                           uint32_t hash);

GDExtensionObjectPtr hub_create_instance(void* class_userdata, GDExtensionBool notify_postinitialize);
GDExtensionClassInstancePtr hub_recreate_instance(void* class_userdata, GDExtensionObjectPtr object);
void hub_free_instance(void* class_userdata, GDExtensionClassInstancePtr instance);
GDExtensionClassCallVirtual hub_get_virtual(void* class_userdata, GDExtensionConstStringNamePtr name,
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
