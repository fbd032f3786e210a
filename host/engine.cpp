/*
 * Plays the engine's side of the extension interface for one scenario at a time: it keeps the
 * class database and the live objects, and calls into the library through the callbacks the
 * library registered. Registration fills live_classes_; instantiate, call and ptrcall look classes
 * and methods up there, and results are checked on the way back. Broken rules collect in
 * violations_, while ordinary refusals only go to the message list. The destructor frees objects
 * before it deinitialises the library, then aborts the process if any violation is still untaken.
 */
#include "engine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "handles.hpp"
#include "internals.hpp"
#include "module.hpp"

namespace ves::host {

namespace {

// Set by the constructor and cleared by the destructor. The two reference hooks below find the
// engine through it, and do nothing while it is null.
Engine* g_current = nullptr;

bool valid_identifier(const std::string& s) {
  // ASCII only: "Mesh_2" passes, while "2Mesh", "a-b" and the empty string do not.
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

}  // namespace

// ---- references held by Variants ----------------------------------------------------------------

void object_acquire(Object* o) {
  Engine* e = Engine::current();
  if (e == nullptr || !o->is_ref_counted()) return;
  // An object this engine has not adopted, or has already destroyed, has no entry and is left
  // alone.
  if (auto* l = e->internals().live(o)) e->internals().take_reference(*l);
}

void object_release(Object* o) {
  Engine* e = Engine::current();
  if (e == nullptr || !o->is_ref_counted()) return;
  auto& in = e->internals();
  if (auto* l = in.live(o))
    if (--l->record.references == 0) in.destroy(o);
}

// ---- internals ------------------------------------------------------------------------------------

Engine::Internals::Internals(Engine& e) : engine(e) {
  // Numbers the engines of this process 1, 2, 3 and so on. Library values are counted per scenario
  // number, so what one engine left behind is not charged to the next.
  static uint64_t scenarios = 0;
  scenario = ++scenarios;
  const EngineVersion& v = e.knobs_.version;
  version.major = v.major;
  version.minor = v.minor;
  version.patch = v.patch;
  // One byte each for minor and patch, with major above them: 4.7.0 gives 0x040700. A minor or
  // patch over 255 would spill into the field above it.
  version.hex = (v.major << 16) | (v.minor << 8) | v.patch;
  // status and string point into the text held by knobs_, so those two strings must stay unchanged
  // for as long as the version record is in use.
  version.status = e.knobs_.version.status.c_str();
  version.build = "custom_build";
  version.hash = "";
  version.timestamp = 0;
  version.string = e.knobs_.version.text.c_str();
  add_engine_binds(*this);
  // Both are adopted uncounted, with 0 references. The destructor's loop passes over them by
  // pointer, so they are still there while the library deinitialises.
  os = adopt(std::make_shared<Object>("OS"), false);
  classdb = adopt(std::make_shared<Object>("ClassDB"), false);
}

// Records a broken rule, which ends the process in the engine's destructor unless take_violations
// has removed it by then. The text is also a message, so it appears in both lists; it is copied
// into the first and moved into the second.
void Engine::Internals::violation(std::string text) {
  std::fprintf(stderr, "ERROR: %s\n", text.c_str());
  engine.engine_messages_.push_back(text);
  engine.violations_.push_back(std::move(text));
}

// For refusals that are part of normal operation, such as a duplicate class name. These never
// cause the abort at the end.
void Engine::Internals::message(std::string text) {
  engine.engine_messages_.push_back(std::move(text));
}

// Compares addresses only and never reads through p, so any pointer the library passes can be
// tested. Null means it is not one of this engine's binds.
const Engine::Internals::Bind* Engine::Internals::bind(const void* p) const {
  for (const auto& b : binds)
    if (b.get() == p) return b.get();
  return nullptr;
}

// The pointer serves as a key and is not dereferenced, so asking about a destroyed object is fine.
// The entry returned lasts until that object is destroyed; look it up again after any callback
// that might do so.
Engine::Internals::Live* Engine::Internals::live(const void* p) {
  auto it = objects.find(p);
  return it == objects.end() ? nullptr : &it->second;
}

// Like live, but a null or dead pointer is also recorded as a violation under the name of the
// calling function. The caller must still handle the null result.
Engine::Internals::Live* Engine::Internals::need_object(const void* p, std::string_view fn) {
  Live* l = live(p);
  if (l == nullptr)
    violation(std::string(fn) + ": " + (p == nullptr ? "a null object" : "an object pointer") +
              " that is no live object of this engine");
  return l;
}

// Enters an object into the table and returns its address as the handle. A counted object of a
// ref-counted class starts with one reference, anything else with none. With `referenced` false
// that first reference is still unclaimed, and the first take_reference claims it without raising
// the count.
GDExtensionObjectPtr Engine::Internals::adopt(std::shared_ptr<Object> o, bool counted,
                                              bool referenced) {
  void* p = o.get();
  Live l;
  l.record.id = o->instance_id();
  l.record.base_class = o->get_class();
  l.record.references = counted && o->is_ref_counted() ? 1 : 0;
  l.record.referenced = l.record.references == 1 && referenced;
  // Moved last, because the lines above still read the id, the class and the ref-counted state
  // through o.
  l.object = std::move(o);
  objects.emplace(p, std::move(l));
  return p;
}

bool Engine::Internals::take_reference(Live& l) {
  // A count that reached zero is not raised again: the object is on its way out.
  if (l.record.references <= 0) return false;
  // For a fresh object with count 1 and nothing claimed, the first call leaves 1 and marks it
  // claimed; the second raises it to 2. Without the mark, the first holder would leave one
  // reference too many and the object would never be freed.
  if (l.record.referenced)
    ++l.record.references;
  else
    l.record.referenced = true;
  return true;
}

// Ends an object's life in a fixed order: the class instance first, then the library's binding,
// then the table entry. An unknown pointer is ignored, so destroying something twice has no
// effect.
void Engine::Internals::destroy(const void* p) {
  auto it = objects.find(p);
  if (it == objects.end()) return;
  Live& l = it->second;
  if (l.record.instance != nullptr) {
    if (const ClassRecord* c = engine.live_class(l.record.extension_class);
        c != nullptr && c->info.free_instance_func != nullptr) {
      // Cleared before the callback runs, so a nested destroy of the same object finds no instance
      // and does not free it a second time.
      GDExtensionClassInstancePtr instance = std::exchange(l.record.instance, nullptr);
      c->info.free_instance_func(c->info.class_userdata, instance);
      ++engine.instances_freed_;
    } else {
      violation("an instance of " + l.record.extension_class +
                " outlived its class: the engine cannot free it");
    }
  }
  // The free callback is library code and may have destroyed objects, this one included, so the
  // earlier iterator is not reused.
  it = objects.find(p);
  if (it == objects.end()) return;
  if (it->second.callbacks != nullptr && it->second.callbacks->free_callback != nullptr &&
      it->second.record.binding != nullptr) {
    const auto* cb = it->second.callbacks;
    void* token = it->second.record.binding_token;
    void* binding = std::exchange(it->second.record.binding, nullptr);
    cb->free_callback(token, const_cast<void*>(p), binding);
  }
  // The memory stays while a test still holds the object; to the engine it is gone.
  std::shared_ptr<Object> keep = std::move(objects.at(p).object);
  // The entry goes while `keep` still owns the object. If this was the last owner, the Object's
  // destructor runs only on return, and whatever it releases then meets a table that no longer
  // lists p.
  objects.erase(p);
}

// ---- the engine ---------------------------------------------------------------------------------

Engine::Engine(Knobs knobs) : knobs_(std::move(knobs)) {
  // Checked before anything is changed, so a refused second engine leaves the first one in place
  // as the current engine.
  if (g_current != nullptr) throw std::logic_error("one engine per process at a time");
  g_current = this;
  internals_ = std::make_unique<Internals>(*this);
}

Engine::~Engine() {
  Internals& in = *internals_;
  // As at shutdown: the objects go first, each instance through its class's free callback
  // while the class is still registered; then the levels run back down.
  for (;;) {
    // Starts again from the beginning each time, since destroying one object can remove others and
    // invalidate iterators. Each pass removes at least the object it picked, so the loop ends.
    auto it = in.objects.begin();
    while (it != in.objects.end() && (it->first == in.os || it->first == in.classdb)) ++it;
    if (it == in.objects.end()) break;
    in.destroy(it->first);
  }
  if (level_ >= 0) deinitialize(level_core);
  // Checked after deinitialisation, by which point the library has to have unregistered each of
  // its classes.
  for (const auto& [name, c] : live_classes_)
    if (c.library == library_token_)
      in.violation("class " + name + " is still registered after the library was deinitialised");
  in.objects.clear();
  // As the real engine reports the values still alive at exit.
  if (const std::string left = library_values_text(); !left.empty())
    in.violation("engine values made for the library were never destroyed: " + left);
  // Everything the teardown itself recorded counts here too. A test that provokes a violation on
  // purpose must call take_violations before the engine is destroyed.
  if (!violations_.empty()) {
    std::fprintf(stderr, "ves_host: the scenario broke %zu rule(s) of the engine:\n",
                 violations_.size());
    for (const auto& v : violations_) std::fprintf(stderr, "  %s\n", v.c_str());
    std::fflush(stderr);
    std::abort();
  }
  // Cleared before the module closes; from here on a Variant that drops an object changes no
  // count, and a new engine may be constructed.
  g_current = nullptr;
  close_module(module_);
}

Engine* Engine::current() { return g_current; }

// Builds the set anew from the knobs. Precision `both` yields "single" and "double" together, and
// a name already listed in knobs_.features is not doubled, because this is a set.
std::set<std::string> Engine::features() const {
  std::set<std::string> f = knobs_.features;
  if (knobs_.editor) f.insert("editor");
  if (knobs_.precision == Precision::single || knobs_.precision == Precision::both)
    f.insert("single");
  if (knobs_.precision == Precision::double_ || knobs_.precision == Precision::both)
    f.insert("double");
  return f;
}

size_t Engine::library_values() const {
  size_t n = 0;
  for (const auto& [kind, count] : detail::library_values(internals_->scenario)) n += count;
  return n;
}

// Joins count and kind with commas, in the form "2 X, 1 Y". Zero counts are not filtered out here,
// and the destructor takes any non-empty text as values left alive.
std::string Engine::library_values_text() const {
  std::string out;
  for (const auto& [kind, count] : detail::library_values(internals_->scenario))
    out += (out.empty() ? "" : ", ") + std::to_string(count) + " " +
           std::string(detail::kind_name(kind));
  return out;
}

// Hands the list over and leaves it empty, so the same violation is neither returned twice nor
// able to trigger the abort later.
std::vector<std::string> Engine::take_violations() { return std::exchange(violations_, {}); }

std::vector<std::string> Engine::functions_asked() const { return {asked_.begin(), asked_.end()}; }

void Engine::record_error(ErrorRecord e) { errors_.push_back(std::move(e)); }
void Engine::record_color_call(std::string call) { color_calls_.push_back(std::move(call)); }

// ---- the class database -------------------------------------------------------------------------

ClassRecord* Engine::find_live(std::string_view name) {
  auto it = live_classes_.find(name);
  return it == live_classes_.end() ? nullptr : &it->second;
}

const ClassRecord* Engine::live_class(std::string_view name) const {
  auto it = live_classes_.find(name);
  return it == live_classes_.end() ? nullptr : &it->second;
}

void Engine::register_class(GDExtensionClassLibraryPtr library, const std::string& name,
                            const std::string& parent,
                            const GDExtensionClassCreationInfo6* info) {
  Internals& in = *internals_;
  ClassRecord rec;
  rec.name = name;
  rec.parent = parent;
  rec.library = library;
  rec.level = in.initialising_level;
  // Logged before any check, so the event list shows refused attempts as well. register_method
  // differs: it logs a method only once it is accepted.
  events_.push_back("register " + name);
  auto refuse = [&](const std::string& why) {
    in.message("class " + name + " refused: " + why);
  };
  // A wrong handle or a null record stops at once, as there is nothing further to examine. Later
  // problems are gathered, so one call can report several.
  if (library != library_token_) {
    in.violation("classdb_register_extension_class6: a library handle this engine did not give");
    return;
  }
  if (info == nullptr) {
    in.violation("classdb_register_extension_class6: no creation record for " + name);
    return;
  }
  rec.info = *info;
  // Keeps each readable record, whether or not the class is accepted below; only live_classes_
  // tells which classes exist.
  registrations_.push_back(rec);
  bool record_ok = true;
  auto broken = [&](const std::string& what) {
    in.violation("classdb_register_extension_class6 (" + name + "): " + what);
    record_ok = false;
  };
  for (auto [flag, label] : {std::pair{info->is_virtual, "is_virtual"},
                             std::pair{info->is_abstract, "is_abstract"},
                             std::pair{info->is_exposed, "is_exposed"},
                             std::pair{info->is_runtime, "is_runtime"}}) {
    if (flag > 1) broken(std::string(label) + " is neither 0 nor 1");
  }
  if (info->icon_path != nullptr && HandleAccess::string(info->icon_path) == nullptr)
    broken("the icon path is no live String");
  // A virtual or abstract class may come without a creation callback, and instantiate then returns
  // null for it. The free callback is required of every class.
  if (info->create_instance_func == nullptr && !info->is_virtual && !info->is_abstract)
    broken("no create_instance_func for an instantiable class");
  if (info->free_instance_func == nullptr) broken("no free_instance_func");
  if (!record_ok) return refuse("its creation record is broken");
  if (!valid_identifier(name)) return refuse("not a valid class name");
  // Library and engine classes share one namespace. Because a taken name is refused here, the
  // emplace at the end always inserts.
  if (find_live(name) != nullptr || in.is_engine_class(name)) return refuse("exists");
  // The parent must be known already, so a library has to register base classes before the classes
  // derived from them.
  if (!in.class_exists(parent)) return refuse("unknown parent " + parent);
  if (knobs_.refused_classes.contains(name)) return refuse("refused by the test");
  live_classes_.emplace(name, std::move(rec));
}

namespace {

// The 4.7 metadata values, and which of them an int or a float may carry.
bool metadata_fits(int32_t metadata, VariantType type) {
  // "No metadata" suits every type. After that each range demands one type: metadata_int_is_int8
  // on a float is refused, and so is a number below 0 or above the last known value.
  if (metadata == metadata_none) return true;
  if (metadata < 0 || metadata > GDEXTENSION_METHOD_ARGUMENT_METADATA_OBJECT_IS_REQUIRED)
    return false;
  if (metadata >= metadata_int_is_int8 && metadata <= metadata_int_is_uint64)
    return type == VariantType::integer;
  if (metadata == metadata_real_is_float || metadata == metadata_real_is_double)
    return type == VariantType::real;
  if (metadata == GDEXTENSION_METHOD_ARGUMENT_METADATA_OBJECT_IS_REQUIRED)
    return type == VariantType::object;
  return type == VariantType::integer;  // char16 / char32
}

}  // namespace

void Engine::register_method(GDExtensionClassLibraryPtr library, const std::string& cls,
                             const GDExtensionClassMethodInfo* info) {
  Internals& in = *internals_;
  if (library != library_token_)
    return in.violation(
        "classdb_register_extension_class_method: a library handle this engine did not give");
  if (info == nullptr)
    return in.violation("classdb_register_extension_class_method: no method record");
  const StringName* name = HandleAccess::string_name(info->name);
  const std::string where = "classdb_register_extension_class_method (" + cls + "." +
                            (name != nullptr ? name->utf8() : std::string("?")) + ")";
  // broken only records and clears `ok`, so the checks go on and one bad method can yield several
  // violations. It is stored only if `ok` is still true at the end.
  bool ok = true;
  auto broken = [&](const std::string& what) {
    in.violation(where + ": " + what);
    ok = false;
  };
  if (name == nullptr) broken("the name is no live StringName");
  // The engine copies name, class name and hint text of every description through their
  // pointers: each must be a live value.
  auto read_property = [&](const GDExtensionPropertyInfo& p, MethodArgumentMetadata metadata,
                           const std::string& what) {
    ArgumentRecord a;
    const int32_t type = int32_t(p.type);
    // Returns early, because a number outside the range must not be cast to VariantType and the
    // checks below all depend on the type.
    if (type < 0 || type >= GDEXTENSION_VARIANT_TYPE_VARIANT_MAX) {
      broken(what + ": type " + std::to_string(type) + " is no Variant type");
      return a;
    }
    a.type = static_cast<VariantType>(type);
    a.metadata = metadata;
    a.hint = p.hint;
    a.usage = p.usage;
    const StringName* n = HandleAccess::string_name(p.name);
    const StringName* c = HandleAccess::string_name(p.class_name);
    const String* h = HandleAccess::string(p.hint_string);
    if (n == nullptr) broken(what + ": the name is no live StringName");
    if (c == nullptr) broken(what + ": the class name is no live StringName");
    if (h == nullptr) broken(what + ": the hint text is no live String");
    if (n != nullptr) a.name = n->utf8();
    if (c != nullptr) a.class_name = c->utf8();
    if (h != nullptr) a.hint_string = h->utf8();
    if (!metadata_fits(metadata, a.type))
      broken(what + ": metadata " + std::to_string(int32_t(metadata)) + " does not fit type " +
             std::to_string(type));
    if (a.hint == property_hint_array_type &&
        (a.type != VariantType::array || a.hint_string.empty()))
      broken(what + ": an array-type hint on no Array or without the element type");
    if (a.hint == property_hint_resource_type &&
        (a.type != VariantType::object || !in.inherits(a.hint_string, "Resource")))
      broken(what + ": a resource-type hint that names no Resource class");
    if (a.type == VariantType::object && !a.class_name.empty() && !in.class_exists(a.class_name))
      broken(what + ": class name " + a.class_name + " is no class");
    return a;
  };
  MethodRecord m;
  if (name != nullptr) m.name = name->utf8();
  m.info = *info;
  // These pointers lead to memory of the library that need not outlast this call. The record keeps
  // its own copies of what they describe, and nulling them prevents later use; the callbacks and
  // userdata stay in m.info.
  m.info.name = nullptr;
  m.info.arguments_info = nullptr;
  m.info.arguments_metadata = nullptr;
  m.info.return_value_info = nullptr;
  m.info.default_arguments = nullptr;
  if (info->call_func == nullptr) broken("no call_func");
  if (info->ptrcall_func == nullptr) broken("no ptrcall_func");
  // The accepted bits add up to 191, and 64 is not among them: flags of 65 leave 64 after the mask
  // and are refused.
  constexpr uint32_t known_flags = 1 | 2 | 4 | 8 | 16 | 32 | 128;
  if ((info->method_flags & ~known_flags) != 0) broken("unknown method flags");
  if (info->has_return_value > 1) broken("has_return_value is neither 0 nor 1");
  m.has_return = info->has_return_value != 0;
  m.return_metadata = static_cast<MethodArgumentMetadata>(info->return_value_metadata);
  if (m.has_return) {
    if (info->return_value_info == nullptr) {
      broken("a result without its description");
    } else {
      m.return_value = read_property(*info->return_value_info, m.return_metadata, "the result");
      m.return_type = m.return_value.type;
      m.return_usage = m.return_value.usage;
    }
  }
  if (info->argument_count > 0 &&
      (info->arguments_info == nullptr || info->arguments_metadata == nullptr)) {
    // The arrays are read only when both are present; otherwise the record stays without arguments
    // and is dropped through `ok`.
    broken("arguments without their descriptions or metadata");
  } else {
    for (uint32_t i = 0; i < info->argument_count; ++i)
      m.arguments.push_back(read_property(
          info->arguments_info[i],
          static_cast<MethodArgumentMetadata>(info->arguments_metadata[i]),
          "argument " + std::to_string(i)));
  }
  if (info->default_argument_count > info->argument_count) {
    broken("more defaults than arguments");
  } else if (info->default_argument_count > 0 && info->default_arguments == nullptr) {
    broken("defaults without their values");
  } else {
    for (uint32_t i = 0; i < info->default_argument_count; ++i) {
      const Variant* d = HandleAccess::variant(info->default_arguments[i]);
      if (d == nullptr)
        broken("default " + std::to_string(i) + " is no live Variant");
      else
        m.default_arguments.push_back(*d);
    }
  }
  // Looked up after the record has been checked, so its violations are reported even when the
  // class was refused. An unknown class by itself is only a message.
  ClassRecord* c = find_live(cls);
  if (c == nullptr || c->library != library_token_) {
    in.message("method for unknown class " + cls);
    return;
  }
  if (!ok) return;
  // Within a class the first method of a name wins; a repeat is reported and dropped, with no
  // overloading by arguments.
  for (const auto& existing : c->methods) {
    if (existing.name == m.name) {
      in.message("method " + cls + "." + m.name + " exists");
      return;
    }
  }
  events_.push_back("method " + cls + "." + m.name);
  c->methods.push_back(std::move(m));
}

void Engine::unregister_class(GDExtensionClassLibraryPtr library, const std::string& name) {
  Internals& in = *internals_;
  events_.push_back("unregister " + name);
  if (library != library_token_)
    return in.violation(
        "classdb_unregister_extension_class: a library handle this engine did not give");
  ClassRecord* c = find_live(name);
  if (c == nullptr || c->library != library) {
    in.message("unregister of unknown class " + name);
    return;
  }
  // A class that still has a registered child stays registered, so derived classes must be
  // unregistered before their parents.
  for (const auto& [other, rec] : live_classes_)
    if (rec.parent == name) {
      in.message("unregister of " + name + " while " + other + " inherits it");
      return;
    }
  // Each live instance is one violation, yet the class is erased all the same. When such an object
  // is destroyed later, destroy finds no free callback and records a second violation.
  for (const auto& [p, l] : in.objects)
    if (l.record.extension_class == name)
      in.violation("class " + name + " unregistered while an instance of it is alive");
  live_classes_.erase(name);
}

// ---- objects --------------------------------------------------------------------------------------

GDExtensionObjectPtr Engine::instantiate(std::string_view class_name,
                                         bool notify_postinitialize) {
  Internals& in = *internals_;
  const ClassRecord* c = live_class(class_name);
  // Also the answer for engine classes, which are not in live_classes_; construct makes those.
  if (c == nullptr || c->info.create_instance_func == nullptr) return nullptr;
  GDExtensionObjectPtr o =
      c->info.create_instance_func(c->info.class_userdata, notify_postinitialize ? 1 : 0);
  if (o == nullptr) return nullptr;
  Internals::Live* l = in.need_object(o, "create_instance_func");
  if (l == nullptr) return nullptr;
  const std::string where = "create_instance_func (" + std::string(class_name) + ")";
  if (l->record.extension_class != class_name || l->record.instance == nullptr)
    in.violation(where + ": the object carries no instance of the class");
  // Compares what the object received with what was asked for: one notification when
  // notify_postinitialize is true, none when it is false. Sending it twice is as much a violation
  // as leaving it out.
  size_t posts = 0;
  for (int32_t n : l->record.notifications) posts += n == notification_postinitialize ? 1 : 0;
  if (posts != (notify_postinitialize ? 1u : 0u))
    in.violation(where + ": the post-initialise notification was sent " + std::to_string(posts) +
                 " time(s), asked " + (notify_postinitialize ? "once" : "never"));
  // The caller becomes owner of that single reference. With 0 the object could be freed too early,
  // with 2 it would never be freed. The object is returned even after a violation.
  if (l->object->is_ref_counted() && l->record.references != 1)
    in.violation(where + ": the object comes back with " +
                 std::to_string(l->record.references) +
                 " reference(s); the engine takes over exactly one");
  return o;
}

// Gives an existing object a new instance while its address, id and reference count stay as they
// are. Null means the object is dead, or its class is not registered or has no recreate callback.
GDExtensionClassInstancePtr Engine::recreate(GDExtensionObjectPtr object) {
  Internals::Live* l = internals_->live(object);
  if (l == nullptr) return nullptr;
  const ClassRecord* c = live_class(l->record.extension_class);
  if (c == nullptr || c->info.recreate_instance_func == nullptr) return nullptr;
  // As on a reload: the old instance is freed before the object gets a new one.
  if (l->record.instance != nullptr && c->info.free_instance_func != nullptr) {
    c->info.free_instance_func(c->info.class_userdata, std::exchange(l->record.instance, nullptr));
    ++instances_freed_;
  }
  GDExtensionClassInstancePtr i = c->info.recreate_instance_func(c->info.class_userdata, object);
  // Looked up again because the callbacks may have destroyed the object. If the library returns
  // null, nothing is stored.
  if (Internals::Live* again = internals_->live(object); again != nullptr && i != nullptr)
    again->record.instance = i;
  return i;
}

// The record is borrowed from the object table, so the pointer must not be used once the object
// has been destroyed.
const ObjectRecord* Engine::object(GDExtensionObjectPtr object) const {
  auto it = internals_->objects.find(object);
  return it == internals_->objects.end() ? nullptr : &it->second.record;
}

// Shares ownership: the Object's memory then outlives destroy, although the engine no longer lists
// it.
std::shared_ptr<Object> Engine::object_shared(GDExtensionObjectPtr object) const {
  auto it = internals_->objects.find(object);
  return it == internals_->objects.end() ? nullptr : it->second.object;
}

GDExtensionObjectPtr Engine::construct(std::string_view class_name, bool referenced) {
  std::shared_ptr<Object> o = internals_->make_engine_object(class_name);
  return o ? internals_->adopt(std::move(o), true, referenced) : nullptr;
}

// For a ref-counted object this drops one reference, so with two holders it lives on with a count
// of 1. Other objects are destroyed at once.
void Engine::free_object(GDExtensionObjectPtr object) {
  Internals::Live* l = internals_->live(object);
  if (l == nullptr) return;
  if (l->object->is_ref_counted()) {
    unreference(object);
    return;
  }
  internals_->destroy(object);
}

// Adds one directly, without the claiming step of take_reference: a fresh object goes from 1 to 2
// on the first call.
void Engine::reference(GDExtensionObjectPtr object) {
  if (Internals::Live* l = internals_->live(object)) ++l->record.references;
}

void Engine::unreference(GDExtensionObjectPtr object) {
  Internals::Live* l = internals_->live(object);
  if (l == nullptr) return;
  if (--l->record.references <= 0) internals_->destroy(object);
}

// Includes the OS and ClassDB objects that the constructor adopts, so compare against a count
// taken earlier and not against 0.
size_t Engine::live_objects() const { return internals_->objects.size(); }

// ---- calls ------------------------------------------------------------------------------------------

GDExtensionClassCallVirtual Engine::get_virtual(std::string_view class_name,
                                                std::string_view name, uint32_t hash) {
  const ClassRecord* c = live_class(class_name);
  if (c == nullptr || c->info.get_virtual_func == nullptr) return nullptr;
  // The name exists only during this call; the library may compare or copy it, but must not keep
  // its address.
  StringName n(name);
  return c->info.get_virtual_func(c->info.class_userdata, &n, hash);
}

bool Engine::call_virtual(GDExtensionObjectPtr object, std::string_view name, uint32_t hash) {
  Internals::Live* l = internals_->need_object(object, "a virtual call");
  if (l == nullptr || l->record.instance == nullptr) return false;
  GDExtensionClassCallVirtual f = get_virtual(l->record.extension_class, name, hash);
  if (f == nullptr) return false;
  // No arguments and no place for a result are passed, so this suits only virtuals that take
  // nothing and return nothing. False means there was no instance or no such function.
  const GDExtensionConstTypePtr none[1] = {nullptr};
  f(l->record.instance, none, nullptr);
  return true;
}

// The pointer goes into the class's method vector: registering another method there or
// unregistering the class may invalidate it.
const MethodRecord* Engine::method(std::string_view class_name, std::string_view method) const {
  const ClassRecord* c = live_class(class_name);
  if (c == nullptr) return nullptr;
  for (const auto& m : c->methods)
    if (m.name == method) return &m;
  return nullptr;
}

namespace {

// Writes through array_operator_index pass no type check, in the engine as here: a result is
// checked for a typed Array holding a value of another type before a script would see it.
void check_typed_arrays(Engine::Internals& in, const Variant& v, const std::string& where,
                        int depth = 0) {
  // An Array can contain itself, so the walk needs a limit; anything nested deeper than 64 levels
  // goes unchecked.
  if (depth > 64) return;
  if (const auto* a = v.get_if<Array>()) {
    const VariantType element = a->element_type();
    for (const Variant& e : a->values()) {
      // An element type of nil marks an untyped Array, which may hold anything. In a typed one the
      // first misfit is reported and the walk of that Array stops.
      if (element != VariantType::nil && e.type() != element) {
        in.violation(where + ": an Array typed " + std::string(type_name(element)) +
                     " holds a " + std::string(type_name(e.type())));
        return;
      }
      check_typed_arrays(in, e, where, depth + 1);
    }
  } else if (const auto* d = v.get_if<Dictionary>()) {
    for (const auto& [key, value] : d->entries()) check_typed_arrays(in, value, where, depth + 1);
  }
}

// A null object means a call without an instance and yields a null one. A dead pointer throws to
// the caller instead of being recorded against the library.
GDExtensionClassInstancePtr instance_of(Engine::Internals& in, GDExtensionObjectPtr object) {
  if (object == nullptr) return nullptr;
  Engine::Internals::Live* l = in.live(object);
  if (l == nullptr) throw std::invalid_argument("a call on an object that is not alive");
  return l->record.instance;
}

}  // namespace

CallResult Engine::call(std::string_view class_name, std::string_view method_name,
                        const std::vector<Variant>& args, GDExtensionObjectPtr object) {
  Internals& in = *internals_;
  // Result and return slot both start as untouched_result, so a method that never writes its
  // result can be told from one that returns nil.
  CallResult r{untouched_result, {}};
  const MethodRecord* m = method(class_name, method_name);
  if (m == nullptr) {
    r.error.error = call_error_invalid_method;
    return r;
  }
  GDExtensionClassInstancePtr instance = instance_of(in, object);
  // The engine passes its own copies: the script's values are never the library's to change.
  std::vector<Variant> passed(args);
  std::vector<GDExtensionConstVariantPtr> ptrs;
  // Taken only once `passed` is complete; it does not grow afterwards, so the addresses stay valid
  // through the call.
  for (const auto& a : passed) ptrs.push_back(&a);
  Variant ret = untouched_result;
  GDExtensionCallError err{GDEXTENSION_CALL_OK, 0, 0};
  m->info.call_func(m->info.method_userdata, instance, ptrs.data(),
                    GDExtensionInt(ptrs.size()), &ret, &err);
  // Arguments remain the caller's property. One the library destroyed is no longer recognised as a
  // live Variant.
  for (size_t i = 0; i < passed.size(); ++i)
    if (HandleAccess::variant(&passed[i]) == nullptr)
      in.violation(std::string(class_name) + "." + std::string(method_name) +
                   ": the call destroyed its argument " + std::to_string(i));
  if (HandleAccess::variant(&ret) == nullptr) {
    in.violation(std::string(class_name) + "." + std::string(method_name) +
                 ": the call left its result destroyed or foreign");
  } else {
    r.value = ret;
    check_typed_arrays(in, r.value, std::string(class_name) + "." + std::string(method_name));
  }
  // Copied whether or not the call succeeded, so check the error before trusting the value. The
  // argument count is not tested here; that is left to call_func.
  r.error = {int32_t(err.error), err.argument, err.expected};
  return r;
}

Variant Engine::ptrcall(std::string_view class_name, std::string_view method_name,
                        const std::vector<Variant>& args, GDExtensionObjectPtr object,
                        const std::optional<Variant>& prepared) {
  Internals& in = *internals_;
  const MethodRecord* m = method(class_name, method_name);
  if (m == nullptr) throw std::invalid_argument("no such method");
  // Defaults are not filled in on this path: a method with three parameters, one of them
  // defaulted, still needs three arguments.
  if (args.size() != m->arguments.size())
    throw std::invalid_argument("a typed call passes every parameter");
  GDExtensionClassInstancePtr instance = instance_of(in, object);
  // Each slot is allocated on its own, so its address holds when the vector grows; `ptrs` already
  // points at the earlier ones.
  std::vector<std::unique_ptr<NativeSlot>> slots;
  std::vector<GDExtensionConstTypePtr> ptrs;
  for (size_t i = 0; i < args.size(); ++i) {
    const ArgumentRecord& a = m->arguments[i];
    slots.push_back(std::make_unique<NativeSlot>(in, a.type, a.class_name, args[i]));
    ptrs.push_back(slots.back()->address());
  }
  std::unique_ptr<NativeSlot> ret;
  // The result slot exists before the call and starts from `prepared`, or from nil. A method
  // without a result gets a null address instead.
  if (m->has_return)
    ret = std::make_unique<NativeSlot>(in, m->return_type, m->return_value.class_name,
                                       prepared.value_or(Variant()));
  m->info.ptrcall_func(m->info.method_userdata, instance, ptrs.data(),
                       ret ? ret->address() : nullptr);
  Variant out = ret ? ret->read() : Variant();
  check_typed_arrays(in, out, std::string(class_name) + "." + std::string(method_name));
  for (size_t i = 0; i < slots.size(); ++i) (void)slots[i]->read();
  return out;
}

// Passes the pointers through as they are, with no slots, no count and no check of the result. The
// caller must supply memory laid out as the method's registered types demand.
void Engine::ptrcall_native(std::string_view class_name, std::string_view method_name,
                            const void* const* args, void* r_ret, GDExtensionObjectPtr object) {
  const MethodRecord* m = method(class_name, method_name);
  if (m == nullptr) throw std::invalid_argument("no such method");
  m->info.ptrcall_func(m->info.method_userdata, instance_of(*internals_, object), args, r_ret);
}

}  // namespace ves::host
