#pragma once
// The strict test engine. It implements the engine's side of the 4.7 extension interface
// (engine/gdextension.hpp) and nothing more: the lookup answers only 4.7 names, values live
// behind handles of the engine's sizes (values.hpp), every pointer the library hands back is
// checked to be one this engine made, every record is checked against its 4.7 layout, levels
// run in the engine's order, and the engine classes the library uses (Object, RefCounted,
// Node, OS, ClassDB, ArrayMesh) and the built-in methods it calls exist behind the engine's
// names and hashes. It records what it was asked to do so tests can read it.
//
// A broken rule (a name outside 4.7, a foreign or destroyed handle, a record that breaks its
// layout, a call on an object that is gone, a value left alive at the end) prints the engine's error line, is recorded in
// violations() and fails the scenario: an Engine destroyed with violations nobody took
// prints them and aborts the process. Tests that provoke one on purpose take_violations().
//
// One Engine is current per process: the interface functions are plain C functions and reach
// it through that.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "array_mesh.hpp"
#include "engine/gdextension.hpp"
#include "values.hpp"

namespace ves::host {

enum class Precision { single, double_, neither, both };

struct EngineVersion final {
  uint32_t major = 4;
  uint32_t minor = 7;
  uint32_t patch = 0;
  std::string text = "4.7.stable";  // the full version text
  std::string status = "stable";
};

// Knobs that make the engine differ the way a test needs.
struct Knobs final {
  // Names the lookup answers with null (as an engine built without them would), without a
  // violation.
  std::set<std::string> withheld_functions{};
  // Classes whose registration the engine refuses (an error, no class).
  std::set<std::string> refused_classes{};
  // Engine methods ("Class.method") whose method bind the engine does not give, as one whose
  // hash changed without a compatibility entry.
  std::set<std::string> withheld_methods{};
  // What OS.has_feature answers for "single" and "double".
  Precision precision = Precision::single;
  EngineVersion version{};
  // An editor build runs the editor level and has the "editor" feature; an export template
  // does neither.
  bool editor = true;
  // The engine is up when the library comes (an editor taking in a new extension): its
  // classes and singletons all exist from the first level on. Otherwise each appears with the
  // level that registers it at engine start.
  bool already_running = false;
  // The build's feature tags besides precision and "editor" (used to pick the library).
#if defined(_WIN32)
  std::set<std::string> features{"windows", "x86_64", "64", "debug"};
#else
  std::set<std::string> features{"linux", "x86_64", "64", "debug"};
#endif
};

struct ArgumentRecord final {
  std::string name{};
  VariantType type = VariantType::nil;
  MethodArgumentMetadata metadata = metadata_none;
  std::string class_name{};
  uint32_t hint = property_hint_none;
  std::string hint_string{};
  uint32_t usage = property_usage_default;
};

struct MethodRecord final {
  std::string name{};
  // The record as registered, with its pointer fields cleared (the library may free them after
  // the call; the copies are below).
  GDExtensionClassMethodInfo info{};
  std::vector<ArgumentRecord> arguments{};
  bool has_return = false;
  VariantType return_type = VariantType::nil;
  uint32_t return_usage = 0;
  MethodArgumentMetadata return_metadata = metadata_none;
  // The whole return description (name, class name, hint, hint text, usage).
  ArgumentRecord return_value{};
  std::vector<Variant> default_arguments{};
};

struct ClassRecord final {
  std::string name{};
  std::string parent{};
  GDExtensionClassCreationInfo6 info{};
  std::vector<MethodRecord> methods{};
  GDExtensionClassLibraryPtr library = nullptr;
  int32_t level = -1;  // the level being initialised when the class was registered
};

struct ErrorRecord final {
  std::string description{};
  std::string function{};
  std::string file{};
  int32_t line = 0;
  bool editor_notify = false;
};

struct ObjectRecord final {
  uint64_t id = 0;
  std::string base_class{};       // the engine class the object was constructed as
  std::string extension_class{};  // set by object_set_instance
  GDExtensionClassInstancePtr instance = nullptr;
  // Every notification sent through Object.notification, in order (so a second
  // post-initialise notification shows).
  std::vector<int32_t> notifications{};
  void* binding_token = nullptr;
  void* binding = nullptr;
  GDExtensionInstanceBindingCallbacks binding_callbacks{};
  // The engine's reference count (RefCounted objects only).
  int64_t references = 0;
  // Whether the first reference has been taken. A new RefCounted counts 1 but is not yet
  // referenced: the first Ref or Variant to take it takes over that count instead of adding
  // one (the engine's init_ref). classdb_construct_object3 hands objects back referenced.
  bool referenced = false;
};

struct CallResult final {
  Variant value{};
  CallError error{};
};

// The value a dynamic call's result holds before the call, so a test sees whether it was
// written. The library must destroy it before constructing its result there (any Variant
// the engine hands over is initialised).
inline const Variant untouched_result{int64_t{777}};

// What the configuration file tells the loader for this engine's feature tags.
struct ExtensionConfig final {
  std::string entry_symbol{};
  std::string compatibility_minimum{};
  std::string compatibility_maximum{};
  bool reloadable = false;
  std::filesystem::path library{};  // the best-matching [libraries] entry
  // The first matching [dependencies] entry: library path -> target folder.
  std::vector<std::pair<std::filesystem::path, std::string>> dependencies{};
};
// Reads the file as the engine's loader does (most tags wins among [libraries] entries whose
// tags all match `features`; the first matching [dependencies] entry). Paths are taken from
// the file's folder ("res://" counts as that folder). None when there is no entry symbol, no
// minimum version, or no matching library; `why` then holds the engine's message.
std::optional<ExtensionConfig> read_extension_config(const std::filesystem::path& file,
                                                     const std::set<std::string>& features,
                                                     std::string* why = nullptr);

class Engine final {
 public:
  explicit Engine(Knobs knobs = {});
  // Frees the objects still alive (each instance through its class's free callback), runs
  // the levels back down to core, and checks for violations nobody took.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine* current();
  Knobs& knobs() { return knobs_; }
  // The feature tags this engine has (knobs' features, precision, "editor").
  std::set<std::string> features() const;

