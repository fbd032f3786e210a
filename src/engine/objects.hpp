#pragma once
// What the library asks of the engine beyond values: class registration, objects and their
// extension instances, and the engine methods it calls (OS.has_feature, Object.notification,
// Color.html, ArrayMesh.add_surface_from_arrays). Each goes through the binding's table; an
// engine that lacks a method or singleton is a fault (thrown).

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/api.hpp"
#include "engine/gdextension.hpp"
#include "engine/values.hpp"

namespace ves::engine {

// One parameter or result as the engine describes it; names and hint texts become engine
// values for the registration (never null).
struct PropertySpec final {
  VariantType type = VariantType::nil;
  std::string_view name{};
  std::string_view class_name{};
  uint32_t hint = gde::kPropertyHintNone;
  std::string_view hint_string{};
  uint32_t usage = gde::kPropertyUsageDefault;
};

struct MethodSpec final {
  std::string_view name{};
  void* userdata = nullptr;
  GDExtensionClassMethodCall call = nullptr;
  GDExtensionClassMethodPtrCall ptrcall = nullptr;
  uint32_t flags = GDEXTENSION_METHOD_FLAGS_DEFAULT;
  bool has_result = false;
  PropertySpec result{};
  GDExtensionClassMethodArgumentMetadata result_metadata =
      GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  std::span<const PropertySpec> arguments{};
  std::span<const GDExtensionClassMethodArgumentMetadata> argument_metadata{};
};

void register_class(std::string_view name, std::string_view parent,
                    const GDExtensionClassCreationInfo6& info);
void register_method(std::string_view class_name, const MethodSpec& method);
void unregister_class(std::string_view name);
// Whether the engine's class database holds the class, at any level.
bool class_exists(std::string_view name);

// A new object of an engine or registered class, with no post-initialise notification, as the
// level's create contract hands it back to the engine: at 4.7 a RefCounted one comes with a
// count of 1 that the caller owns, at 4.6 with its first reference not yet taken. Null when
// the engine made none.
GDExtensionObjectPtr construct_object(std::string_view class_name);
// Undoes construct_object for an object nobody else has seen: gives up the caller's count of a
// RefCounted one (at 4.7), destroys any other.
void discard_object(GDExtensionObjectPtr object, bool ref_counted) noexcept;
void set_instance(GDExtensionObjectPtr object, std::string_view class_name,
                  GDExtensionClassInstancePtr instance);
// Keyed by the library handle, as the engine tracks each extension's bindings.
void set_instance_binding(GDExtensionObjectPtr object, void* binding,
                          const GDExtensionInstanceBindingCallbacks* callbacks);
uint64_t instance_id(GDExtensionObjectPtr object);
// Object.notification(NOTIFICATION_POSTINITIALIZE, false).
void notify_postinitialize(GDExtensionObjectPtr object);

// OS.has_feature(tag).
bool has_feature(std::string_view tag);

// The static built-ins Color.html_is_valid and Color.html.
bool color_html_is_valid(const String& code);
Color color_html(const String& code);

// A new ArrayMesh, post-initialised, owned by the result.
Ref new_array_mesh();
// ArrayMesh.add_surface_from_arrays(primitive, arrays, [], {}, 0).
void add_surface_from_arrays(const Ref& mesh, int64_t primitive, const Array& arrays);

}  // namespace ves::engine
