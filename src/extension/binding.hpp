#pragma once
// The extension's binding layer: the engine's interface functions looked up at entry, the
// engine thread, faults and their reports, the load-time registration list and the level
// steps that register and unregister the classes recorded for each level.

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "engine/interface.hpp"

namespace ves::ext {

namespace e = ves::engine;

// An unexpected fault: caught at every engine callback and reported with the place it arose.
class Fault final : public std::runtime_error {
 public:
  explicit Fault(const std::string& text,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(text), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// The engine functions the binding uses, filled at entry.
struct Interface final {
  e::LibraryPtr library = nullptr;
  e::fn::GetEngineVersion get_version = nullptr;
  e::fn::PrintError print_error = nullptr;
  e::fn::HasFeature has_feature = nullptr;
  e::fn::RegisterClass register_class = nullptr;
  e::fn::RegisterMethod register_method = nullptr;
  e::fn::UnregisterClass unregister_class = nullptr;
  e::fn::GetClassTag get_class_tag = nullptr;
  e::fn::ConstructObject construct_object = nullptr;
  e::fn::ObjectSetInstance set_instance = nullptr;
  e::fn::ObjectSetInstanceBinding set_instance_binding = nullptr;
  e::fn::ObjectGetInstanceId get_instance_id = nullptr;
  e::fn::ObjectNotification notification = nullptr;
  e::fn::ColorHtmlIsValid color_html_is_valid = nullptr;
  e::fn::ColorHtml color_html = nullptr;
};

// Throws a Fault when the engine interface is not held.
const Interface& engine();
bool engine_held();

// Looks up every function (a missing one is a fault), checks the engine version and records
// the calling thread as the engine thread.
void initialize_binding(e::GetProcAddress lookup, e::LibraryPtr library);
// Gives up the engine interface (the end of the core teardown).
void release_binding();

// Engine values may be touched on the engine thread only; elsewhere this is a fault.
void require_engine_thread(std::source_location where = std::source_location::current());

// Writes one report to the engine's error output, located at `where`; silently dropped when
// the interface is no longer held.
void report_error(std::string_view text, const std::source_location& where);
void report_error(std::string_view text, std::string_view function, std::string_view file,
                  int32_t line);

// Reports the exception in flight (call from a catch block) with its place.
void report_current_fault(std::string_view context);

// The lowest level each class is recorded for.
using ClassHook = void (*)();
void noop_class_hook();

struct ClassDeclaration final {
  const char* base_class = "Object";
  e::FreeInstanceFn free_instance = nullptr;
  e::GetVirtualFn default_get_virtual = nullptr;
  ClassHook registration_hook = &noop_class_hook;
  bool tool = false;
  bool editor_plugin = false;
  bool internal = false;
  bool instantiable = true;
};

struct MethodBlock final {
  ClassHook run_registrations = nullptr;
  ClassHook rpc_hook = &noop_class_hook;
};

struct InterfaceRecord final {
  e::CreateInstanceFn create_instance = nullptr;
  e::RecreateInstanceFn recreate_instance = nullptr;
  e::GetVirtualFn get_virtual = nullptr;
};

struct ClassPluginEntry final {
  std::string_view class_name{};
  int32_t level = e::level_core;
  std::variant<ClassDeclaration, MethodBlock, InterfaceRecord> record{};
};

// Load-time registration: safe to call from static initialisers of any translation unit.
void append_class_entry(ClassPluginEntry entry);
void append_method_list(std::string_view class_name, ClassHook fn);
void append_constants_list(std::string_view class_name, ClassHook fn);

// Runs the class's method list, then its constants-and-signals list.
void run_class_registrations(std::string_view class_name);
// The RPC-configuration hook of the class's method block (the empty hook when none).
ClassHook class_rpc_hook(std::string_view class_name);

// The level logic of the initialise and deinitialise callbacks.
void initialize_level(int32_t level);
void deinitialize_level(int32_t level);
// Whether the core and servers steps have run (cleared at the core deinitialisation).
bool lower_levels_ran();

// A method description, filled by the class's method registration.
void register_method(std::string_view class_name, const e::ClassMethodInfo& info);

}  // namespace ves::ext
