#include "engine.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "shared_library.hpp"

namespace ves::host {

namespace {

Engine* g_current = nullptr;

Engine& cur() {
  if (g_current == nullptr) throw std::logic_error("no engine is running");
  return *g_current;
}

void i_get_version(e::EngineVersion* r) { cur().version(r); }
void i_print_error(const char* d, const char* f, const char* file, int32_t line, e::Bool n) {
  cur().on_print_error(d, f, file, line, n != 0);
}
e::Bool i_has_feature(const char* feature) { return cur().on_has_feature(feature) ? 1 : 0; }
void i_register_class(e::LibraryPtr l, const e::StringName* n, const e::StringName* p,
                      const e::ClassCreationInfo* i) {
  cur().on_register_class(l, n, p, i);
}
void i_register_method(e::LibraryPtr l, const e::StringName* c, const e::ClassMethodInfo* i) {
  cur().on_register_method(l, c, i);
}
void i_unregister_class(e::LibraryPtr l, const e::StringName* n) {
  cur().on_unregister_class(l, n);
}
void* i_get_class_tag(const e::StringName* n) { return cur().on_get_class_tag(n); }
e::ObjectPtr i_construct_object(const e::StringName* n) { return cur().on_construct_object(n); }
void i_set_instance(e::ObjectPtr o, const e::StringName* c, e::ClassInstancePtr i) {
  cur().on_set_instance(o, c, i);
}
void i_set_instance_binding(e::ObjectPtr o, void* t, void* b,
                            const e::InstanceBindingCallbacks* cb) {
  cur().on_set_instance_binding(o, t, b, cb);
}
uint64_t i_get_instance_id(e::ObjectPtr o) { return cur().on_get_instance_id(o); }
void i_notification(e::ObjectPtr o, int32_t what) { cur().on_notification(o, what); }
e::Bool i_color_html_is_valid(const e::String* s) {
  return cur().on_color_html_is_valid(s) ? 1 : 0;
}
void i_color_html(const e::String* s, e::Color* r) { cur().on_color_html(s, r); }

e::InterfaceFunction global_lookup(const char* name) { return cur().lookup(name); }

template <class F>
e::InterfaceFunction as_fn(F f) {
  return reinterpret_cast<e::InterfaceFunction>(f);
}

const std::map<std::string, e::InterfaceFunction, std::less<>>& interface_table() {
  static const std::map<std::string, e::InterfaceFunction, std::less<>> table = {
      {"get_godot_version", as_fn(&i_get_version)},
      {"print_error", as_fn(&i_print_error)},
      {"has_feature", as_fn(&i_has_feature)},
      {"classdb_register_extension_class", as_fn(&i_register_class)},
      {"classdb_register_extension_class_method", as_fn(&i_register_method)},
      {"classdb_unregister_extension_class", as_fn(&i_unregister_class)},
      {"classdb_get_class_tag", as_fn(&i_get_class_tag)},
      {"classdb_construct_object", as_fn(&i_construct_object)},
      {"object_set_instance", as_fn(&i_set_instance)},
      {"object_set_instance_binding", as_fn(&i_set_instance_binding)},
      {"object_get_instance_id", as_fn(&i_get_instance_id)},
      {"object_notification", as_fn(&i_notification)},
      {"color_html_is_valid", as_fn(&i_color_html_is_valid)},
      {"color_html", as_fn(&i_color_html)},
  };
  return table;
}

// The engine's own classes an extension class may derive from.
bool is_engine_class(std::string_view name) {
  return name == "Object" || name == "RefCounted" || name == "Node";
}

std::string text_of(const e::StringName* n) { return n != nullptr ? n->utf8() : std::string{}; }

}  // namespace

Engine::Engine(Knobs knobs) : knobs_(std::move(knobs)) {
  if (g_current != nullptr) throw std::logic_error("one engine per process at a time");
  g_current = this;
}

Engine::~Engine() {
  // The engine's objects go with the engine, each instance through its class's free callback
  // while that class is still registered. The library stays mapped (it pins itself).
  while (!objects_.empty()) destroy(objects_.begin()->first);
  g_current = nullptr;
}

Engine* Engine::current() { return g_current; }

e::InterfaceFunction Engine::lookup(const char* name) {
  if (name == nullptr) return nullptr;
  asked_.insert(name);
  if (knobs_.withheld_functions.contains(name)) return nullptr;
  auto it = interface_table().find(std::string_view(name));
  return it == interface_table().end() ? nullptr : it->second;
}

std::vector<std::string> Engine::functions_asked() const { return {asked_.begin(), asked_.end()}; }

std::optional<ExtensionConfig> read_extension_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  ExtensionConfig cfg;
  std::string line, section;
  auto value_of = [](const std::string& l) -> std::optional<std::string> {
    auto q1 = l.find('"');
    auto q2 = l.rfind('"');
    if (q1 == std::string::npos || q2 <= q1) return std::nullopt;
    return l.substr(q1 + 1, q2 - q1 - 1);
  };
  auto key_of = [](const std::string& l) {
    auto eq = l.find('=');
    std::string k = l.substr(0, eq);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    return k;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    if (line.find('=') == std::string::npos) continue;
    auto v = value_of(line);
    if (!v) continue;
    std::string key = key_of(line);
    if (section == "configuration" && key == "entry_symbol") cfg.entry_symbol = *v;
    if (section == "libraries" && key == kLibraryKey) {
      std::string p = *v;
      // The engine resolves project paths; here they are taken beside the file.
      if (p.starts_with("res://")) p = p.substr(6);
      cfg.library = file.parent_path() / p;
    }
  }
  if (cfg.entry_symbol.empty() || cfg.library.empty()) return std::nullopt;
  return cfg;
}

