#include "extension/binding.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ves::ext {

namespace {

// The oldest engine whose extension interface this binding is written for.
constexpr uint32_t min_engine_major = 4;
constexpr uint32_t min_engine_minor = 7;

// Kept outside the loader record: the core teardown still needs it after that record is gone.
Interface g_interface{};
bool g_held = false;
std::thread::id g_engine_thread{};
bool g_lower_levels = false;

// Classes registered at each level, in registration order, for the reverse teardown.
std::vector<std::string> g_registered[4];

struct ClassLists final {
  std::vector<ClassHook> methods{};
  std::vector<ClassHook> constants{};
};

struct Registry final {
  std::mutex lock{};
  std::vector<ClassPluginEntry> entries{};
  std::map<std::string, ClassLists, std::less<>> lists{};
};

// A function-local static, so initialisers in any translation unit find it constructed.
Registry& registry() {
  static Registry r;
  return r;
}

template <class F>
F must(e::GetProcAddress lookup, const char* name) {
  e::InterfaceFunction f = lookup(name);
  if (f == nullptr) throw Fault(std::string("the engine does not provide ") + name);
  return reinterpret_cast<F>(f);
}

int32_t level_slot(int32_t level) { return level < 0 || level > 3 ? e::level_scene : level; }

void write_level_warning(int32_t level) {
  std::fprintf(stderr, "WARNING: unknown initialization level %d\n", int(level));
  std::fflush(stderr);
}

struct Gathered final {
  std::string name{};
  std::optional<ClassDeclaration> declaration{};
  std::optional<MethodBlock> block{};
  std::optional<InterfaceRecord> iface{};
};

std::vector<Gathered> gather(int32_t level) {
  std::vector<Gathered> out;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (const auto& entry : r.entries) {
    if (entry.level != level) continue;
    Gathered* g = nullptr;
    for (auto& candidate : out)
      if (candidate.name == entry.class_name) g = &candidate;
    if (g == nullptr) {
      out.push_back({std::string(entry.class_name), {}, {}, {}});
      g = &out.back();
    }
    if (auto* d = std::get_if<ClassDeclaration>(&entry.record)) g->declaration = *d;
    if (auto* b = std::get_if<MethodBlock>(&entry.record)) g->block = *b;
    if (auto* i = std::get_if<InterfaceRecord>(&entry.record)) g->iface = *i;
  }
  return out;
}

void register_level_classes(int32_t level) {
  const Interface& in = engine();
  for (const Gathered& g : gather(level)) {
    ClassDeclaration decl = g.declaration.value_or(ClassDeclaration{});
    e::ClassCreationInfo info{};
    info.is_virtual = 0;
    info.is_abstract = decl.instantiable ? 0 : 1;
    info.is_exposed = decl.internal ? 0 : 1;
    // Not a tool class: the engine makes real instances only in a running project.
    info.is_runtime = decl.tool ? 0 : 1;
    info.free_instance_func = decl.free_instance;
    info.get_virtual_func = decl.default_get_virtual;
    if (g.iface) {
      info.create_instance_func = g.iface->create_instance;
      info.recreate_instance_func = g.iface->recreate_instance;
      info.get_virtual_func = g.iface->get_virtual;
    }
    e::StringName name(g.name);
    e::StringName parent(decl.base_class);
    in.register_class(in.library, &name, &parent, &info);
    if (in.get_class_tag(&name) == nullptr) {
      report_error("class " + g.name + " was refused by the engine; its methods are not registered",
                   std::source_location::current());
      continue;
    }
    g_registered[level].push_back(g.name);
    if (g.block && g.block->run_registrations != nullptr) g.block->run_registrations();
    if (decl.registration_hook != nullptr) decl.registration_hook();
  }
}

void prepare_level(int32_t level) {
  if (level != e::level_scene) return;
  const Interface& in = engine();
  bool single = in.has_feature("single") != 0;
  bool dbl = in.has_feature("double") != 0;
  if (!single || dbl) throw Fault("the engine is not a single-precision build");
}

void run_step(int32_t level) {
  try {
    prepare_level(level);
    register_level_classes(level);
  } catch (...) {
    report_current_fault("initialisation level " + std::to_string(level));
  }
}

void initialize_scene() {
  if (!g_lower_levels) {
    g_lower_levels = true;
    run_step(e::level_core);
    run_step(e::level_servers);
  }
  run_step(e::level_scene);
}

void teardown(int32_t level) {
  try {
    auto& names = g_registered[level];
    while (!names.empty()) {
      e::StringName name(names.back());
      names.pop_back();
      const Interface& in = engine();
      in.unregister_class(in.library, &name);
    }
    if (level == e::level_core) release_binding();
  } catch (...) {
    report_current_fault("deinitialisation level " + std::to_string(level));
  }
}

}  // namespace

const Interface& engine() {
  if (!g_held) throw Fault("the engine interface is not held");
  return g_interface;
}

bool engine_held() { return g_held; }

