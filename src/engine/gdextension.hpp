/*
 * Gives the C types through which an engine and an extension library call each other, plus the
 * value sizes, enum numbers and method hashes those calls need. Control starts at the library's
 * entry function, which receives a lookup function and an initialization record to fill in. The
 * lookup turns a name into an untyped function pointer, and the caller casts it to the matching
 * typedef here. Calls then run both ways: the library registers classes and methods by handing
 * over records full of callbacks, and the engine calls back through those slots. The declarations
 * carry no state and no code that runs, but a wrong type, field order or hash here reaches every
 * place that includes them.
 */
#pragma once
// The engine's extension interface (Godot 4.7, 64-bit, single-precision build), declared here
// from its published facts: the entry and lookup types, the records the library fills or
// reads, the enumerations, and the type of every interface function the library looks up.
// Both sides of the seam build from this header: the library's binding and the test engine.
// Every size and offset is asserted, so a slip in a record shows at compile time rather than
// as a callback landing in the wrong slot inside the engine.
//
// Only functions that exist, undeprecated, in 4.7 are declared. The interface passes engine
// values as untyped pointers to storage of the engine type's size; what lies behind them is
// the engine's alone.

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- scalar and pointer types ----------------------------------------------------------------

typedef uint8_t GDExtensionBool;
// Signed and 64-bit: it carries lengths, indices, argument counts and method hashes. Some
// signatures below take a plain int or int32_t count instead (built-in methods,
// variant_construct), so a count is narrowed on those paths.
typedef int64_t GDExtensionInt;
// A number, not a pointer: it can be kept after the object is gone and turned back into a pointer
// with object_get_instance_from_id, where a stored object pointer would dangle.
typedef uint64_t GDObjectInstanceID;

// These names are all void* or const void*, so the compiler catches a lost const but not a String
// passed where a Variant belongs. The name is the contract. An Uninitialized pointer means raw
// storage that the callee constructs a value in: handing it a live value overwrites that value
// without destroying it.
typedef void* GDExtensionVariantPtr;
typedef const void* GDExtensionConstVariantPtr;
typedef void* GDExtensionUninitializedVariantPtr;
// Points to the 8-byte storage of a StringName, not to characters. Passing a C string here
// compiles and makes the engine read text bytes as a handle.
typedef void* GDExtensionStringNamePtr;
typedef const void* GDExtensionConstStringNamePtr;
typedef void* GDExtensionUninitializedStringNamePtr;
typedef void* GDExtensionStringPtr;
typedef const void* GDExtensionConstStringPtr;
typedef void* GDExtensionUninitializedStringPtr;
// The object's own address. A typed call is different: there an object argument is a
// GDExtensionTypePtr to storage that holds this pointer, so one more level of indirection is
// needed.
typedef void* GDExtensionObjectPtr;
typedef const void* GDExtensionConstObjectPtr;
typedef void* GDExtensionTypePtr;
typedef const void* GDExtensionConstTypePtr;
typedef void* GDExtensionUninitializedTypePtr;
typedef void* GDExtensionMethodBindPtr;
// Points to the engine's reference holder, not to the object in it. ref_get_object and
// ref_set_object cross between the two.
typedef void* GDExtensionRefPtr;
typedef const void* GDExtensionConstRefPtr;
// The token the engine gives the entry function. It has to be kept, since registering and
// unregistering classes hand it back.
typedef void* GDExtensionClassLibraryPtr;
// The library's own instance behind an engine object, opaque to the engine. object_set_instance
// ties it to a GDExtensionObjectPtr; both are void*, so swapping them compiles.
typedef void* GDExtensionClassInstancePtr;

// ---- enumerations ---------------------------------------------------------------------------
// Each is the engine's 4-byte C enum. Declared with that fixed type, so every value the other
// side may send (an extension's own call-error code such as 1337, a level the engine does not
// define) is a value of the type rather than undefined behaviour in C++.

typedef enum : int32_t {
  // These numbers are used as array indices as well as tags (the from_type and to_type tables in
  // engine/api.hpp), so an entry's value has to stay the engine's own.
  GDEXTENSION_VARIANT_TYPE_NIL = 0,
  GDEXTENSION_VARIANT_TYPE_BOOL = 1,
  GDEXTENSION_VARIANT_TYPE_INT = 2,
  // A 64-bit double inside a Variant and in typed calls, unlike the 32-bit float components of
  // Vector2, Vector3 and Color below.
  GDEXTENSION_VARIANT_TYPE_FLOAT = 3,
  GDEXTENSION_VARIANT_TYPE_STRING = 4,
  GDEXTENSION_VARIANT_TYPE_VECTOR2 = 5,
  GDEXTENSION_VARIANT_TYPE_VECTOR2I = 6,
  GDEXTENSION_VARIANT_TYPE_RECT2 = 7,
  GDEXTENSION_VARIANT_TYPE_RECT2I = 8,
  GDEXTENSION_VARIANT_TYPE_VECTOR3 = 9,
  GDEXTENSION_VARIANT_TYPE_VECTOR3I = 10,
  GDEXTENSION_VARIANT_TYPE_TRANSFORM2D = 11,
  GDEXTENSION_VARIANT_TYPE_VECTOR4 = 12,
  GDEXTENSION_VARIANT_TYPE_VECTOR4I = 13,
  GDEXTENSION_VARIANT_TYPE_PLANE = 14,
  GDEXTENSION_VARIANT_TYPE_QUATERNION = 15,
  GDEXTENSION_VARIANT_TYPE_AABB = 16,
  GDEXTENSION_VARIANT_TYPE_BASIS = 17,
  GDEXTENSION_VARIANT_TYPE_TRANSFORM3D = 18,
  GDEXTENSION_VARIANT_TYPE_PROJECTION = 19,
  GDEXTENSION_VARIANT_TYPE_COLOR = 20,
  GDEXTENSION_VARIANT_TYPE_STRING_NAME = 21,
  GDEXTENSION_VARIANT_TYPE_NODE_PATH = 22,
  GDEXTENSION_VARIANT_TYPE_RID = 23,
  GDEXTENSION_VARIANT_TYPE_OBJECT = 24,
  GDEXTENSION_VARIANT_TYPE_CALLABLE = 25,
  GDEXTENSION_VARIANT_TYPE_SIGNAL = 26,
  GDEXTENSION_VARIANT_TYPE_DICTIONARY = 27,
  GDEXTENSION_VARIANT_TYPE_ARRAY = 28,
  GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY = 29,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY = 30,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY = 31,
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY = 32,
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY = 33,
  GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY = 34,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY = 35,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY = 36,
  GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY = 37,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY = 38,
  // One past the last type: 38 is the highest, so a table of this size has valid indices 0 to 38.
  // The fixed underlying type lets larger or negative numbers through, so a type number from
  // outside needs a range check before it indexes a table.
  GDEXTENSION_VARIANT_TYPE_VARIANT_MAX = 39,
} GDExtensionVariantType;