bool Engine::load(const std::filesystem::path& gdextension_file, std::string* why) {
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  auto cfg = read_extension_config(gdextension_file);
  if (!cfg) return fail("no entry symbol or library in " + gdextension_file.string());
  std::string reason;
  dl_handle_ = open_library(cfg->library, reason);
  if (dl_handle_ == nullptr) return fail(reason);
  void* sym = find_symbol(dl_handle_, cfg->entry_symbol);
  if (sym == nullptr) return fail("entry symbol " + cfg->entry_symbol + " not found");
  if (!enter(reinterpret_cast<e::EntryFn>(sym))) return fail("the entry refused to load");
  return true;
}

bool Engine::enter(e::EntryFn entry) {
  init_ = {};
  return entry(&global_lookup, library_token_, &init_) != 0;
}

void Engine::initialize(int32_t level) {
  if (init_.initialize != nullptr) init_.initialize(init_.userdata, level);
}

void Engine::deinitialize(int32_t level) {
  if (init_.deinitialize != nullptr) init_.deinitialize(init_.userdata, level);
}

void Engine::on_print_error(const char* description, const char* function, const char* file,
                            int32_t line, bool editor_notify) {
  errors_.push_back({description ? description : "", function ? function : "",
                     file ? file : "", line, editor_notify});
}

bool Engine::on_has_feature(const char* feature) {
  std::string_view f = feature != nullptr ? feature : "";
  switch (knobs_.precision) {
    case Precision::single: return f == "single";
    case Precision::double_: return f == "double";
    case Precision::neither: return false;
    case Precision::both: return f == "single" || f == "double";
  }
  return false;
}

ClassRecord* Engine::find_live(std::string_view name) {
  auto it = live_classes_.find(name);
  return it == live_classes_.end() ? nullptr : &it->second;
}

const ClassRecord* Engine::live_class(std::string_view name) const {
  auto it = live_classes_.find(name);
  return it == live_classes_.end() ? nullptr : &it->second;
}

void Engine::on_register_class(e::LibraryPtr library, const e::StringName* name,
                               const e::StringName* parent, const e::ClassCreationInfo* info) {
  ClassRecord rec;
  rec.name = text_of(name);
  rec.parent = text_of(parent);
  rec.info = info != nullptr ? *info : e::ClassCreationInfo{};
  rec.library = library;
  registrations_.push_back(rec);
  events_.push_back("register " + rec.name);
  auto refuse = [&](const std::string& why) {
    engine_messages_.push_back("class " + rec.name + " refused: " + why);
  };
  if (library != library_token_) return refuse("unknown library");
  if (info == nullptr) return refuse("no creation info");
  if (find_live(rec.name) != nullptr || is_engine_class(rec.name)) return refuse("exists");
  if (!is_engine_class(rec.parent) && find_live(rec.parent) == nullptr)
    return refuse("unknown parent " + rec.parent);
  if (knobs_.refused_classes.contains(rec.name)) return refuse("refused by the test");
  live_classes_.emplace(rec.name, rec);
}

