#pragma once
// The binding's one table of engine functions: every interface function it uses, looked up by
// name once at the entry, and the per-type constructors, destructors and built-in methods
// fetched through them right after. Nothing else in the library holds an interface pointer:
// the value types (values.hpp) and the engine calls (objects.hpp) reach the engine only
// through this table.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/gdextension.hpp"

namespace ves::engine {

// The engine's variant type numbers for the types the library exchanges.
enum class VariantType : int32_t {
  nil = GDEXTENSION_VARIANT_TYPE_NIL,
  boolean = GDEXTENSION_VARIANT_TYPE_BOOL,
  integer = GDEXTENSION_VARIANT_TYPE_INT,
  real = GDEXTENSION_VARIANT_TYPE_FLOAT,
  string = GDEXTENSION_VARIANT_TYPE_STRING,
  vector2 = GDEXTENSION_VARIANT_TYPE_VECTOR2,
  vector2i = GDEXTENSION_VARIANT_TYPE_VECTOR2I,
  vector3 = GDEXTENSION_VARIANT_TYPE_VECTOR3,
  color = GDEXTENSION_VARIANT_TYPE_COLOR,
  string_name = GDEXTENSION_VARIANT_TYPE_STRING_NAME,
  object = GDEXTENSION_VARIANT_TYPE_OBJECT,
  dictionary = GDEXTENSION_VARIANT_TYPE_DICTIONARY,
  array = GDEXTENSION_VARIANT_TYPE_ARRAY,
  packed_int32_array = GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY,
  packed_vector2_array = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY,
  packed_vector3_array = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY,
  packed_color_array = GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY,
};

inline GDExtensionVariantType gde_type(VariantType t) { return GDExtensionVariantType(t); }

// The name scripts know a type by ("int", "String", "PackedVector2Array"); "type N" for a
// number the library has no name for.
std::string type_name(int32_t type_number);
inline std::string type_name(VariantType t) { return type_name(int32_t(t)); }

// The engine interface level the binding is built for (the VES_ENGINE_API build option): 7,
// the 4.7 interface that ships, or 6, the 4.6 one, only for trying the library in an engine
// that lacks 4.7's registration and construct functions. The level picks those two functions
// and the oldest engine accepted; nothing else differs.
#ifndef VES_ENGINE_API_MINOR
#define VES_ENGINE_API_MINOR 7
#endif
static_assert(VES_ENGINE_API_MINOR == 7 || VES_ENGINE_API_MINOR == 6,
              "VES_ENGINE_API is 4.7 or 4.6");

// The oldest engine whose interface this binding is written for.
inline constexpr uint32_t kMinEngineMajor = 4;
inline constexpr uint32_t kMinEngineMinor = VES_ENGINE_API_MINOR;

namespace detail {

// What one opaque type needs: its empty and copy constructors, its destructor, and (for
// containers) its size and resize built-ins.
struct TypeFunctions final {
  GDExtensionPtrConstructor make = nullptr;
  GDExtensionPtrConstructor copy = nullptr;
  GDExtensionPtrDestructor destroy = nullptr;
  GDExtensionPtrBuiltInMethod size = nullptr;
  GDExtensionPtrBuiltInMethod resize = nullptr;
};

struct Api final {
  GDExtensionClassLibraryPtr library = nullptr;

  GDExtensionInterfaceGetGodotVersion2 get_godot_version2 = nullptr;
  GDExtensionInterfacePrintError print_error = nullptr;

  GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen string_name_new_with_utf8_chars_and_len =
      nullptr;
  GDExtensionInterfaceStringNewWithUtf8CharsAndLen2 string_new_with_utf8_chars_and_len2 = nullptr;
  GDExtensionInterfaceStringToUtf8Chars string_to_utf8_chars = nullptr;

  GDExtensionInterfaceVariantNewCopy variant_new_copy = nullptr;
  GDExtensionInterfaceVariantNewNil variant_new_nil = nullptr;
  GDExtensionInterfaceVariantDestroy variant_destroy = nullptr;
  GDExtensionInterfaceVariantGetType variant_get_type = nullptr;
  GDExtensionInterfaceVariantStringify variant_stringify = nullptr;
  GDExtensionInterfaceVariantCanConvertStrict variant_can_convert_strict = nullptr;
  GDExtensionInterfaceVariantConstruct variant_construct = nullptr;
  GDExtensionInterfaceGetVariantFromTypeConstructor get_variant_from_type_constructor = nullptr;
  GDExtensionInterfaceGetVariantToTypeConstructor get_variant_to_type_constructor = nullptr;
  GDExtensionInterfaceVariantGetPtrConstructor variant_get_ptr_constructor = nullptr;
  GDExtensionInterfaceVariantGetPtrDestructor variant_get_ptr_destructor = nullptr;
  GDExtensionInterfaceVariantGetPtrBuiltinMethod variant_get_ptr_builtin_method = nullptr;

