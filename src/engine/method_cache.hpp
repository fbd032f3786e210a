#pragma once
// The engine's own class methods and singletons the binding calls, found by name (and hash) on
// first use and kept until the table is released. Engine classes are registered at their own
// levels (ArrayMesh only with the scene types), so they are not looked up at the entry.

#include <cstdint>

#include "engine/gdextension.hpp"

namespace ves::engine::detail {

// The method bind of class.method with the engine's hash; a missing one is a fault (thrown).
GDExtensionMethodBindPtr method_bind(const char* class_name, const char* method, int64_t hash);
// The engine singleton of that name; a missing one is a fault (thrown).
GDExtensionObjectPtr singleton(const char* name);
void forget_engine_methods() noexcept;

// Gives up one reference to a RefCounted object and destroys it when that was the last.
void release_reference(GDExtensionObjectPtr object) noexcept;

}  // namespace ves::engine::detail