// Just two operators are named. The numbers between them are still values of the type, thanks to
// the int32_t base, and can be passed with a cast.
typedef enum : int32_t {
  GDEXTENSION_VARIANT_OP_EQUAL = 0,
  GDEXTENSION_VARIANT_OP_IN = 24,
  GDEXTENSION_VARIANT_OP_MAX = 25,
} GDExtensionVariantOperator;

// Zero means success, so a zeroed GDExtensionCallError reads as a call that worked. The meaning of
// the record's other two fields depends on which of these codes is set.
typedef enum : int32_t {
  GDEXTENSION_CALL_OK = 0,
  GDEXTENSION_CALL_ERROR_INVALID_METHOD = 1,
  GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT = 2,
  GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
  GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
  GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL = 5,
  GDEXTENSION_CALL_ERROR_METHOD_NOT_CONST = 6,
} GDExtensionCallErrorType;

// Levels go up one at a time during start-up and come down in reverse at shutdown, so what is set
// up at SCENE is torn down before what was set up at CORE.
typedef enum : int32_t {
  GDEXTENSION_INITIALIZATION_CORE = 0,
  GDEXTENSION_INITIALIZATION_SERVERS = 1,
  GDEXTENSION_INITIALIZATION_SCENE = 2,
  GDEXTENSION_INITIALIZATION_EDITOR = 3,
  // The number of levels, not a level to initialize at.
  GDEXTENSION_MAX_INITIALIZATION_LEVEL = 4,
} GDExtensionInitializationLevel;

// Bits to be combined: a static method is NORMAL | STATIC, 1 + 32 = 33. The combination goes into
// the uint32_t method_flags field, since 33 is not one of the named enumerators. The bits are not
// contiguous: 64 has no name here.
typedef enum : int32_t {
  GDEXTENSION_METHOD_FLAG_NORMAL = 1,
  GDEXTENSION_METHOD_FLAG_EDITOR = 2,
  GDEXTENSION_METHOD_FLAG_CONST = 4,
  GDEXTENSION_METHOD_FLAG_VIRTUAL = 8,
  GDEXTENSION_METHOD_FLAG_VARARG = 16,
  GDEXTENSION_METHOD_FLAG_STATIC = 32,
  GDEXTENSION_METHOD_FLAG_VIRTUAL_REQUIRED = 128,
  // The same value as NORMAL, so adding it to other flags sets just that one bit.
  GDEXTENSION_METHOD_FLAGS_DEFAULT = GDEXTENSION_METHOD_FLAG_NORMAL,
} GDExtensionClassMethodFlags;

// Says which narrower C type an INT or FLOAT stands for. It describes the value but does not
// shrink it: a typed call still passes an integer as int64_t and a real as double, so an argument
// marked INT_IS_INT32 is read through an int64_t pointer.
typedef enum : int32_t {
  GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE = 0,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT8 = 1,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT16 = 2,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32 = 3,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64 = 4,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT8 = 5,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT16 = 6,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT32 = 7,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT64 = 8,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT = 9,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE = 10,
  // The character types come after the two real types, so a range test for integers over 1 to 8
  // misses 11 and 12.
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_CHAR16 = 11,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_CHAR32 = 12,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_OBJECT_IS_REQUIRED = 13,
} GDExtensionClassMethodArgumentMetadata;

// ---- records ----------------------------------------------------------------------------------

typedef struct {
  // For INVALID_ARGUMENT, argument is the zero-based index of the bad argument and expected is the
  // variant type number wanted there. For too many or too few arguments, expected is a count
  // instead. Read error first: with CALL_OK the other two fields carry no information.
  GDExtensionCallErrorType error;
  int32_t argument;
  int32_t expected;
} GDExtensionCallError;

// Called once per level, with the userdata pointer from GDExtensionInitialization. The level has
// to be tested inside, since the same function serves each of them.
typedef void (*GDExtensionInitializeCallback)(void* p_userdata,
                                              GDExtensionInitializationLevel p_level);
// The mirror of the initialize callback, run from the highest level down. Whatever was registered
// at a level has to be unregistered at that same level, while the classes it builds on still
// exist.
typedef void (*GDExtensionDeinitializeCallback)(void* p_userdata,
                                                GDExtensionInitializationLevel p_level);

// An output of the entry function: the engine owns the record and the library fills it in before
// returning success. The 4-byte level is followed by 4 bytes of padding, which puts userdata at 8
// and the total at 32.
typedef struct {
  // The lowest level the library needs. It also decides how early the engine has to load the
  // library, so raising it means the initialize callback is not called for the levels below.
  GDExtensionInitializationLevel minimum_initialization_level;
  void* userdata;
  GDExtensionInitializeCallback initialize;
  GDExtensionDeinitializeCallback deinitialize;
} GDExtensionInitialization;

// Filled by get_godot_version2. Compare major before minor, or use hex, where the parts are
// already in order: 4.7.2 gives 0x040702, which is greater than 0x040603 for 4.6.3.
typedef struct {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  uint32_t hex;  // 0xMMmmpp
  const char* status;
  const char* build;
  const char* hash;
  uint64_t timestamp;
  const char* string;
} GDExtensionGodotVersion2;

// Describes one argument or return value. Its name, class and hint fields are pointers to engine
// values that the library has constructed, so those values must stay alive until the registering
// call returns and be destroyed by the library afterwards.
typedef struct {
  GDExtensionVariantType type;
  GDExtensionStringNamePtr name;        // never null
  GDExtensionStringNamePtr class_name;  // never null; an empty name when not an object
  uint32_t hint;
  GDExtensionStringPtr hint_string;  // never null; an empty String when there is no hint
  uint32_t usage;
} GDExtensionPropertyInfo;

// The Variant route, taken by dynamic calls. Neither the count nor the types of p_args are settled
// beforehand, so the callee checks both and reports a mismatch through r_error. r_return is typed
// as a live Variant rather than uninitialised storage: it is assigned over, not constructed in
// place.
typedef void (*GDExtensionClassMethodCall)(void* method_userdata,
                                           GDExtensionClassInstancePtr p_instance,
                                           const GDExtensionConstVariantPtr* p_args,
                                           GDExtensionInt p_argument_count,
                                           GDExtensionVariantPtr r_return,
                                           GDExtensionCallError* r_error);
// The typed route: p_args points to raw values of the declared types, with no count and no error
// output. It relies on the argument description given at registration, so a description that
// differs from what this function reads goes unnoticed and misreads memory.
typedef void (*GDExtensionClassMethodPtrCall)(void* method_userdata,
                                              GDExtensionClassInstancePtr p_instance,
                                              const GDExtensionConstTypePtr* p_args,
                                              GDExtensionTypePtr r_ret);

