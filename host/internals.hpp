#pragma once
// The engine's private state behind Engine: its objects, method binds, Ref slots, memory
// blocks and the strict checks the interface functions share.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"
#include "handles.hpp"

namespace ves::host {

struct Engine::Internals final {
  explicit Internals(Engine& e);
  Engine& engine;

  struct Live final {
    std::shared_ptr<Object> object;
    ObjectRecord record{};
    // The engine keeps the library's callbacks record by address, as the real one does.
    const GDExtensionInstanceBindingCallbacks* callbacks = nullptr;
    bool dying = false;  // RefCounted.unreference reached zero; object_destroy must follow
  };
  // Node-based: callbacks into the library may add objects while one is being freed.
  std::map<const void*, Live> objects{};
  GDExtensionObjectPtr os = nullptr;
  GDExtensionObjectPtr classdb = nullptr;

  // An engine method behind a method bind: the typed call with the object it runs on.
  struct Bind final {
    std::string cls{};
    std::string name{};
    int64_t hash = 0;
    std::vector<VariantType> params{};
    bool has_return = false;
    VariantType ret = VariantType::nil;
    void (*ptrcall)(Internals& in, Live& self, const GDExtensionConstTypePtr* args,
                    GDExtensionTypePtr r_ret) = nullptr;
  };
  std::vector<std::unique_ptr<Bind>> binds{};
  const Bind* bind(const void* p) const;

  // Ref slots the engine made (a ptrcall's RefCounted result); each holds an Object* or null.
  std::set<const void*> ref_slots{};
  // StringNames made with p_is_static (by their nodes): the engine keeps the library's text for
  // the whole process and such a name must never be destroyed.
  std::set<const void*> static_names{};
  // Blocks handed out by mem_alloc2, with their sizes.
  std::map<const void*, size_t> blocks{};

  // This engine's scenario: the values its library has made are counted under it.
  uint64_t scenario = 0;

  GDExtensionGodotVersion2 version{};
  std::filesystem::path library_path{};
  // While a class's free callback runs, unregistering it is the library's fault, not a race.
  int32_t initialising_level = -1;

  // A broken rule: the engine's error line, recorded; fails the scenario.
  void violation(std::string text);
  // The engine's own complaint about a request it refuses (an error, not a broken rule).
  void message(std::string text);

  Live* live(const void* p);
  // The live object behind a pointer the library passed, or null with a violation.
  Live* need_object(const void* p, std::string_view function);
  std::shared_ptr<Object> make_engine_object(std::string_view cls);
  // Objects made by the engine for the library (construct_object3 semantics: a RefCounted
  // comes with its first reference taken, unless `referenced` says otherwise).
  GDExtensionObjectPtr adopt(std::shared_ptr<Object> o, bool counted, bool referenced = true);
  // A Ref or Variant taking a reference of a RefCounted, as the engine's init_ref does: the
  // first one takes over the count the object was made with, every later one adds one, and
  // none is taken of an object whose count reached zero (false).
  bool take_reference(Live& l);
  void destroy(const void* p);

  bool is_engine_class(std::string_view cls) const;
  // An engine class the library can reach now: the levels run so far have registered it.
  bool engine_class_present(std::string_view cls) const;
  // An engine class present now, or a registered extension class.
  bool class_exists(std::string_view cls) const;
  // The class and every class it inherits, nearest first (extension classes included).
  std::vector<std::string> chain(std::string_view cls) const;
  bool inherits(std::string_view cls, std::string_view base) const;
  // The class an object answers to (its extension class when it has an instance).
  std::string class_of(const Live& l) const;
};

// The interface table (interface.cpp): the function the lookup answers for a 4.7 name, or
// null for a name the engine does not have.
GDExtensionInterfaceFunctionPtr interface_function(std::string_view name);
// True for names that exist only in engines built with deprecated functions.
bool deprecated_interface_function(std::string_view name);
GDExtensionInterfaceFunctionPtr engine_lookup(const char* name);
// The engine's methods behind method binds, made once per engine.
void add_engine_binds(Engine::Internals& in);

// Storage laid out as a parameter or result of the given type, as the engine builds it for a
// typed call, with the value read back afterwards.
class NativeSlot final {
 public:
  NativeSlot(Engine::Internals& in, VariantType type, const std::string& class_name,
             const Variant& value);
  ~NativeSlot();
  NativeSlot(const NativeSlot&) = delete;
  NativeSlot& operator=(const NativeSlot&) = delete;
  void* address() { return storage_; }
  Variant read() const;

 private:
  Engine::Internals& in_;
  VariantType type_;
  bool ref_ = false;  // a Ref slot (RefCounted class)
  alignas(16) unsigned char storage_[24]{};
};

}  // namespace ves::host
