#pragma once
// The stand-in engine: it answers the extension's interface lookups, keeps a class database,
// constructs objects and attaches instances, runs the initialisation levels in any order the
// caller asks, makes dynamic and typed calls, and records what it was asked to do so tests can
// read it. One Engine is current per process: the interface functions are plain C functions
// and reach it through that.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/interface.hpp"
#include "engine/variant.hpp"

namespace ves::host {

namespace e = ves::engine;

enum class Precision { single, double_, neither, both };

// Knobs that make the engine misbehave the way a test needs.
struct Knobs final {
  std::set<std::string> withheld_functions{};
  std::set<std::string> refused_classes{};
  Precision precision = Precision::single;
  e::EngineVersion version{4, 7, 0, "4.7.stable"};
};

struct ArgumentRecord final {
  std::string name{};
  e::VariantType type = e::VariantType::nil;
  e::MethodArgumentMetadata metadata = e::metadata_none;
};

struct MethodRecord final {
  std::string name{};
  e::ClassMethodInfo info{};
  std::vector<ArgumentRecord> arguments{};
  bool has_return = false;
  e::VariantType return_type = e::VariantType::nil;
  uint32_t return_usage = 0;
  e::MethodArgumentMetadata return_metadata = e::metadata_none;
};

struct ClassRecord final {
  std::string name{};
  std::string parent{};
  e::ClassCreationInfo info{};
  std::vector<MethodRecord> methods{};
  e::LibraryPtr library = nullptr;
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
  std::string base_class{};
  std::string extension_class{};
  e::ClassInstancePtr instance = nullptr;
  std::vector<int32_t> notifications{};
  void* binding_token = nullptr;
  void* binding = nullptr;
  e::InstanceBindingCallbacks binding_callbacks{};
  int64_t references = 1;
};

struct CallResult final {
  e::Variant value{};
  e::CallError error{};
};

// The value a dynamic call's result holds before the call, so a test sees whether it was
// written.
inline const e::Variant untouched_result{int64_t{777}};

class Engine final {
 public:
  explicit Engine(Knobs knobs = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine* current();
  Knobs& knobs() { return knobs_; }

  // Loading: the configuration file names the entry symbol and the library beside it.
  bool load(const std::filesystem::path& gdextension_file, std::string* why = nullptr);
  // Calls an entry that is linked into this process.
  bool enter(e::EntryFn entry);
  const e::Initialization& initialization() const { return init_; }
  e::LibraryPtr library_handle() const { return library_token_; }
  void initialize(int32_t level);
  void deinitialize(int32_t level);

  // The class database.
  const ClassRecord* live_class(std::string_view name) const;
  const std::vector<ClassRecord>& registrations() const { return registrations_; }
  // "register VesContent", "method VesContent.versions", "unregister VesHub", in order.
  const std::vector<std::string>& events() const { return events_; }
  // The engine's own complaints (a refused class, a method for an unknown class).
  const std::vector<std::string>& engine_messages() const { return engine_messages_; }
  const std::vector<ErrorRecord>& errors() const { return errors_; }
  const std::vector<std::string>& color_calls() const { return color_calls_; }
  std::vector<std::string> functions_asked() const;

  // Objects and instances.
  e::ObjectPtr instantiate(std::string_view class_name, bool notify_postinitialize = true);
  // Rebuilds the extension instance of an existing object, as the engine does on reload.
  e::ClassInstancePtr recreate(e::ObjectPtr object);
  const ObjectRecord* object(e::ObjectPtr object) const;
  e::ObjectPtr construct_base(std::string_view class_name);
  // Frees a Node; for a RefCounted drops one reference and frees it at zero.
  void free_object(e::ObjectPtr object);
  void reference(e::ObjectPtr object);
  void unreference(e::ObjectPtr object);
  size_t live_objects() const { return objects_.size(); }
  size_t instances_freed() const { return instances_freed_; }

  e::ClassCallVirtual get_virtual(std::string_view class_name, std::string_view name,
                                  uint32_t hash) const;

  // Calls: object null for static methods. A dynamic call's result starts as
  // untouched_result.
  CallResult call(std::string_view class_name, std::string_view method,
                  const std::vector<e::Variant>& args, e::ObjectPtr object = nullptr);
  void ptrcall(std::string_view class_name, std::string_view method, const void* const* args,
               void* r_ret, e::ObjectPtr object = nullptr);
  const MethodRecord* method(std::string_view class_name, std::string_view method) const;

  // Interface side (called by the C functions the lookup hands out).
  e::InterfaceFunction lookup(const char* name);
  void on_print_error(const char* description, const char* function, const char* file,
                      int32_t line, bool editor_notify);
  void on_register_class(e::LibraryPtr library, const e::StringName* name,
                         const e::StringName* parent, const e::ClassCreationInfo* info);
  void on_register_method(e::LibraryPtr library, const e::StringName* class_name,
                          const e::ClassMethodInfo* info);
  void on_unregister_class(e::LibraryPtr library, const e::StringName* name);
  void* on_get_class_tag(const e::StringName* name);
  e::ObjectPtr on_construct_object(const e::StringName* name);
  void on_set_instance(e::ObjectPtr object, const e::StringName* class_name,
                       e::ClassInstancePtr instance);
  void on_set_instance_binding(e::ObjectPtr object, void* token, void* binding,
                               const e::InstanceBindingCallbacks* callbacks);
  uint64_t on_get_instance_id(e::ObjectPtr object);
  void on_notification(e::ObjectPtr object, int32_t what);
  bool on_has_feature(const char* feature);
  bool on_color_html_is_valid(const e::String* code);
  void on_color_html(const e::String* code, e::Color* r_color);
  void version(e::EngineVersion* r) const { *r = knobs_.version; }

 private:
  ClassRecord* find_live(std::string_view name);
  ObjectRecord* find_object(e::ObjectPtr object);
  void destroy(e::ObjectPtr object);

  Knobs knobs_{};
  e::Initialization init_{};
  void* dl_handle_ = nullptr;
  // The handle the engine gives the library; its address is the engine's own.
  int library_token_storage_ = 0;
  e::LibraryPtr library_token_ = &library_token_storage_;
  std::map<std::string, ClassRecord, std::less<>> live_classes_{};
  std::vector<ClassRecord> registrations_{};
  std::vector<std::string> events_{};
  std::vector<std::string> engine_messages_{};
  std::vector<ErrorRecord> errors_{};
  std::vector<std::string> color_calls_{};
  std::set<std::string> asked_{};
  std::map<e::ObjectPtr, std::unique_ptr<ObjectRecord>> objects_{};
  uint64_t next_id_ = 1;
  size_t instances_freed_ = 0;
};

// Reads the entry symbol and this platform's library path out of a configuration file.
struct ExtensionConfig final {
  std::string entry_symbol{};
  std::filesystem::path library{};
};
std::optional<ExtensionConfig> read_extension_config(const std::filesystem::path& file);

}  // namespace ves::host
