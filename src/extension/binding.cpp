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

// Kept outside the loader record: the core teardown still needs it after that record is gone.
std::thread::id g_engine_thread{};
// Set before the core step starts, so a scene initialisation that follows does not run the lower
// levels a second time, even if they failed.
bool g_lower_levels = false;

// Classes registered at each level, in registration order, for the reverse teardown.
std::vector<std::string> g_registered[4];

struct ClassLists final {
  std::vector<ClassHook> methods{};
  std::vector<ClassHook> constants{};
};

// The lock guards both containers. It is not recursive, so hooks have to run outside it: they may
// call back into functions here that take it.
struct Registry final {
  std::mutex lock{};
  std::vector<ClassPluginEntry> entries{};
  // The transparent comparator lets a string_view be looked up without building a std::string.
  std::map<std::string, ClassLists, std::less<>> lists{};
};

// A function-local static, so initialisers in any translation unit find it constructed.
Registry& registry() {
  static Registry r;
  return r;
}

constexpr int32_t kCore = GDEXTENSION_INITIALIZATION_CORE;
constexpr int32_t kServers = GDEXTENSION_INITIALIZATION_SERVERS;
constexpr int32_t kScene = GDEXTENSION_INITIALIZATION_SCENE;
constexpr int32_t kEditor = GDEXTENSION_INITIALIZATION_EDITOR;

int32_t level_slot(int32_t level) { return level < 0 || level > 3 ? kScene : level; }

// Goes straight to stderr, so the warning does not depend on the engine interface being held.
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

// Merges the separate records of a class into one item, in the order class names first appear at
// this level. If a class has two records of the same kind, the later one wins. The result holds
// copies, so the lock is released before any hook runs.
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
      // The pointer is taken after push_back, which may have moved the items; it is not kept past
      // this entry.
      g = &out.back();
    }
    if (auto* d = std::get_if<ClassDeclaration>(&entry.record)) g->declaration = *d;
    if (auto* b = std::get_if<MethodBlock>(&entry.record)) g->block = *b;
    if (auto* i = std::get_if<InterfaceRecord>(&entry.record)) g->iface = *i;
  }
  return out;
}

void register_level_classes(int32_t level) {
  for (const Gathered& g : gather(level)) {
    ClassDeclaration decl = g.declaration.value_or(ClassDeclaration{});
    GDExtensionClassCreationInfo6 info{};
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
    e::register_class(g.name, decl.base_class, info);
    if (!e::class_exists(g.name)) {
      report_error("class " + g.name + " was refused by the engine; its methods are not registered",
                   g.name + " registration", std::source_location::current());
      continue;
    }
    g_registered[level].push_back(g.name);
    if (g.block && g.block->run_registrations != nullptr) g.block->run_registrations();
    if (decl.registration_hook != nullptr) decl.registration_hook();
  }
}

void prepare_level(int32_t level) {
  if (level != kScene) return;
  const bool single = e::has_feature("single");
  const bool dbl = e::has_feature("double");
  // Thrown before any scene class is registered, so on a mismatched engine the scene level
  // registers none.
  if (!single || dbl) throw Fault("the engine is not a single-precision build");
}

// The try covers the whole level: a throwing hook abandons the remaining classes of that level,
// but later levels still run.
void run_step(int32_t level) {
  try {
    prepare_level(level);
    register_level_classes(level);
  } catch (...) {
    report_current_fault("initialisation level " + std::to_string(level));
  }
}

// Covers an engine that starts at the scene level: core and servers are then run first, in that
// order.
void initialize_scene() {
  if (!g_lower_levels) {
    g_lower_levels = true;
    run_step(kCore);
    run_step(kServers);
  }
  run_step(kScene);
}

void teardown(int32_t level) {
  try {
    auto& names = g_registered[level];
    // Last registered goes first. The name leaves the list before the call, so one that throws is
    // not tried again.
    while (!names.empty()) {
      const std::string name = std::move(names.back());
      names.pop_back();
      e::unregister_class(name);
    }
    // Comes last, after the core classes have been unregistered.
    if (level == kCore) release_binding();
  } catch (...) {
    report_current_fault("deinitialisation level " + std::to_string(level));
  }
}

}  // namespace

bool engine_held() { return e::held(); }

void initialize_binding(GDExtensionInterfaceGetProcAddress lookup,
                        GDExtensionClassLibraryPtr library) {
  if (auto loaded = e::load(lookup, library); !loaded) throw Fault(loaded.error());
  // Reached only when loading succeeded; the caller becomes the engine thread.
  g_engine_thread = std::this_thread::get_id();
}

void release_binding() { e::release(); }

void require_engine_thread(std::source_location where) {
  // Checked first because the recorded thread id means nothing until the interface has been
  // loaded. The default argument makes the fault point at the caller.
  if (!e::held()) throw Fault("the engine interface is not held", where);
  if (std::this_thread::get_id() != g_engine_thread)
    throw Fault("engine access from a thread other than the engine thread", where);
}

void report_error(std::string_view text, std::string_view function,
                  const std::source_location& where) {
  e::print_error(text, function, where.file_name(), int32_t(where.line()));
}

void report_current_fault(std::string_view context, const std::source_location& fallback) {
  try {
    try {
      throw;
    } catch (const Fault& f) {
      report_error(std::string(context) + ": " + f.what(), context, f.where());
    } catch (const std::exception& x) {
      report_error(std::string(context) + ": " + x.what(), context, fallback);
    } catch (...) {
      report_error(std::string(context) + ": unknown fault", context, fallback);
    }
  } catch (...) {
    // Reporting must never let anything escape into the engine.
  }
}

void noop_class_hook() {}

// The entry keeps a view of the class name, not a copy, so the text must outlive the registry's
// use of it; a string literal does.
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
  // Copied under the lock and run after its release, so a hook can append or look up without
  // deadlocking. A class with no lists is simply skipped.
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
  // Searches all levels and answers with the first method block appended for the class.
  for (const auto& entry : r.entries)
    if (entry.class_name == class_name)
      if (auto* b = std::get_if<MethodBlock>(&entry.record)) return b->rpc_hook;
  return &noop_class_hook;
}

void initialize_level(int32_t level) {
  switch (level) {
    case kCore:
      g_lower_levels = true;
      run_step(kCore);
      return;
    case kServers: run_step(kServers); return;
    case kScene: initialize_scene(); return;
    case kEditor: run_step(kEditor); return;
    // An unknown number, such as 7, is warned about and handled as the scene level, here and in
    // deinitialize_level().
    default:
      write_level_warning(level);
      initialize_scene();
      return;
  }
}

void deinitialize_level(int32_t level) {
  if (level > kEditor || level < kCore) {
    write_level_warning(level);
    level = kScene;
  }
  // Cleared so that a later start at the scene level runs core and servers again.
  if (level == kCore) g_lower_levels = false;
  teardown(level_slot(level));
}

bool lower_levels_ran() { return g_lower_levels; }

}  // namespace ves::ext
