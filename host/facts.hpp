#pragma once
// The engine's own facts, written out here from the facts sheet of the 4.7 interface: the
// names and hashes of the engine methods it gives method binds and built-in methods for, and
// the sizes and offsets of the records it reads. The engine never takes these from the
// library's declarations: a library whose hash or record differs from the engine's is refused
// here as a real engine refuses it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/gdextension.hpp"

namespace ves::host::facts {

// An engine method by its class (or built-in type), name and hash.
struct Method final {
  std::string_view owner;
  std::string_view name;
  int64_t hash;
};

inline constexpr Method kOsHasFeature{"OS", "has_feature", 3927539163};
inline constexpr Method kObjectNotification{"Object", "notification", 4023243586};
inline constexpr Method kClassDbClassExists{"ClassDB", "class_exists", 2619796661};
inline constexpr Method kObjectIsClass{"Object", "is_class", 3927539163};
inline constexpr Method kArrayMeshAddSurfaceFromArrays{"ArrayMesh", "add_surface_from_arrays",
                                                       1796411378};
inline constexpr Method kRefCountedUnreference{"RefCounted", "unreference", 2240911060};
inline constexpr Method kColorHtmlIsValid{"Color", "html_is_valid", 2942997125};
inline constexpr Method kColorHtml{"Color", "html", 2500054655};
// Array and every packed array.
inline constexpr Method kResize{"", "resize", 848867239};
// Array, Dictionary and every packed array.
inline constexpr Method kSize{"", "size", 3173160232};
// The virtual the engine asks an extension class for when a node enters the tree.
inline constexpr Method kNodeReady{"Node", "_ready", 3218959716};

// Record sizes and the offsets the engine reads through (64-bit).
inline constexpr size_t kClassCreationInfo6Size = 160;
inline constexpr size_t kClassMethodInfoSize = 88;
inline constexpr size_t kPropertyInfoSize = 48;
inline constexpr size_t kCallErrorSize = 12;
inline constexpr size_t kInitializationSize = 32;
inline constexpr size_t kGodotVersion2Size = 56;
inline constexpr size_t kInstanceBindingCallbacksSize = 24;

// The declarations the engine is compiled against must lay the records out as the engine does.
static_assert(sizeof(GDExtensionClassCreationInfo6) == kClassCreationInfo6Size);
static_assert(offsetof(GDExtensionClassCreationInfo6, notification_func) == 72);
static_assert(offsetof(GDExtensionClassCreationInfo6, create_instance_func) == 104);
static_assert(offsetof(GDExtensionClassCreationInfo6, free_instance_func) == 112);
static_assert(offsetof(GDExtensionClassCreationInfo6, get_virtual_func) == 128);
static_assert(offsetof(GDExtensionClassCreationInfo6, class_userdata) == 152);
static_assert(sizeof(GDExtensionClassMethodInfo) == kClassMethodInfoSize);
static_assert(offsetof(GDExtensionClassMethodInfo, method_flags) == 32);
static_assert(offsetof(GDExtensionClassMethodInfo, has_return_value) == 36);
static_assert(offsetof(GDExtensionClassMethodInfo, argument_count) == 52);
static_assert(offsetof(GDExtensionClassMethodInfo, default_arguments) == 80);
static_assert(sizeof(GDExtensionPropertyInfo) == kPropertyInfoSize);
static_assert(offsetof(GDExtensionPropertyInfo, hint_string) == 32);
static_assert(sizeof(GDExtensionCallError) == kCallErrorSize);
static_assert(sizeof(GDExtensionInitialization) == kInitializationSize);
static_assert(sizeof(GDExtensionGodotVersion2) == kGodotVersion2Size);
static_assert(sizeof(GDExtensionInstanceBindingCallbacks) == kInstanceBindingCallbacksSize);

}  // namespace ves::host::facts