void Engine::on_register_method(e::LibraryPtr library, const e::StringName* class_name,
                                const e::ClassMethodInfo* info) {
  std::string cls = text_of(class_name);
  ClassRecord* c = find_live(cls);
  if (c == nullptr || library != library_token_ || info == nullptr || info->name == nullptr) {
    engine_messages_.push_back("method for unknown class " + cls);
    return;
  }
  MethodRecord m;
  m.name = info->name->utf8();
  m.info = *info;
  // The description is released after registration: keep copies, not its pointers.
  m.info.name = nullptr;
  m.info.arguments_info = nullptr;
  m.info.arguments_metadata = nullptr;
  m.info.return_value_info = nullptr;
  m.info.default_arguments = nullptr;
  for (uint32_t i = 0; i < info->argument_count; ++i) {
    ArgumentRecord a;
    a.name = text_of(info->arguments_info[i].name);
    a.type = info->arguments_info[i].type;
    a.metadata = info->arguments_metadata != nullptr ? info->arguments_metadata[i]
                                                     : e::metadata_none;
    m.arguments.push_back(a);
  }
  m.has_return = info->has_return_value != 0;
  if (m.has_return && info->return_value_info != nullptr) {
    m.return_type = info->return_value_info->type;
    m.return_usage = info->return_value_info->usage;
  }
  m.return_metadata = info->return_value_metadata;
  for (const auto& existing : c->methods) {
    if (existing.name == m.name) {
      engine_messages_.push_back("method " + cls + "." + m.name + " exists");
      return;
    }
  }
  events_.push_back("method " + cls + "." + m.name);
  c->methods.push_back(std::move(m));
}

void Engine::on_unregister_class(e::LibraryPtr library, const e::StringName* name) {
  std::string n = text_of(name);
  events_.push_back("unregister " + n);
  if (library != library_token_ || live_classes_.erase(n) == 0)
    engine_messages_.push_back("unregister of unknown class " + n);
}

void* Engine::on_get_class_tag(const e::StringName* name) {
  return find_live(text_of(name));
}

ObjectRecord* Engine::find_object(e::ObjectPtr object) {
  auto it = objects_.find(object);
  return it == objects_.end() ? nullptr : it->second.get();
}

const ObjectRecord* Engine::object(e::ObjectPtr object) const {
  auto it = objects_.find(object);
  return it == objects_.end() ? nullptr : it->second.get();
}

e::ObjectPtr Engine::construct_base(std::string_view class_name) {
  if (!is_engine_class(class_name)) return nullptr;
  auto rec = std::make_unique<ObjectRecord>();
  rec->id = next_id_++;
  rec->base_class = std::string(class_name);
  e::ObjectPtr p = rec.get();
  objects_.emplace(p, std::move(rec));
  return p;
}

e::ObjectPtr Engine::on_construct_object(const e::StringName* name) {
  return construct_base(text_of(name));
}

void Engine::on_set_instance(e::ObjectPtr object, const e::StringName* class_name,
                             e::ClassInstancePtr instance) {
  ObjectRecord* o = find_object(object);
  if (o == nullptr) {
    engine_messages_.push_back("instance set on an unknown object");
    return;
  }
  o->extension_class = text_of(class_name);
  o->instance = instance;
}

void Engine::on_set_instance_binding(e::ObjectPtr object, void* token, void* binding,
                                     const e::InstanceBindingCallbacks* callbacks) {
  ObjectRecord* o = find_object(object);
  if (o == nullptr) return;
  o->binding_token = token;
  o->binding = binding;
  o->binding_callbacks = callbacks != nullptr ? *callbacks : e::InstanceBindingCallbacks{};
}

uint64_t Engine::on_get_instance_id(e::ObjectPtr object) {
  ObjectRecord* o = find_object(object);
  return o != nullptr ? o->id : 0;
}

void Engine::on_notification(e::ObjectPtr object, int32_t what) {
  if (ObjectRecord* o = find_object(object)) o->notifications.push_back(what);
}

bool Engine::on_color_html_is_valid(const e::String* code) {
  std::string c = code != nullptr ? code->utf8() : std::string{};
  color_calls_.push_back("html_is_valid " + c);
  return e::Color::html_is_valid(c);
}