void initialize_binding(e::GetProcAddress lookup, e::LibraryPtr library) {
  if (lookup == nullptr) throw Fault("no interface lookup function");
  Interface in{};
  in.library = library;
  in.get_version = must<e::fn::GetEngineVersion>(lookup, "get_godot_version");
  in.print_error = must<e::fn::PrintError>(lookup, "print_error");
  in.has_feature = must<e::fn::HasFeature>(lookup, "has_feature");
  in.register_class = must<e::fn::RegisterClass>(lookup, "classdb_register_extension_class");
  in.register_method =
      must<e::fn::RegisterMethod>(lookup, "classdb_register_extension_class_method");
  in.unregister_class =
      must<e::fn::UnregisterClass>(lookup, "classdb_unregister_extension_class");
  in.get_class_tag = must<e::fn::GetClassTag>(lookup, "classdb_get_class_tag");
  in.construct_object = must<e::fn::ConstructObject>(lookup, "classdb_construct_object");
  in.set_instance = must<e::fn::ObjectSetInstance>(lookup, "object_set_instance");
  in.set_instance_binding =
      must<e::fn::ObjectSetInstanceBinding>(lookup, "object_set_instance_binding");
  in.get_instance_id = must<e::fn::ObjectGetInstanceId>(lookup, "object_get_instance_id");
  in.notification = must<e::fn::ObjectNotification>(lookup, "object_notification");
  in.color_html_is_valid = must<e::fn::ColorHtmlIsValid>(lookup, "color_html_is_valid");
  in.color_html = must<e::fn::ColorHtml>(lookup, "color_html");
  e::EngineVersion v{};
  in.get_version(&v);
  if (v.major < min_engine_major || (v.major == min_engine_major && v.minor < min_engine_minor))
    throw Fault("the engine is older than 4.7");
  g_interface = in;
  g_engine_thread = std::this_thread::get_id();
  g_held = true;
}

void release_binding() {
  g_held = false;
  g_interface = {};
}

void require_engine_thread(std::source_location where) {
  if (!g_held) throw Fault("the engine interface is not held", where);
  if (std::this_thread::get_id() != g_engine_thread)
    throw Fault("engine access from a thread other than the engine thread", where);
}

void report_error(std::string_view text, std::string_view function, std::string_view file,
                  int32_t line) {
  if (!g_held || g_interface.print_error == nullptr) return;
  std::string t(text), f(function), fl(file);
  g_interface.print_error(t.c_str(), f.c_str(), fl.c_str(), line, 0);
}

void report_error(std::string_view text, const std::source_location& where) {
  report_error(text, where.function_name(), where.file_name(), int32_t(where.line()));
}

void report_current_fault(std::string_view context) {
  try {
    try {
      throw;
    } catch (const Fault& f) {
      report_error(std::string(context) + ": " + f.what(), f.where());
    } catch (const std::exception& x) {
      report_error(std::string(context) + ": " + x.what(), "unknown place", "unknown place", 0);
    } catch (...) {
      report_error(std::string(context) + ": unknown fault", "unknown place", "unknown place", 0);
    }
  } catch (...) {
    // Reporting must never let anything escape into the engine.
  }
}

void noop_class_hook() {}

void append_class_entry(ClassPluginEntry entry) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.entries.push_back(entry);
}

void append_method_list(std::string_view class_name, ClassHook fn) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.lists[std::string(class_name)].methods.push_back(fn);
}

void append_constants_list(std::string_view class_name, ClassHook fn) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.lists[std::string(class_name)].constants.push_back(fn);
}

void run_class_registrations(std::string_view class_name) {
  ClassLists lists;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.lists.find(class_name);
    if (it == r.lists.end()) return;
    lists = it->second;
  }
  for (ClassHook f : lists.methods) f();
  for (ClassHook f : lists.constants) f();
}

ClassHook class_rpc_hook(std::string_view class_name) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (const auto& entry : r.entries)
    if (entry.class_name == class_name)
      if (auto* b = std::get_if<MethodBlock>(&entry.record)) return b->rpc_hook;
  return &noop_class_hook;
}

void initialize_level(int32_t level) {
  switch (level) {
    case e::level_core:
      g_lower_levels = true;
      run_step(e::level_core);
      return;
    case e::level_servers: run_step(e::level_servers); return;
    case e::level_scene: initialize_scene(); return;
    case e::level_editor: run_step(e::level_editor); return;
    default:
      write_level_warning(level);
      initialize_scene();
      return;
  }
}

void deinitialize_level(int32_t level) {
  if (level > e::level_editor || level < e::level_core) {
    write_level_warning(level);
    level = e::level_scene;
  }
  if (level == e::level_core) g_lower_levels = false;
  teardown(level_slot(level));
}

bool lower_levels_ran() { return g_lower_levels; }

void register_method(std::string_view class_name, const e::ClassMethodInfo& info) {
  const Interface& in = engine();
  e::StringName name(class_name);
  in.register_method(in.library, &name, &info);
}

}  // namespace ves::ext