// One method as the engine sees it. call_func and ptrcall_func are two routes to the same method
// and have to agree on its arguments and result.
typedef struct {
  GDExtensionStringNamePtr name;
  // Comes back as the first parameter of both call functions, so one generic function can serve
  // many methods. It has to outlive the registration, not just the registering call.
  void* method_userdata;
  GDExtensionClassMethodCall call_func;
  GDExtensionClassMethodPtrCall ptrcall_func;
  uint32_t method_flags;  // GDExtensionClassMethodFlags bits
  // Decides whether the two return_value fields mean anything. One byte at 36, so 3 bytes of
  // padding follow before the pointer at 40.
  GDExtensionBool has_return_value;
  GDExtensionPropertyInfo* return_value_info;
  GDExtensionClassMethodArgumentMetadata return_value_metadata;
  uint32_t argument_count;
  // Runs parallel to arguments_metadata: both hold argument_count entries, and entry i of each
  // describes argument i.
  GDExtensionPropertyInfo* arguments_info;
  GDExtensionClassMethodArgumentMetadata* arguments_metadata;
  // The defaults belong to the last arguments. With argument_count 3 and one default, the value is
  // for argument 2, and a caller may leave out that one alone.
  uint32_t default_argument_count;
  GDExtensionVariantPtr* default_arguments;
} GDExtensionClassMethodInfo;

// Class callbacks. The library fills only create, free, recreate and the virtual lookup; the
// other slots keep their engine types so the record's layout is the engine's own.
typedef GDExtensionBool (*GDExtensionClassSet)(GDExtensionClassInstancePtr p_instance,
                                               GDExtensionConstStringNamePtr p_name,
                                               GDExtensionConstVariantPtr p_value);
// The answer says whether the property was handled. Zero sends the engine on to look elsewhere, so
// an unknown name must not be answered with nonzero and an untouched r_ret.
typedef GDExtensionBool (*GDExtensionClassGet)(GDExtensionClassInstancePtr p_instance,
                                               GDExtensionConstStringNamePtr p_name,
                                               GDExtensionVariantPtr r_ret);
// The list belongs to the library and has to stay valid after the return, until the engine hands
// it back to the matching free callback with the same pointer and count.
typedef const GDExtensionPropertyInfo* (*GDExtensionClassGetPropertyList)(
    GDExtensionClassInstancePtr p_instance, uint32_t* r_count);
typedef void (*GDExtensionClassFreePropertyList2)(GDExtensionClassInstancePtr p_instance,
                                                  const GDExtensionPropertyInfo* p_list,
                                                  uint32_t p_count);
// Works as a pair with the next callback: this one says whether a property has a value to revert
// to, the other supplies that value.
typedef GDExtensionBool (*GDExtensionClassPropertyCanRevert)(
    GDExtensionClassInstancePtr p_instance, GDExtensionConstStringNamePtr p_name);
typedef GDExtensionBool (*GDExtensionClassPropertyGetRevert)(
    GDExtensionClassInstancePtr p_instance, GDExtensionConstStringNamePtr p_name,
    GDExtensionVariantPtr r_ret);
typedef GDExtensionBool (*GDExtensionClassValidateProperty)(
    GDExtensionClassInstancePtr p_instance, GDExtensionPropertyInfo* p_property);
// p_what is the notification number, and 0 is a real one (kNotificationPostinitialize below), not
// a marker for none. p_reversed says whether the class chain is being walked from the derived end.
typedef void (*GDExtensionClassNotification2)(GDExtensionClassInstancePtr p_instance,
                                              int32_t p_what, GDExtensionBool p_reversed);
// The text counts only if r_is_valid is set to nonzero. p_out is a live String to be assigned, not
// raw storage.
typedef void (*GDExtensionClassToString)(GDExtensionClassInstancePtr p_instance,
                                         GDExtensionBool* r_is_valid, GDExtensionStringPtr p_out);
// Reports that a reference was taken on a reference-counted object; the unreference callback
// reports one dropped. They let a library follow the count, not change it.
typedef void (*GDExtensionClassReference)(GDExtensionClassInstancePtr p_instance);
typedef void (*GDExtensionClassUnreference)(GDExtensionClassInstancePtr p_instance);
// Returns the engine object, not the library's instance. The callback constructs the parent-class
// object, makes its own instance and ties the two with object_set_instance. The construct
// functions send no post-initialise notification, so when p_notify_postinitialize is nonzero the
// callback has to send it itself, after the two are tied together.
typedef GDExtensionObjectPtr (*GDExtensionClassCreateInstance3)(
    void* p_class_userdata, GDExtensionBool p_notify_postinitialize);
// Receives the library's instance and frees that alone. The engine object is already being
// destroyed by the engine, so destroying it from here would do so twice.
typedef void (*GDExtensionClassFreeInstance)(void* p_class_userdata,
                                             GDExtensionClassInstancePtr p_instance);
// The reverse of create: the engine object already exists, as when a library is reloaded, and the
// callback returns a new library instance for it.
typedef GDExtensionClassInstancePtr (*GDExtensionClassRecreateInstance)(
    void* p_class_userdata, GDExtensionObjectPtr p_object);
// Shaped like the typed method call but without a userdata parameter, so the function returned by
// the lookup has to know by itself which virtual it implements. Argument count and types follow
// from the virtual's signature.
typedef void (*GDExtensionClassCallVirtual)(GDExtensionClassInstancePtr p_instance,
                                            const GDExtensionConstTypePtr* p_args,
                                            GDExtensionTypePtr r_ret);
// Null means the class does not implement that virtual. p_hash identifies the signature the engine
// will call with, so matching the name alone could return a function that reads the wrong
// arguments.
typedef GDExtensionClassCallVirtual (*GDExtensionClassGetVirtual2)(
    void* p_class_userdata, GDExtensionConstStringNamePtr p_name, uint32_t p_hash);
// The alternative to the lookup above, for libraries that need data with each virtual call: the
// pointer returned here comes back as p_virtual_call_userdata in the call below.
typedef void* (*GDExtensionClassGetVirtualCallData2)(void* p_class_userdata,
                                                     GDExtensionConstStringNamePtr p_name,
                                                     uint32_t p_hash);
typedef void (*GDExtensionClassCallVirtualWithData)(GDExtensionClassInstancePtr p_instance,
                                                    GDExtensionConstStringNamePtr p_name,
                                                    void* p_virtual_call_userdata,
                                                    const GDExtensionConstTypePtr* p_args,
                                                    GDExtensionTypePtr r_ret);