void Engine::on_color_html(const e::String* code, e::Color* r_color) {
  std::string c = code != nullptr ? code->utf8() : std::string{};
  color_calls_.push_back("html " + c);
  auto parsed = e::Color::html(c);
  if (!parsed) {
    // The engine complains about an invalid code and answers the default colour.
    engine_messages_.push_back("invalid color code: " + c);
    parsed = e::Color{};
  }
  if (r_color != nullptr) *r_color = *parsed;
}

e::ObjectPtr Engine::instantiate(std::string_view class_name, bool notify_postinitialize) {
  const ClassRecord* c = live_class(class_name);
  if (c == nullptr || c->info.create_instance_func == nullptr) return nullptr;
  return c->info.create_instance_func(c->info.class_userdata, notify_postinitialize ? 1 : 0);
}

e::ClassInstancePtr Engine::recreate(e::ObjectPtr object) {
  ObjectRecord* o = find_object(object);
  if (o == nullptr) return nullptr;
  const ClassRecord* c = live_class(o->extension_class);
  if (c == nullptr || c->info.recreate_instance_func == nullptr) return nullptr;
  // As on a reload: the old instance is freed before the object gets a new one.
  if (o->instance != nullptr && c->info.free_instance_func != nullptr) {
    c->info.free_instance_func(c->info.class_userdata, o->instance);
    ++instances_freed_;
  }
  o->instance = nullptr;
  return c->info.recreate_instance_func(c->info.class_userdata, object);
}

void Engine::destroy(e::ObjectPtr object) {
  ObjectRecord* o = find_object(object);
  if (o == nullptr) return;
  if (o->instance != nullptr) {
    if (const ClassRecord* c = live_class(o->extension_class);
        c != nullptr && c->info.free_instance_func != nullptr) {
      c->info.free_instance_func(c->info.class_userdata, o->instance);
      ++instances_freed_;
    }
  }
  if (o->binding_callbacks.free_callback != nullptr)
    o->binding_callbacks.free_callback(o->binding_token, object, o->binding);
  objects_.erase(object);
}

void Engine::free_object(e::ObjectPtr object) {
  ObjectRecord* o = find_object(object);
  if (o == nullptr) return;
  if (o->base_class == "RefCounted") {
    unreference(object);
    return;
  }
  destroy(object);
}

void Engine::reference(e::ObjectPtr object) {
  if (ObjectRecord* o = find_object(object)) ++o->references;
}

void Engine::unreference(e::ObjectPtr object) {
  ObjectRecord* o = find_object(object);
  if (o == nullptr) return;
  if (--o->references <= 0) destroy(object);
}

e::ClassCallVirtual Engine::get_virtual(std::string_view class_name, std::string_view name,
                                        uint32_t hash) const {
  const ClassRecord* c = live_class(class_name);
  if (c == nullptr || c->info.get_virtual_func == nullptr) return nullptr;
  e::StringName n(name);
  return c->info.get_virtual_func(c->info.class_userdata, &n, hash);
}

const MethodRecord* Engine::method(std::string_view class_name, std::string_view method) const {
  const ClassRecord* c = live_class(class_name);
  if (c == nullptr) return nullptr;
  for (const auto& m : c->methods)
    if (m.name == method) return &m;
  return nullptr;
}

CallResult Engine::call(std::string_view class_name, std::string_view method_name,
                        const std::vector<e::Variant>& args, e::ObjectPtr object) {
  CallResult r{untouched_result, {}};
  const MethodRecord* m = method(class_name, method_name);
  if (m == nullptr) {
    r.error.error = e::call_error_invalid_method;
    return r;
  }
  std::vector<const e::Variant*> ptrs;
  for (const auto& a : args) ptrs.push_back(&a);
  e::ClassInstancePtr inst = nullptr;
  if (object != nullptr)
    if (const ObjectRecord* o = this->object(object)) inst = o->instance;
  m->info.call_func(m->info.method_userdata, inst, ptrs.data(), int64_t(ptrs.size()), &r.value,
                    &r.error);
  return r;
}

void Engine::ptrcall(std::string_view class_name, std::string_view method_name,
                     const void* const* args, void* r_ret, e::ObjectPtr object) {
  const MethodRecord* m = method(class_name, method_name);
  if (m == nullptr) throw std::invalid_argument("no such method");
  e::ClassInstancePtr inst = nullptr;
  if (object != nullptr)
    if (const ObjectRecord* o = this->object(object)) inst = o->instance;
  m->info.ptrcall_func(m->info.method_userdata, inst, args, r_ret);
}

}  // namespace ves::host