  GDExtensionInterfaceDictionaryOperatorIndex dictionary_operator_index = nullptr;
  GDExtensionInterfaceArrayOperatorIndex array_operator_index = nullptr;
  GDExtensionInterfaceArraySetTyped array_set_typed = nullptr;
  GDExtensionInterfacePackedInt32ArrayOperatorIndex packed_int32_array_operator_index = nullptr;
  GDExtensionInterfacePackedInt32ArrayOperatorIndexConst packed_int32_array_operator_index_const =
      nullptr;
  GDExtensionInterfacePackedVector2ArrayOperatorIndex packed_vector2_array_operator_index =
      nullptr;
  GDExtensionInterfacePackedVector2ArrayOperatorIndexConst
      packed_vector2_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedVector3ArrayOperatorIndex packed_vector3_array_operator_index =
      nullptr;
  GDExtensionInterfacePackedVector3ArrayOperatorIndexConst
      packed_vector3_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedColorArrayOperatorIndex packed_color_array_operator_index = nullptr;
  GDExtensionInterfacePackedColorArrayOperatorIndexConst packed_color_array_operator_index_const =
      nullptr;

  GDExtensionInterfaceGlobalGetSingleton global_get_singleton = nullptr;
  GDExtensionInterfaceClassdbGetMethodBind classdb_get_method_bind = nullptr;
  GDExtensionInterfaceObjectMethodBindPtrcall object_method_bind_ptrcall = nullptr;
#if VES_ENGINE_API_MINOR >= 7
  GDExtensionInterfaceClassdbConstructObject3 classdb_construct_object3 = nullptr;
#else
  GDExtensionInterfaceClassdbConstructObject2 classdb_construct_object2 = nullptr;
#endif
  GDExtensionInterfaceObjectSetInstance object_set_instance = nullptr;
  GDExtensionInterfaceObjectSetInstanceBinding object_set_instance_binding = nullptr;
  GDExtensionInterfaceObjectDestroy object_destroy = nullptr;
  GDExtensionInterfaceRefSetObject ref_set_object = nullptr;
  GDExtensionInterfaceObjectGetInstanceId object_get_instance_id = nullptr;

#if VES_ENGINE_API_MINOR >= 7
  GDExtensionInterfaceClassdbRegisterExtensionClass6 classdb_register_extension_class6 = nullptr;
#else
  GDExtensionInterfaceClassdbRegisterExtensionClass5 classdb_register_extension_class5 = nullptr;
#endif
  GDExtensionInterfaceClassdbRegisterExtensionClassMethod classdb_register_extension_class_method =
      nullptr;
  GDExtensionInterfaceClassdbUnregisterExtensionClass classdb_unregister_extension_class = nullptr;

  // Fetched through the functions above once they are all present.
  TypeFunctions string{};
  TypeFunctions string_name{};
  TypeFunctions dictionary{};
  TypeFunctions array{};
  TypeFunctions packed_int32{};
  TypeFunctions packed_vector2{};
  TypeFunctions packed_vector3{};
  TypeFunctions packed_color{};
  GDExtensionVariantFromTypeConstructorFunc from_type[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX]{};
  GDExtensionTypeFromVariantConstructorFunc to_type[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX]{};
  GDExtensionPtrBuiltInMethod color_html = nullptr;
  GDExtensionPtrBuiltInMethod color_html_is_valid = nullptr;
};

// The table; throws std::runtime_error when it is not held (before the entry, after the core
// teardown).
const Api& api();
// The table when held, null otherwise (for destructors and reports, which must not throw).
const Api* api_if_held() noexcept;

}  // namespace detail

// Looks up every function the binding uses and checks the engine's version. On failure
// nothing is held and the error is one line naming what is missing or wrong.
std::expected<void, std::string> load(GDExtensionInterfaceGetProcAddress get_proc_address,
                                      GDExtensionClassLibraryPtr library);
// Gives up the table (the end of the core teardown); engine methods found since are forgotten.
void release() noexcept;
bool held() noexcept;
GDExtensionClassLibraryPtr library();

// The source file as reports name it: from src/ on, however the compiler was given it.
std::string_view source_file(std::string_view path);

// One line on the engine's error output (the file named from src/ on); dropped silently when
// the table is not held.
void print_error(std::string_view description, std::string_view function, std::string_view file,
                 int32_t line) noexcept;

}  // namespace ves::engine