// What the engine keeps for a registered class. The record itself need not last beyond
// registration, but the functions and the userdata it points to are used for as long as the class
// is registered.
typedef struct {
  // Four one-byte flags at 0 to 3, then 4 bytes of padding before icon_path at 8. A fifth flag
  // would fit in that padding without moving any offset checked below, so the asserts would not
  // notice it.
  GDExtensionBool is_virtual;
  GDExtensionBool is_abstract;
  GDExtensionBool is_exposed;
  GDExtensionBool is_runtime;
  GDExtensionConstStringPtr icon_path;
  GDExtensionClassSet set_func;
  GDExtensionClassGet get_func;
  GDExtensionClassGetPropertyList get_property_list_func;
  GDExtensionClassFreePropertyList2 free_property_list_func;
  GDExtensionClassPropertyCanRevert property_can_revert_func;
  GDExtensionClassPropertyGetRevert property_get_revert_func;
  GDExtensionClassValidateProperty validate_property_func;
  GDExtensionClassNotification2 notification_func;
  GDExtensionClassToString to_string_func;
  GDExtensionClassReference reference_func;
  GDExtensionClassUnreference unreference_func;
  GDExtensionClassCreateInstance3 create_instance_func;  // required unless virtual or abstract
  GDExtensionClassFreeInstance free_instance_func;        // required
  GDExtensionClassRecreateInstance recreate_instance_func;
  GDExtensionClassGetVirtual2 get_virtual_func;
  GDExtensionClassGetVirtualCallData2 get_virtual_call_data_func;
  GDExtensionClassCallVirtualWithData call_virtual_with_data_func;
  // Handed back as p_class_userdata to create, free, recreate and the virtual lookups. That lets
  // one set of callbacks serve several classes, each with its own data here.
  void* class_userdata;
} GDExtensionClassCreationInfo6;

// The 4.5 record, for "classdb_register_extension_class5", has the same members at the same
// offsets, and its create function the same parameters; only that function's contract differs
// (a RefCounted goes back with its first reference not yet taken, which the engine then takes
// itself). Which contract the library keeps is the interface level's choice (engine/api.hpp).
typedef GDExtensionClassCreateInstance3 GDExtensionClassCreateInstance2;
// An alias rather than a second struct, so the size and offset checks on the newer record cover
// this one too. The compiler cannot tell the two apart: pairing a create function with the wrong
// register function compiles and shows up as a reference count that is off by one.
typedef GDExtensionClassCreationInfo6 GDExtensionClassCreationInfo5;

// A binding is extra data a library attaches to an engine object. p_token tells one library's
// binding from another's, so the same token has to be used to set, get and free it.
typedef void* (*GDExtensionInstanceBindingCreateCallback)(void* p_token, void* p_instance);
// Receives the pointer that was attached as the binding, so this is the place to release whatever
// that pointer owns.
typedef void (*GDExtensionInstanceBindingFreeCallback)(void* p_token, void* p_instance,
                                                       void* p_binding);
// p_reference is nonzero when a reference was taken and zero when one was dropped.
typedef GDExtensionBool (*GDExtensionInstanceBindingReferenceCallback)(
    void* p_token, void* p_binding, GDExtensionBool p_reference);

typedef struct {
  GDExtensionInstanceBindingCreateCallback create_callback;
  GDExtensionInstanceBindingFreeCallback free_callback;
  GDExtensionInstanceBindingReferenceCallback reference_callback;
} GDExtensionInstanceBindingCallbacks;

// ---- entry and lookup -------------------------------------------------------------------------

typedef void (*GDExtensionInterfaceFunctionPtr)(void);
// Returns null for a name the engine does not know, so each result has to be checked before it is
// used. The generic pointer must be cast to the exact typedef for that name; the cast switches off
// type checking, so a pointer cast to a neighbouring typedef fails at the call, not at the lookup.
typedef GDExtensionInterfaceFunctionPtr (*GDExtensionInterfaceGetProcAddress)(
    const char* p_function_name);
// The type of the library's exported entry function. Nonzero means success, and r_initialization
// must be filled in by then. The lookup function and the library token arrive here together, which
// makes this the place to fetch the interface table.
typedef GDExtensionBool (*GDExtensionInitializationFunction)(
    GDExtensionInterfaceGetProcAddress p_get_proc_address, GDExtensionClassLibraryPtr p_library,
    GDExtensionInitialization* r_initialization);

// ---- function types handed out by the interface ------------------------------------------------

typedef void (*GDExtensionVariantFromTypeConstructorFunc)(GDExtensionUninitializedVariantPtr,
                                                          GDExtensionTypePtr);
// The other direction, again with the destination first. There is no error output, so the Variant
// has to hold the expected type already: check with variant_get_type, or convert first, before
// calling it.
typedef void (*GDExtensionTypeFromVariantConstructorFunc)(GDExtensionUninitializedTypePtr,
                                                          GDExtensionVariantPtr);
// p_base is raw storage of the type's size, and p_args is an array of pointers to the arguments.
// For the copy constructor p_args[0] points to the source value; the empty constructor reads no
// arguments.
typedef void (*GDExtensionPtrConstructor)(GDExtensionUninitializedTypePtr p_base,
                                          const GDExtensionConstTypePtr* p_args);
// Has to run once for each constructed value. Afterwards the storage holds no value and may be
// constructed in again, but not destroyed a second time. Inline types such as Vector2 hold no
// resources and need none.
typedef void (*GDExtensionPtrDestructor)(GDExtensionTypePtr p_base);
// Arguments and result are raw typed values, as in a typed method call. An integer result such as
// a container's size is written as int64_t, so r_return must point to 8 bytes; an int there would
// be overrun.
typedef void (*GDExtensionPtrBuiltInMethod)(GDExtensionTypePtr p_base,
                                            const GDExtensionConstTypePtr* p_args,
                                            GDExtensionTypePtr r_return, int p_argument_count);
typedef void (*GDExtensionPtrOperatorEvaluator)(GDExtensionConstTypePtr p_left,
                                                GDExtensionConstTypePtr p_right,
                                                GDExtensionTypePtr r_result);

// ---- interface functions (looked up by the name in each comment) --------------------------------

// "get_godot_version2"
typedef void (*GDExtensionInterfaceGetGodotVersion2)(GDExtensionGodotVersion2* r_godot_version);
// "get_library_path"
typedef void (*GDExtensionInterfaceGetLibraryPath)(GDExtensionClassLibraryPtr p_library,
                                                   GDExtensionUninitializedStringPtr r_path);
// "print_error", "print_warning", "print_script_error"
typedef void (*GDExtensionInterfacePrintError)(const char* p_description, const char* p_function,
                                               const char* p_file, int32_t p_line,
                                               GDExtensionBool p_editor_notify);
