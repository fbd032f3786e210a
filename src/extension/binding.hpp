#pragma once
// The extension's binding layer: the engine's table taken at entry (engine/api.hpp), the
// engine thread, faults and their reports, the load-time registration list and the level
// steps that register and unregister the classes recorded for each level.

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "engine/api.hpp"
#include "engine/gdextension.hpp"
#include "engine/objects.hpp"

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

bool engine_held();

// Takes the engine's table (a missing function or an old engine is a fault, already reported
// in one line) and records the calling thread as the engine thread.
void initialize_binding(GDExtensionInterfaceGetProcAddress lookup,
                        GDExtensionClassLibraryPtr library);
// Gives up the engine interface (the end of the core teardown).
void release_binding();

// Engine values may be touched on the engine thread only; elsewhere this is a fault.
void require_engine_thread(std::source_location where = std::source_location::current());

// Writes one report to the engine's error output: the engine shows the text, then `function`
// (the class and method, or the step that failed) and the source place; silently dropped when
// the interface is no longer held.
void report_error(std::string_view text, std::string_view function,
                  const std::source_location& where);

// Reports the exception in flight (call from a catch block) as a fault of `context` (the
// class and method, or the step), at the place it was raised; an exception that carries no
// place is shown at `fallback`.
void report_current_fault(std::string_view context,
                          const std::source_location& fallback = std::source_location::current());

// The lowest level each class is recorded for.
using ClassHook = void (*)();
void noop_class_hook();

struct ClassDeclaration final {
  const char* base_class = "Object";
  GDExtensionClassFreeInstance free_instance = nullptr;
  GDExtensionClassGetVirtual2 default_get_virtual = nullptr;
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
  GDExtensionClassCreateInstance3 create_instance = nullptr;
  GDExtensionClassRecreateInstance recreate_instance = nullptr;
  GDExtensionClassGetVirtual2 get_virtual = nullptr;
};

struct ClassPluginEntry final {
  std::string_view class_name{};
  int32_t level = GDEXTENSION_INITIALIZATION_CORE;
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

}  // namespace ves::ext