  // Loading as at engine start: reads the configuration file, refuses a minimum version above
  // this engine's, opens the best-matching library, calls its entry and then initialises every
  // level from core up (editor only in an editor build). False with the engine's message.
  bool load(const std::filesystem::path& gdextension_file, std::string* why = nullptr);
  // Calls an entry linked into this process; the levels are left to the test.
  bool enter(GDExtensionInitializationFunction entry);
  const GDExtensionInitialization& initialization() const { return init_; }
  GDExtensionClassLibraryPtr library_handle() const { return library_token_; }
  // Initialises every level above the current one up to `level`, one call each in order, as
  // the engine does (so initialize(level_scene) on a fresh load runs core, servers, scene).
  void initialize(int32_t level);
  // Deinitialises from the current level down to `level`, one call each.
  void deinitialize(int32_t level);
  // The highest level initialised; -1 before any.
  int32_t level() const { return level_; }

  // The class database.
  const ClassRecord* live_class(std::string_view name) const;
  const std::vector<ClassRecord>& registrations() const { return registrations_; }
  // "register VesContent", "method VesContent.versions", "unregister VesHub", in order.
  const std::vector<std::string>& events() const { return events_; }
  // The engine's own complaints (a refused class, an unknown method bind, an invalid colour).
  const std::vector<std::string>& engine_messages() const { return engine_messages_; }
  // What the library printed through print_error (and its warning and script-error kin).
  const std::vector<ErrorRecord>& errors() const { return errors_; }
  // Color.html_is_valid / Color.html calls: "html_is_valid #fff", "html #fff".
  const std::vector<std::string>& color_calls() const { return color_calls_; }
  // Every name the library asked the lookup for.
  std::vector<std::string> functions_asked() const;
  // Strict checks that failed, in order; take_violations() hands them over and clears them.
  const std::vector<std::string>& violations() const { return violations_; }
  std::vector<std::string> take_violations();

