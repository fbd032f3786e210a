#pragma once
// The extension seam, shaped after the engine's published extension interface: the entry
// symbol receives a lookup function that answers engine functions by name, the library handle
// and the initialisation record to fill. Classes are registered with create / recreate / free
// callbacks and a virtual lookup; methods with a dynamic and a typed call. Engine values cross
// as the C++ types of variant.hpp. Everything here is what the engine side provides or
// expects; a backend for the real engine replaces this folder.

#include <cstdint>

#include "engine/variant.hpp"

namespace ves::engine {

using Bool = uint8_t;
using ObjectPtr = void*;
using ClassInstancePtr = void*;
using LibraryPtr = void*;

enum InitializationLevel : int32_t {
  level_core = 0,
  level_servers = 1,
  level_scene = 2,
  level_editor = 3,
};

using InitializeFn = void (*)(void* userdata, int32_t level);
using DeinitializeFn = void (*)(void* userdata, int32_t level);

struct Initialization final {
  int32_t minimum_initialization_level = level_core;
  void* userdata = nullptr;
  InitializeFn initialize = nullptr;
  DeinitializeFn deinitialize = nullptr;
};

using InterfaceFunction = void (*)();
using GetProcAddress = InterfaceFunction (*)(const char* name);

// The entry symbol: true when the library is ready to be initialised.
using EntryFn = Bool (*)(GetProcAddress get_proc_address, LibraryPtr library,
                         Initialization* r_initialization);

// The engine's call-error codes; extensions may answer codes of their own beside them.
enum CallErrorCode : int32_t {
  call_ok = 0,
  call_error_invalid_method = 1,
  call_error_invalid_argument = 2,
  call_error_too_many_arguments = 3,
  call_error_too_few_arguments = 4,
  call_error_instance_is_null = 5,
  call_error_method_not_const = 6,
};

struct CallError final {
  int32_t error = call_ok;
  int32_t argument = 0;
  int32_t expected = 0;
};

enum MethodFlags : uint32_t {
  method_flag_normal = 1,
  method_flag_editor = 2,
  method_flag_const = 4,
  method_flag_virtual = 8,
  method_flag_vararg = 16,
  method_flag_static = 32,
};

// Size information beside int and float types (the engine's argument metadata numbers).
enum MethodArgumentMetadata : int32_t {
  metadata_none = 0,
  metadata_int_is_int8 = 1,
  metadata_int_is_int16 = 2,
  metadata_int_is_int32 = 3,
  metadata_int_is_int64 = 4,
  metadata_int_is_uint8 = 5,
  metadata_int_is_uint16 = 6,
  metadata_int_is_uint32 = 7,
  metadata_int_is_uint64 = 8,
  metadata_real_is_float = 9,
  metadata_real_is_double = 10,
};

// Property usage bits the method descriptions use.
inline constexpr uint32_t property_usage_default = 6;
// With type nil: the value may be any Variant, nil included.
inline constexpr uint32_t property_usage_nil_is_variant = 1u << 17;

struct PropertyInfo final {
  VariantType type = VariantType::nil;
  const StringName* name = nullptr;
  const StringName* class_name = nullptr;
  uint32_t hint = 0;
  const String* hint_string = nullptr;
  uint32_t usage = property_usage_default;
};

// Dynamic call: engine values with a counted argument list. Static methods get a null
// instance.
using MethodCall = void (*)(void* method_userdata, ClassInstancePtr instance,
                            const Variant* const* args, int64_t argument_count,
                            Variant* r_return, CallError* r_error);
// Typed call: each argument points at its native value (String, int64_t, double, ...) and the
// result points at a value the engine has already constructed.
using MethodPtrCall = void (*)(void* method_userdata, ClassInstancePtr instance,
                               const void* const* args, void* r_ret);

struct ClassMethodInfo final {
  const StringName* name = nullptr;
  void* method_userdata = nullptr;
  MethodCall call_func = nullptr;
  MethodPtrCall ptrcall_func = nullptr;
  uint32_t method_flags = method_flag_normal;
  Bool has_return_value = 0;
  const PropertyInfo* return_value_info = nullptr;
  MethodArgumentMetadata return_value_metadata = metadata_none;
  uint32_t argument_count = 0;
  const PropertyInfo* arguments_info = nullptr;
  const MethodArgumentMetadata* arguments_metadata = nullptr;
  uint32_t default_argument_count = 0;
  const Variant* const* default_arguments = nullptr;
};

// A virtual's body as the engine calls it: argument and result pointers as in a typed call.
using ClassCallVirtual = void (*)(ClassInstancePtr instance, const void* const* args,
                                  void* r_ret);

using CreateInstanceFn = ObjectPtr (*)(void* class_userdata, Bool notify_postinitialize);
using FreeInstanceFn = void (*)(void* class_userdata, ClassInstancePtr instance);
using RecreateInstanceFn = ClassInstancePtr (*)(void* class_userdata, ObjectPtr object);
using GetVirtualFn = ClassCallVirtual (*)(void* class_userdata, const StringName* name,
                                          uint32_t hash);

// The callbacks this project registers are typed; the engine's other class callbacks
// (properties, notifications, text conversion, references, virtual call data) are kept as
// untyped slots that the extension leaves empty.
struct ClassCreationInfo final {
  Bool is_virtual = 0;
  Bool is_abstract = 0;
  Bool is_exposed = 1;
  Bool is_runtime = 0;
  void* set_func = nullptr;
  void* get_func = nullptr;
  void* get_property_list_func = nullptr;
  void* free_property_list_func = nullptr;
  void* property_can_revert_func = nullptr;
  void* property_get_revert_func = nullptr;
  void* validate_property_func = nullptr;
  void* notification_func = nullptr;
  void* to_string_func = nullptr;
  void* reference_func = nullptr;
  void* unreference_func = nullptr;
  CreateInstanceFn create_instance_func = nullptr;
  FreeInstanceFn free_instance_func = nullptr;
  RecreateInstanceFn recreate_instance_func = nullptr;
  GetVirtualFn get_virtual_func = nullptr;
  void* get_virtual_call_data_func = nullptr;
  void* call_virtual_with_data_func = nullptr;
  void* class_userdata = nullptr;
};

using InstanceBindingCreate = void* (*)(void* token, void* instance);
using InstanceBindingFree = void (*)(void* token, void* instance, void* binding);
using InstanceBindingReference = Bool (*)(void* token, void* binding, Bool reference);

struct InstanceBindingCallbacks final {
  InstanceBindingCreate create_callback = nullptr;
  InstanceBindingFree free_callback = nullptr;
  InstanceBindingReference reference_callback = nullptr;
};

struct EngineVersion final {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  const char* text = "";
};

// The engine's notification sent right after an object is constructed.
inline constexpr int32_t notification_postinitialize = 0;

// The interface functions, each fetched by the name beside it.
namespace fn {
using GetEngineVersion = void (*)(EngineVersion* r_version);  // "get_godot_version"
// "print_error": the engine's error output.
using PrintError = void (*)(const char* description, const char* function, const char* file,
                            int32_t line, Bool editor_notify);
// "has_feature": the engine's feature tags; the float precision is "single" or "double".
using HasFeature = Bool (*)(const char* feature);
using RegisterClass = void (*)(LibraryPtr library, const StringName* class_name,
                               const StringName* parent_class_name,
                               const ClassCreationInfo* info);  // "classdb_register_extension_class"
using RegisterMethod = void (*)(LibraryPtr library, const StringName* class_name,
                                const ClassMethodInfo* info);  // "classdb_register_extension_class_method"
using UnregisterClass = void (*)(LibraryPtr library,
                                 const StringName* class_name);  // "classdb_unregister_extension_class"
using GetClassTag = void* (*)(const StringName* class_name);  // "classdb_get_class_tag"
using ConstructObject = ObjectPtr (*)(const StringName* class_name);  // "classdb_construct_object"
using ObjectSetInstance = void (*)(ObjectPtr object, const StringName* class_name,
                                   ClassInstancePtr instance);  // "object_set_instance"
using ObjectSetInstanceBinding = void (*)(ObjectPtr object, void* token, void* binding,
                                          const InstanceBindingCallbacks* callbacks);  // "object_set_instance_binding"
using ObjectGetInstanceId = uint64_t (*)(ObjectPtr object);  // "object_get_instance_id"
using ObjectNotification = void (*)(ObjectPtr object, int32_t what);  // "object_notification"
// "color_html_is_valid" and "color_html": the engine's Color parsing.
using ColorHtmlIsValid = Bool (*)(const String* code);
using ColorHtml = void (*)(const String* code, Color* r_color);
}  // namespace fn

}  // namespace ves::engine