// The same signature under other names, so error, warning and script error differ just in the name
// looked up. The compiler does not notice if one is stored in place of another.
typedef GDExtensionInterfacePrintError GDExtensionInterfacePrintWarning;
typedef GDExtensionInterfacePrintError GDExtensionInterfacePrintScriptError;
// "print_error_with_message"
typedef void (*GDExtensionInterfacePrintErrorWithMessage)(const char* p_description,
                                                          const char* p_message,
                                                          const char* p_function,
                                                          const char* p_file, int32_t p_line,
                                                          GDExtensionBool p_editor_notify);

// "mem_alloc2", "mem_realloc2", "mem_free2"
typedef void* (*GDExtensionInterfaceMemAlloc2)(size_t p_bytes, GDExtensionBool p_pad_align);
// p_pad_align has to match the value used when the block was allocated: it decides whether a
// header lies in front of the returned pointer.
typedef void* (*GDExtensionInterfaceMemRealloc2)(void* p_ptr, size_t p_bytes,
                                                 GDExtensionBool p_pad_align);
// Takes back memory from the allocation functions above, with the same p_pad_align. A block from
// malloc or new does not belong here.
typedef void (*GDExtensionInterfaceMemFree2)(void* p_ptr, GDExtensionBool p_pad_align);

// "string_name_new_with_latin1_chars"
typedef void (*GDExtensionInterfaceStringNameNewWithLatin1Chars)(
    GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents,
    GDExtensionBool p_is_static);
// "string_name_new_with_utf8_chars"
typedef void (*GDExtensionInterfaceStringNameNewWithUtf8Chars)(
    GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents);
// "string_name_new_with_utf8_chars_and_len"
typedef void (*GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen)(
    GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents, GDExtensionInt p_size);
// "string_new_with_utf8_chars"
typedef void (*GDExtensionInterfaceStringNewWithUtf8Chars)(GDExtensionUninitializedStringPtr r_dest,
                                                           const char* p_contents);
// "string_new_with_utf8_chars_and_len2": p_size counts bytes; answers 0 when the text was valid
typedef GDExtensionInt (*GDExtensionInterfaceStringNewWithUtf8CharsAndLen2)(
    GDExtensionUninitializedStringPtr r_dest, const char* p_contents, GDExtensionInt p_size);
// "string_new_with_latin1_chars"
typedef void (*GDExtensionInterfaceStringNewWithLatin1Chars)(
    GDExtensionUninitializedStringPtr r_dest, const char* p_contents);
// "string_to_utf8_chars": writes at most p_max_write_length bytes, no terminator; answers the
// whole UTF-8 length (call with r_text null to size the buffer)
typedef GDExtensionInt (*GDExtensionInterfaceStringToUtf8Chars)(GDExtensionConstStringPtr p_self,
                                                                char* r_text,
                                                                GDExtensionInt p_max_write_length);
// "string_to_latin1_chars"
typedef GDExtensionInt (*GDExtensionInterfaceStringToLatin1Chars)(
    GDExtensionConstStringPtr p_self, char* r_text, GDExtensionInt p_max_write_length);

// "variant_new_copy"
typedef void (*GDExtensionInterfaceVariantNewCopy)(GDExtensionUninitializedVariantPtr r_dest,
                                                   GDExtensionConstVariantPtr p_src);
// "variant_new_nil"
typedef void (*GDExtensionInterfaceVariantNewNil)(GDExtensionUninitializedVariantPtr r_dest);
// "variant_destroy"
typedef void (*GDExtensionInterfaceVariantDestroy)(GDExtensionVariantPtr p_self);
// "variant_get_type"
typedef GDExtensionVariantType (*GDExtensionInterfaceVariantGetType)(
    GDExtensionConstVariantPtr p_self);
// "variant_booleanize"
typedef GDExtensionBool (*GDExtensionInterfaceVariantBooleanize)(GDExtensionConstVariantPtr p_self);
// "variant_stringify"
typedef void (*GDExtensionInterfaceVariantStringify)(GDExtensionConstVariantPtr p_self,
                                                     GDExtensionStringPtr r_ret);
// "variant_can_convert_strict"
typedef GDExtensionBool (*GDExtensionInterfaceVariantCanConvertStrict)(
    GDExtensionVariantType p_from, GDExtensionVariantType p_to);
// "variant_construct": builds a value of p_type from Variant arguments, as a script would
typedef void (*GDExtensionInterfaceVariantConstruct)(GDExtensionVariantType p_type,
                                                     GDExtensionUninitializedVariantPtr r_base,
                                                     const GDExtensionConstVariantPtr* p_args,
                                                     int32_t p_argument_count,
                                                     GDExtensionCallError* r_error);
// "variant_call_static"
typedef void (*GDExtensionInterfaceVariantCallStatic)(GDExtensionVariantType p_type,
                                                      GDExtensionConstStringNamePtr p_method,
                                                      const GDExtensionConstVariantPtr* p_args,
                                                      GDExtensionInt p_argument_count,
                                                      GDExtensionUninitializedVariantPtr r_return,
                                                      GDExtensionCallError* r_error);
// "variant_evaluate"
typedef void (*GDExtensionInterfaceVariantEvaluate)(GDExtensionVariantOperator p_op,
                                                    GDExtensionConstVariantPtr p_a,
                                                    GDExtensionConstVariantPtr p_b,
                                                    GDExtensionUninitializedVariantPtr r_return,
                                                    GDExtensionBool* r_valid);
// "get_variant_from_type_constructor"
typedef GDExtensionVariantFromTypeConstructorFunc (
    *GDExtensionInterfaceGetVariantFromTypeConstructor)(GDExtensionVariantType p_type);
// "get_variant_to_type_constructor"
typedef GDExtensionTypeFromVariantConstructorFunc (
    *GDExtensionInterfaceGetVariantToTypeConstructor)(GDExtensionVariantType p_type);
// "variant_get_ptr_constructor": index 0 makes the empty value, 1 copies the same type
typedef GDExtensionPtrConstructor (*GDExtensionInterfaceVariantGetPtrConstructor)(
    GDExtensionVariantType p_type, int32_t p_constructor);
// "variant_get_ptr_destructor"
typedef GDExtensionPtrDestructor (*GDExtensionInterfaceVariantGetPtrDestructor)(
    GDExtensionVariantType p_type);
// "variant_get_ptr_builtin_method": null when the name or hash matches nothing
typedef GDExtensionPtrBuiltInMethod (*GDExtensionInterfaceVariantGetPtrBuiltinMethod)(
    GDExtensionVariantType p_type, GDExtensionConstStringNamePtr p_method, GDExtensionInt p_hash);