  // Objects and instances.
  // A script's `ClassName.new()`: create_instance_func(userdata, notify); the engine takes over
  // the count of a RefCounted result. Null when the class is not there or creation failed.
  GDExtensionObjectPtr instantiate(std::string_view class_name, bool notify_postinitialize = true);
  // Rebuilds the extension instance of an existing object, as the engine does on reload.
  GDExtensionClassInstancePtr recreate(GDExtensionObjectPtr object);
  // A live object's record; null for an address that is no live object of this engine.
  const ObjectRecord* object(GDExtensionObjectPtr object) const;
  // The live object itself (for an ArrayMesh: its surfaces).
  std::shared_ptr<Object> object_shared(GDExtensionObjectPtr object) const;
  // An engine class object as classdb_construct_object3 makes it (no notification); with
  // `referenced` false, a RefCounted whose first reference is not taken yet (as the engine's
  // own constructors make one).
  GDExtensionObjectPtr construct(std::string_view class_name, bool referenced = true);
  // Frees a non-RefCounted object; for a RefCounted drops one reference and frees it at zero.
  void free_object(GDExtensionObjectPtr object);
  void reference(GDExtensionObjectPtr object);
  void unreference(GDExtensionObjectPtr object);
  size_t live_objects() const;
  // Engine values (Strings, StringNames, Dictionaries, Arrays, packed arrays, also inside
  // Variants) the library has had made through the interface and not destroyed yet, and the
  // same by kind ("2 String, 1 Array"). At the end of a scenario every one is a value the
  // library never destroyed: a broken rule, as the real engine reports what is left at exit.
  size_t library_values() const;
  std::string library_values_text() const;
  size_t instances_freed() const { return instances_freed_; }

  // The class's virtual lookup, as the engine asks it.
  GDExtensionClassCallVirtual get_virtual(std::string_view class_name, std::string_view name,
                                          uint32_t hash);
  // Looks up and calls a virtual without arguments or result on a live object (the engine's
  // `_ready`); false when the class does not override it.
  bool call_virtual(GDExtensionObjectPtr object, std::string_view name, uint32_t hash);

  // A dynamic call (call_func): Variant arguments as given (the count is not checked, defaults
  // are not filled), the result starting as untouched_result. Object null for static methods.
  CallResult call(std::string_view class_name, std::string_view method,
                  const std::vector<Variant>& args, GDExtensionObjectPtr object = nullptr);
  // A typed call (ptrcall_func) as a statically typed script makes it: each argument laid out
  // as the registered parameter type (int64, double, 1-byte bool, String/Array/... handles,
  // plain vectors, Object* slots; Variant parameters as Variants), the result slot constructed
  // as the registered return type (`prepared` when given, else the type's default; a Ref slot
  // for a RefCounted class) and read back after the call. A method without a result answers
  // nil. An argument that does not convert to its parameter type is a test fault (throws).
  Variant ptrcall(std::string_view class_name, std::string_view method,
                  const std::vector<Variant>& args, GDExtensionObjectPtr object = nullptr,
                  const std::optional<Variant>& prepared = std::nullopt);
  // The same with the native layout built by the caller (values.hpp types are the engine's
  // handles, so `&string` is a String argument).
  void ptrcall_native(std::string_view class_name, std::string_view method,
                      const void* const* args, void* r_ret,
                      GDExtensionObjectPtr object = nullptr);
  const MethodRecord* method(std::string_view class_name, std::string_view method) const;

  // The engine side, reached from the interface functions (interface.cpp).
  struct Internals;
  Internals& internals() { return *internals_; }
  GDExtensionInterfaceFunctionPtr lookup(const char* name);
  void record_error(ErrorRecord e);
  void record_color_call(std::string call);
  void register_class(GDExtensionClassLibraryPtr library, const std::string& name,
                      const std::string& parent, const GDExtensionClassCreationInfo6* info);
  void register_method(GDExtensionClassLibraryPtr library, const std::string& class_name,
                       const GDExtensionClassMethodInfo* info);
  void unregister_class(GDExtensionClassLibraryPtr library, const std::string& name);

 private:
  friend struct Internals;
  ClassRecord* find_live(std::string_view name);

  Knobs knobs_{};
  std::unique_ptr<Internals> internals_;
  GDExtensionInitialization init_{};
  int32_t level_ = -1;
  void* module_ = nullptr;
  // The handle the engine gives the library; its address is the engine's own.
  int library_token_storage_ = 0;
  GDExtensionClassLibraryPtr library_token_ = &library_token_storage_;
  std::map<std::string, ClassRecord, std::less<>> live_classes_{};
  std::vector<ClassRecord> registrations_{};
  std::vector<std::string> events_{};
  std::vector<std::string> engine_messages_{};
  std::vector<ErrorRecord> errors_{};
  std::vector<std::string> color_calls_{};
  std::vector<std::string> violations_{};
  std::set<std::string> asked_{};
  size_t instances_freed_ = 0;
};

}  // namespace ves::host