// "variant_get_ptr_operator_evaluator"
typedef GDExtensionPtrOperatorEvaluator (*GDExtensionInterfaceVariantGetPtrOperatorEvaluator)(
    GDExtensionVariantOperator p_operator, GDExtensionVariantType p_type_a,
    GDExtensionVariantType p_type_b);

// "dictionary_operator_index": inserts a nil entry for a new key; keys keep insertion order
typedef GDExtensionVariantPtr (*GDExtensionInterfaceDictionaryOperatorIndex)(
    GDExtensionTypePtr p_self, GDExtensionConstVariantPtr p_key);
// "dictionary_operator_index_const"
typedef GDExtensionVariantPtr (*GDExtensionInterfaceDictionaryOperatorIndexConst)(
    GDExtensionConstTypePtr p_self, GDExtensionConstVariantPtr p_key);
// "array_operator_index", "array_operator_index_const": null out of range
typedef GDExtensionVariantPtr (*GDExtensionInterfaceArrayOperatorIndex)(GDExtensionTypePtr p_self,
                                                                        GDExtensionInt p_index);
// Takes a const array yet returns a non-const element pointer. Treat the element as read-only,
// since the array was passed as one that is not to change.
typedef GDExtensionVariantPtr (*GDExtensionInterfaceArrayOperatorIndexConst)(
    GDExtensionConstTypePtr p_self, GDExtensionInt p_index);
// "array_set_typed": on an empty Array; class name and script are read unconditionally
typedef void (*GDExtensionInterfaceArraySetTyped)(GDExtensionTypePtr p_self,
                                                  GDExtensionVariantType p_type,
                                                  GDExtensionConstStringNamePtr p_class_name,
                                                  GDExtensionConstVariantPtr p_script);

// "packed_{vector2,vector3,color}_array_operator_index[_const]": element i, null out of range
typedef GDExtensionTypePtr (*GDExtensionInterfacePackedVector2ArrayOperatorIndex)(
    GDExtensionTypePtr p_self, GDExtensionInt p_index);
// The route for reading. Packed arrays share their storage until written, and the non-const form
// may make a private copy first, so reading through this one avoids a needless copy. Element 0 of
// an empty array is out of range, so test the size or the null before using the pointer.
typedef GDExtensionTypePtr (*GDExtensionInterfacePackedVector2ArrayOperatorIndexConst)(
    GDExtensionConstTypePtr p_self, GDExtensionInt p_index);
// The same function type as for Vector2, but the returned pointer leads to 12-byte elements, not
// 8-byte ones. The untyped result hides this, so the cast at the call has to name the right
// struct.
typedef GDExtensionInterfacePackedVector2ArrayOperatorIndex
    GDExtensionInterfacePackedVector3ArrayOperatorIndex;
typedef GDExtensionInterfacePackedVector2ArrayOperatorIndexConst
    GDExtensionInterfacePackedVector3ArrayOperatorIndexConst;
// Again the Vector2 signature, here with 16-byte elements of four floats.
typedef GDExtensionInterfacePackedVector2ArrayOperatorIndex
    GDExtensionInterfacePackedColorArrayOperatorIndex;
typedef GDExtensionInterfacePackedVector2ArrayOperatorIndexConst
    GDExtensionInterfacePackedColorArrayOperatorIndexConst;
// "packed_int32_array_operator_index[_const]"
typedef int32_t* (*GDExtensionInterfacePackedInt32ArrayOperatorIndex)(GDExtensionTypePtr p_self,
                                                                      GDExtensionInt p_index);
// Typed, unlike the vector and color forms, so pointer arithmetic already steps by 4 bytes.
// Elements lie side by side, which lets a pointer to element 0 cover the whole array until it is
// resized.
typedef const int32_t* (*GDExtensionInterfacePackedInt32ArrayOperatorIndexConst)(
    GDExtensionConstTypePtr p_self, GDExtensionInt p_index);

// "global_get_singleton"
typedef GDExtensionObjectPtr (*GDExtensionInterfaceGlobalGetSingleton)(
    GDExtensionConstStringNamePtr p_name);
// "classdb_get_method_bind": null for an unknown class or method or a hash that matches neither
typedef GDExtensionMethodBindPtr (*GDExtensionInterfaceClassdbGetMethodBind)(
    GDExtensionConstStringNamePtr p_classname, GDExtensionConstStringNamePtr p_methodname,
    GDExtensionInt p_hash);
// "object_method_bind_ptrcall": every parameter, defaults included; r_ret constructed (or null)
typedef void (*GDExtensionInterfaceObjectMethodBindPtrcall)(GDExtensionMethodBindPtr p_method_bind,
                                                            GDExtensionObjectPtr p_instance,
                                                            const GDExtensionConstTypePtr* p_args,
                                                            GDExtensionTypePtr r_ret);
// "object_method_bind_call": r_ret is uninitialised storage the engine constructs
typedef void (*GDExtensionInterfaceObjectMethodBindCall)(
    GDExtensionMethodBindPtr p_method_bind, GDExtensionObjectPtr p_instance,
    const GDExtensionConstVariantPtr* p_args, GDExtensionInt p_arg_count,
    GDExtensionUninitializedVariantPtr r_ret, GDExtensionCallError* r_error);
// "classdb_construct_object3": no post-initialise notification; a RefCounted starts at count 1
typedef GDExtensionObjectPtr (*GDExtensionInterfaceClassdbConstructObject3)(
    GDExtensionConstStringNamePtr p_classname);
// "classdb_construct_object2" (4.4, replaced in 4.7): the same, but a RefCounted comes back with
// its first reference not yet taken
typedef GDExtensionObjectPtr (*GDExtensionInterfaceClassdbConstructObject2)(
    GDExtensionConstStringNamePtr p_classname);
// "object_set_instance"
typedef void (*GDExtensionInterfaceObjectSetInstance)(GDExtensionObjectPtr p_o,
                                                      GDExtensionConstStringNamePtr p_classname,
                                                      GDExtensionClassInstancePtr p_instance);
// "object_set_instance_binding"
typedef void (*GDExtensionInterfaceObjectSetInstanceBinding)(
    GDExtensionObjectPtr p_o, void* p_token, void* p_binding,
    const GDExtensionInstanceBindingCallbacks* p_callbacks);
// "object_get_instance_binding"
typedef void* (*GDExtensionInterfaceObjectGetInstanceBinding)(
    GDExtensionObjectPtr p_o, void* p_token, const GDExtensionInstanceBindingCallbacks* p_callbacks);
// "object_free_instance_binding"
typedef void (*GDExtensionInterfaceObjectFreeInstanceBinding)(GDExtensionObjectPtr p_o,
                                                              void* p_token);
// "object_destroy"
typedef void (*GDExtensionInterfaceObjectDestroy)(GDExtensionObjectPtr p_o);
// "ref_get_object"
typedef GDExtensionObjectPtr (*GDExtensionInterfaceRefGetObject)(GDExtensionConstRefPtr p_ref);
// "ref_set_object": takes a reference of its own
typedef void (*GDExtensionInterfaceRefSetObject)(GDExtensionRefPtr p_ref,
                                                 GDExtensionObjectPtr p_object);
// "object_get_instance_id"
typedef GDObjectInstanceID (*GDExtensionInterfaceObjectGetInstanceId)(
    GDExtensionConstObjectPtr p_object);
// "object_get_instance_from_id"
typedef GDExtensionObjectPtr (*GDExtensionInterfaceObjectGetInstanceFromId)(
    GDObjectInstanceID p_instance_id);
// "object_get_class_name"
typedef GDExtensionBool (*GDExtensionInterfaceObjectGetClassName)(
    GDExtensionConstObjectPtr p_object, GDExtensionClassLibraryPtr p_library,
    GDExtensionUninitializedStringNamePtr r_class_name);

// "classdb_register_extension_class6": the record may be freed after the call
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClass6)(
    GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name,
    GDExtensionConstStringNamePtr p_parent_class_name,
    const GDExtensionClassCreationInfo6* p_extension_funcs);
// "classdb_register_extension_class5" (4.5, replaced in 4.7)
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClass5)(
    GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name,
    GDExtensionConstStringNamePtr p_parent_class_name,
    const GDExtensionClassCreationInfo5* p_extension_funcs);
// "classdb_register_extension_class_method": name, class_name and hint_string of every
// PropertyInfo are copied through their pointers
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassMethod)(
    GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name,
    const GDExtensionClassMethodInfo* p_method_info);
// "classdb_unregister_extension_class"
typedef void (*GDExtensionInterfaceClassdbUnregisterExtensionClass)(
    GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name);

}  // extern "C"

// ---- layout checks (64-bit engine) ------------------------------------------------------------

static_assert(sizeof(void*) == 8, "the interface is declared for 64-bit engines only");
// The records below place these enums beside pointers and other 4-byte fields, so an enum of
// another width would shift the offsets that follow it.
static_assert(sizeof(GDExtensionVariantType) == 4 && sizeof(GDExtensionCallErrorType) == 4 &&
              sizeof(GDExtensionInitializationLevel) == 4 &&
              sizeof(GDExtensionClassMethodArgumentMetadata) == 4);

static_assert(sizeof(GDExtensionCallError) == 12);
static_assert(offsetof(GDExtensionCallError, argument) == 4);
static_assert(offsetof(GDExtensionCallError, expected) == 8);

// 4 bytes of level, 4 of padding and three 8-byte pointers: 32.
static_assert(sizeof(GDExtensionInitialization) == 32);
static_assert(offsetof(GDExtensionInitialization, userdata) == 8);
static_assert(offsetof(GDExtensionInitialization, initialize) == 16);
static_assert(offsetof(GDExtensionInitialization, deinitialize) == 24);

// Four 4-byte numbers end at 16, three pointers at 40, the timestamp at 48 and the last pointer at
// 56, with no padding anywhere.
static_assert(sizeof(GDExtensionGodotVersion2) == 56);
static_assert(offsetof(GDExtensionGodotVersion2, hex) == 12);
static_assert(offsetof(GDExtensionGodotVersion2, status) == 16);
static_assert(offsetof(GDExtensionGodotVersion2, build) == 24);
static_assert(offsetof(GDExtensionGodotVersion2, hash) == 32);
static_assert(offsetof(GDExtensionGodotVersion2, timestamp) == 40);
static_assert(offsetof(GDExtensionGodotVersion2, string) == 48);

// Type and hint each take 4 bytes plus 4 of padding, and usage at 40 is padded to 48. The total
// matters as much as the offsets: arguments_info is an array, so entry 2 starts at byte 96.
static_assert(sizeof(GDExtensionPropertyInfo) == 48);
static_assert(offsetof(GDExtensionPropertyInfo, name) == 8);
static_assert(offsetof(GDExtensionPropertyInfo, class_name) == 16);
static_assert(offsetof(GDExtensionPropertyInfo, hint) == 24);
static_assert(offsetof(GDExtensionPropertyInfo, hint_string) == 32);
static_assert(offsetof(GDExtensionPropertyInfo, usage) == 40);

// return_value_metadata at 48 and argument_count at 52 share one 8-byte slot, so no padding lies
// between them. default_argument_count at 72 stands alone and is padded, which puts the last
// pointer at 80 and the end at 88.
static_assert(sizeof(GDExtensionClassMethodInfo) == 88);
static_assert(offsetof(GDExtensionClassMethodInfo, method_userdata) == 8);
static_assert(offsetof(GDExtensionClassMethodInfo, call_func) == 16);
static_assert(offsetof(GDExtensionClassMethodInfo, ptrcall_func) == 24);
static_assert(offsetof(GDExtensionClassMethodInfo, method_flags) == 32);
static_assert(offsetof(GDExtensionClassMethodInfo, has_return_value) == 36);
static_assert(offsetof(GDExtensionClassMethodInfo, return_value_info) == 40);
static_assert(offsetof(GDExtensionClassMethodInfo, return_value_metadata) == 48);
static_assert(offsetof(GDExtensionClassMethodInfo, argument_count) == 52);
static_assert(offsetof(GDExtensionClassMethodInfo, arguments_info) == 56);
static_assert(offsetof(GDExtensionClassMethodInfo, arguments_metadata) == 64);
static_assert(offsetof(GDExtensionClassMethodInfo, default_argument_count) == 72);
static_assert(offsetof(GDExtensionClassMethodInfo, default_arguments) == 80);

// Flags and padding take 8 bytes and the icon pointer 8 more, then 17 callbacks run from 16 to
// 152, and class_userdata ends the record at 160. Many callbacks have different types but equal
// size, so swapping two would keep the total; the per-field offsets below are what catch it.
static_assert(sizeof(GDExtensionClassCreationInfo6) == 160);
static_assert(offsetof(GDExtensionClassCreationInfo6, is_runtime) == 3);
static_assert(offsetof(GDExtensionClassCreationInfo6, icon_path) == 8);
static_assert(offsetof(GDExtensionClassCreationInfo6, set_func) == 16);
static_assert(offsetof(GDExtensionClassCreationInfo6, get_func) == 24);
static_assert(offsetof(GDExtensionClassCreationInfo6, get_property_list_func) == 32);
static_assert(offsetof(GDExtensionClassCreationInfo6, free_property_list_func) == 40);
static_assert(offsetof(GDExtensionClassCreationInfo6, property_can_revert_func) == 48);
static_assert(offsetof(GDExtensionClassCreationInfo6, property_get_revert_func) == 56);
static_assert(offsetof(GDExtensionClassCreationInfo6, validate_property_func) == 64);
static_assert(offsetof(GDExtensionClassCreationInfo6, notification_func) == 72);
static_assert(offsetof(GDExtensionClassCreationInfo6, to_string_func) == 80);
static_assert(offsetof(GDExtensionClassCreationInfo6, reference_func) == 88);
static_assert(offsetof(GDExtensionClassCreationInfo6, unreference_func) == 96);
static_assert(offsetof(GDExtensionClassCreationInfo6, create_instance_func) == 104);
static_assert(offsetof(GDExtensionClassCreationInfo6, free_instance_func) == 112);
static_assert(offsetof(GDExtensionClassCreationInfo6, recreate_instance_func) == 120);
static_assert(offsetof(GDExtensionClassCreationInfo6, get_virtual_func) == 128);
static_assert(offsetof(GDExtensionClassCreationInfo6, get_virtual_call_data_func) == 136);
static_assert(offsetof(GDExtensionClassCreationInfo6, call_virtual_with_data_func) == 144);
static_assert(offsetof(GDExtensionClassCreationInfo6, class_userdata) == 152);

static_assert(sizeof(GDExtensionInstanceBindingCallbacks) == 24);

// ---- the engine's value sizes and constants the library relies on ------------------------------

namespace ves::engine::gde {

// Storage of the engine's opaque values (64-bit single-precision build): made, copied and
// destroyed only through the interface.
inline constexpr std::size_t kStringSize = 8;  // String, StringName, NodePath
// Storage for a pointer to an object, not the size of an object.
inline constexpr std::size_t kObjectSize = 8;
// The storage holds a handle to shared contents: a copied Dictionary refers to the same entries as
// its source, so writing through one is seen through the other. Array works the same way.
inline constexpr std::size_t kDictionarySize = 8;
inline constexpr std::size_t kArraySize = 8;
// Twice the size of the other containers. A buffer sized with kArraySize would be overrun by 8
// bytes when a packed array is constructed in it.
inline constexpr std::size_t kPackedArraySize = 16;  // every Packed*Array
// The constants give sizes, not alignment. A plain byte buffer for a Variant also has to be
// aligned to 8 bytes.
inline constexpr std::size_t kVariantSize = 24;

// Inline values as the engine lays them out.
struct Vector2 final {
  float x = 0.0f;
  float y = 0.0f;
};
// As large as Vector2, so the size check cannot tell them apart, but the bits differ: an integer 1
// read as a float is a tiny number close to zero.
struct Vector2i final {
  int32_t x = 0;
  int32_t y = 0;
};
// 12 bytes with no padding to 16, so element i of a packed array lies at byte 12 * i; element 2
// starts at 24.
struct Vector3 final {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};
struct Color final {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  // Alpha starts at 1, so a default Color is opaque black, not transparent.
  float a = 1.0f;
};
// Ties these structs to the single-precision build. With double-precision vectors Vector2 would
// take 16 bytes and Vector3 24, and element pointers cast to these types would step wrongly.
static_assert(sizeof(Vector2) == 8 && sizeof(Vector2i) == 8 && sizeof(Vector3) == 12 &&
              sizeof(Color) == 16);

// Property hints and usage bits the method descriptions use.
inline constexpr uint32_t kPropertyHintNone = 0;
// With this hint, hint_string carries the name of the resource class expected.
inline constexpr uint32_t kPropertyHintResourceType = 17;
// With this hint, hint_string describes the array's element type, so a typed array stays typed in
// the method description.
inline constexpr uint32_t kPropertyHintArrayType = 31;
// Two bits, 2 + 4: the property is stored and shown in the editor.
inline constexpr uint32_t kPropertyUsageDefault = 6;
// Bit 17, 131072. It makes a description of type NIL mean any Variant; without it a NIL return
// reads as no value. Combined with the default usage it gives 131078.
inline constexpr uint32_t kPropertyUsageNilIsVariant = 1u << 17;

// Sent to a new object by the create callback when the engine asks for it, because the construct
// functions leave it out.
inline constexpr int32_t kNotificationPostinitialize = 0;

// Mesh enumerations.
inline constexpr int64_t kPrimitiveTriangles = 3;
// These are slots in the outer Array that describes one surface, not counts. Slots without data
// stay nil, and the numbers have gaps: 2 has no name here.
inline constexpr int kMeshArrayVertex = 0;
// One normal for each vertex, so this array has to be as long as the one in the vertex slot;
// colors follow the same rule.
inline constexpr int kMeshArrayNormal = 1;
inline constexpr int kMeshArrayColor = 3;
// Holds indices into the vertex array. With triangles, each three entries form one face, so the
// length is a multiple of 3: a quad of 4 vertices takes 6 indices, each from 0 to 3.
inline constexpr int kMeshArrayIndex = 12;
// The length the outer Array must have, even if few slots are used: 13, one past the index slot at
// 12.
inline constexpr int kMeshArrayMax = 13;

// Method hashes of the engine methods the library calls.
namespace hash {
// A hash stands for a method's signature, not its name, which is why kObjectIsClass below has the
// same value. The name picks the method and the hash confirms its parameters; if either fails to
// match, the lookup returns null. The type is int64_t because the lookups take GDExtensionInt, and
// this value does not fit in a signed 32-bit integer.
inline constexpr int64_t kOsHasFeature = 3927539163;
inline constexpr int64_t kObjectNotification = 4023243586;
inline constexpr int64_t kClassDbClassExists = 2619796661;
inline constexpr int64_t kObjectIsClass = 3927539163;
inline constexpr int64_t kArrayMeshAddSurfaceFromArrays = 1796411378;
inline constexpr int64_t kRefCountedUnreference = 2240911060;
// Equal to the unreference hash, since both methods take nothing and return a bool. Mixing up the
// two constants does no harm; mixing up the method names would still pass the hash check.
inline constexpr int64_t kRefCountedInitRef = 2240911060;
inline constexpr int64_t kColorHtmlIsValid = 2942997125;
inline constexpr int64_t kColorHtml = 2500054655;
// One hash serves several types, since the signature is the same, but the lookup is per type: a
// method pointer fetched for Array must not be called on a packed array.
inline constexpr int64_t kResize = 848867239;  // Array and every Packed*Array
inline constexpr int64_t kSize = 3173160232;   // Array, Dictionary and every Packed*Array
// Unsigned 32-bit, unlike the others: it is compared with the p_hash the engine passes to the
// virtual lookup, which has that type, and is not given to a method lookup. As an int32_t the
// value would turn negative.
inline constexpr uint32_t kNodeReady = 3218959716u;
}  // namespace hash

}  // namespace ves::engine::gde
