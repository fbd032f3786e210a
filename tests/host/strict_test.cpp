// The engine's strict checks, driven from a library that lives in this test: each case breaks
// one rule (a name outside 4.7, a foreign or destroyed handle, a record that breaks its layout,
// a wrong hash) and the engine must refuse it the way it says, without reading through what it
// was handed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine.hpp"
#include "facts.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
namespace facts = ves::host::facts;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---- a library inside the test ------------------------------------------------------------------

GDExtensionInterfaceGetProcAddress g_lookup = nullptr;
GDExtensionClassLibraryPtr g_library = nullptr;
// Log of level callbacks, one entry such as "init 2" per call. It outlives any single engine, so a
// test that compares it must clear it first.
std::vector<std::string> g_levels;
// Names handed to register_class, waiting to be unregistered. A name is listed before the engine
// answers, so a refused class is in here too.
std::vector<std::string> g_registered;

template <class F>
F fn(const char* name) {
  // Nothing checks that F matches the name, so the two must be kept in step by hand at each call.
  // A name the engine refuses gives a null pointer, which must not be called; cases that expect a
  // refusal use g_lookup directly.
  return reinterpret_cast<F>(g_lookup(name));
}

void on_initialize(void*, GDExtensionInitializationLevel l) {
  g_levels.push_back("init " + std::to_string(int(l)));
}
void on_deinitialize(void*, GDExtensionInitializationLevel l) {
  g_levels.push_back("deinit " + std::to_string(int(l)));
  // Core is the last level to go down, so the classes are unregistered once, after every higher
  // level has had its callback.
  if (l != GDEXTENSION_INITIALIZATION_CORE) return;
  // Whatever the case registered goes with the library, as a library's teardown does.
  for (const auto& name : std::exchange(g_registered, {})) {
    // The exchange above empties the global list before the first call, so the next engine in the
    // same process starts with nothing to unregister.
    e::StringName n(name);
    fn<GDExtensionInterfaceClassdbUnregisterExtensionClass>("classdb_unregister_extension_class")(
        g_library, &n);
  }
}

// Keeps the lookup and the library handle in globals, because the helpers and table rows below
// have no other way to reach them. Each new engine that enters overwrites both, so only the latest
// engine can be driven at a time.
GDExtensionBool test_entry(GDExtensionInterfaceGetProcAddress lookup,
                           GDExtensionClassLibraryPtr library, GDExtensionInitialization* init) {
  g_lookup = lookup;
  g_library = library;
  init->minimum_initialization_level = GDEXTENSION_INITIALIZATION_SCENE;
  init->initialize = &on_initialize;
  init->deinitialize = &on_deinitialize;
  return 1;
}

// Engine values made by the engine itself: the host's value types are its handles.
const e::StringName kEmptyName{};
const e::String kEmptyText{};

// Builds a parameter or result record with no hint. The record holds pointers only, so the name
// passed in must outlive its use, while the empty name and text are globals for that reason. The
// casts are needed because the interface declares these fields as pointers to mutable data.
GDExtensionPropertyInfo plain(GDExtensionVariantType type, const e::StringName* name) {
  return {type, const_cast<e::StringName*>(name), const_cast<e::StringName*>(&kEmptyName), 0,
          const_cast<e::String*>(&kEmptyText), 6};
}

// These callbacks do nothing but give the records a non-null address, since the engine refuses a
// record whose required callback is missing.
void ignore_call(void*, GDExtensionClassInstancePtr, const GDExtensionConstVariantPtr*,
                 GDExtensionInt, GDExtensionVariantPtr, GDExtensionCallError*) {}
void ignore_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr*,
                    GDExtensionTypePtr) {}
// A class registered with this callback can be looked up but yields no object. A test that
// instantiates its class puts its own create callback in the record.
GDExtensionObjectPtr no_create(void*, GDExtensionBool) { return nullptr; }
void no_free(void*, GDExtensionClassInstancePtr) {}

// The braces zero every field, and the three set here make a record the engine accepts. A case can
// then spoil a single field and know that the violation comes from it.
GDExtensionClassCreationInfo6 creation() {
  GDExtensionClassCreationInfo6 info{};
  info.is_exposed = 1;
  info.create_instance_func = &no_create;
  info.free_instance_func = &no_free;
  return info;
}

void register_class(const char* name, const char* parent = "RefCounted",
                    GDExtensionClassCreationInfo6 info = creation()) {
  // The handles die when this function returns, so they are valid only for the registration call
  // itself.
  e::StringName n(name), p(parent);
  g_registered.push_back(name);
  fn<GDExtensionInterfaceClassdbRegisterExtensionClass6>("classdb_register_extension_class6")(
      g_library, &n, &p, &info);
}

// A one-argument method record of class Probe, with `edit` applied before registering.
void register_method(const std::function<void(GDExtensionClassMethodInfo&,
                                              GDExtensionPropertyInfo&)>& edit) {
  // The class has to exist before a method can be added to it, so each call registers Probe anew.
  // Call it once per engine.
  register_class("Probe");
  e::StringName name("m"), arg("a"), cls("Probe");
  GDExtensionPropertyInfo argument = plain(GDEXTENSION_VARIANT_TYPE_INT, &arg);
  GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  GDExtensionClassMethodInfo m{};
  m.name = &name;
  m.call_func = &ignore_call;
  m.ptrcall_func = &ignore_ptrcall;
  m.method_flags = GDEXTENSION_METHOD_FLAG_NORMAL;
  m.argument_count = 1;
  m.arguments_info = &argument;
  m.arguments_metadata = &metadata;
  // The edit runs last, when the record is complete and valid. Since m.arguments_info points at
  // argument, a change made through either reference reaches the engine.
  edit(m, argument);
  fn<GDExtensionInterfaceClassdbRegisterExtensionClassMethod>(
      "classdb_register_extension_class_method")(g_library, &cls, &m);
}

// A static method of class `cls` (registered here) answering `result`, with its arguments.
void register_static(const char* cls, const char* name, GDExtensionPropertyInfo* result,
                     GDExtensionClassMethodCall call, GDExtensionClassMethodPtrCall ptrcall,
                     std::vector<GDExtensionPropertyInfo> args = {}) {
  // Registers the class as well, so a second method for the same class cannot be added by calling
  // this again on one engine.
  register_class(cls);
  e::StringName n(name), c(cls);
  // One zeroed entry per argument, meaning no metadata. This vector and args both stay alive until
  // the registration call has returned, because the record only points into them.
  std::vector<GDExtensionClassMethodArgumentMetadata> metadata(args.size());
  GDExtensionClassMethodInfo m{};
  m.name = &n;
  m.call_func = call;
  m.ptrcall_func = ptrcall;
  m.method_flags = GDEXTENSION_METHOD_FLAG_NORMAL | GDEXTENSION_METHOD_FLAG_STATIC;
  m.has_return_value = 1;
  m.return_value_info = result;
  m.argument_count = uint32_t(args.size());
  m.arguments_info = args.data();
  m.arguments_metadata = metadata.data();
  fn<GDExtensionInterfaceClassdbRegisterExtensionClassMethod>(
      "classdb_register_extension_class_method")(g_library, &c, &m);
}

// An engine with the test library entered and its levels up to scene initialised, which is the
// state the cases start from.
struct Running final {
  e::Engine engine{};
  Running() {
    g_levels.clear();
    EXPECT_TRUE(engine.enter(&test_entry));
    engine.initialize(e::level_scene);
  }
  // An engine that ends with violations still recorded kills the process, as the last test shows.
  // This body runs before the engine member is destroyed, so what a case provoked is dropped in
  // time. A test that cares must look at its violations before this object goes.
  ~Running() { (void)engine.take_violations(); }
};

// ---- the table ----------------------------------------------------------------------------------

struct StrictCase final {
  // Names the row in failure output.
  const char* rule;
  // Performs the one forbidden step on a running engine and checks its direct answer. An ASSERT
  // inside returns from this function only, and the loop still checks the violations afterwards.
  std::function<void(e::Engine&)> act;
  // A violation containing this text; empty when the engine refuses quietly (an error of its
  // own, no broken rule).
  const char* violation;
  // An engine message containing this text, when the case expects one.
  const char* message = "";
};

// Rows do not depend on each other, since each gets an engine of its own. A row with an empty
// violation text asserts that no rule was broken, not that the violation is ignored.
const StrictCase kCases[] = {
    {"a constructed String given to variant_stringify, which constructs into raw storage",
     [](e::Engine&) {
       e::Variant value(int64_t{12});
       // Bare bytes stand in for the library's own storage, so that the test, and no C++
       // destructor, decides when a value is made and destroyed.
       alignas(8) unsigned char text[8];
       fn<GDExtensionInterfaceStringNewWithUtf8Chars>("string_new_with_utf8_chars")(text, "old");
       fn<GDExtensionInterfaceVariantStringify>("variant_stringify")(&value, text);
       // The violation is recorded but the call still goes through: the slot now holds the new
       // text and needs exactly one destruction.
       EXPECT_EQ(reinterpret_cast<e::String*>(text)->utf8(), "12");
       fn<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
           GDEXTENSION_VARIANT_TYPE_STRING)(text);
     },
     "variant_stringify: the result slot holds a live String"},
    {"a name no 4.7 engine has",
     [](e::Engine&) { EXPECT_EQ(g_lookup("object_notification"), nullptr); },
     "Attempt to get non-existent interface function: 'object_notification'."},
    {"a name only engines built with deprecated functions have",
     [](e::Engine&) { EXPECT_EQ(g_lookup("classdb_construct_object2"), nullptr); },
     "deprecated"},
    {"a withheld name answers null as a missing one, without a broken rule",
     [](e::Engine& engine) {
       // Withholding works on an engine already running: the next lookup of this name answers
       // null.
       engine.knobs().withheld_functions.insert("print_error");
       EXPECT_EQ(g_lookup("print_error"), nullptr);
     },
     "", "Attempt to get non-existent interface function: 'print_error'."},
    {"a class name that is the library's own text",
     [](e::Engine& engine) {
       // The interface takes untyped pointers, so the compiler accepts the address of a
       // std::string here. The register_class helper cannot be used, because it would wrap the
       // text in a real StringName.
       std::string own = "Own";
       e::StringName parent("RefCounted");
       GDExtensionClassCreationInfo6 info = creation();
       fn<GDExtensionInterfaceClassdbRegisterExtensionClass6>("classdb_register_extension_class6")(
           g_library, &own, &parent, &info);
       EXPECT_EQ(engine.live_class("Own"), nullptr);
     },
     "classdb_register_extension_class6: the class name is no live value"},
    {"a class name already destroyed",
     [](e::Engine& engine) {
       // An e::StringName would be destroyed a second time at the end of the scope. With plain
       // bytes the name is destroyed once, below, and its address can still be passed on
       // afterwards.
       alignas(8) unsigned char name[8];
       fn<GDExtensionInterfaceStringNameNewWithUtf8Chars>("string_name_new_with_utf8_chars")(
           name, "Gone");
       fn<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
           GDEXTENSION_VARIANT_TYPE_STRING_NAME)(name);
       e::StringName parent("RefCounted");
       GDExtensionClassCreationInfo6 info = creation();
       fn<GDExtensionInterfaceClassdbRegisterExtensionClass6>("classdb_register_extension_class6")(
           g_library, name, &parent, &info);
       EXPECT_EQ(engine.live_class("Gone"), nullptr);
     },
     "the class name is no live value"},
    {"a creation record without its free callback",
     [](e::Engine& engine) {
       GDExtensionClassCreationInfo6 info = creation();
       // This row expects two traces of the refusal: the violation names the missing callback, and
       // an engine message says the class was refused.
       info.free_instance_func = nullptr;
       register_class("NoFree", "RefCounted", info);
       EXPECT_EQ(engine.live_class("NoFree"), nullptr);
     },
     "no free_instance_func", "class NoFree refused"},
    {"a creation record with a flag byte that is no bool",
     [](e::Engine&) {
       GDExtensionClassCreationInfo6 info = creation();
       // The flag is a byte, so it can carry values other than 0 and 1, and 2 is the smallest of
       // them.
       info.is_runtime = 2;
       register_class("Odd", "RefCounted", info);
     },
     "is_runtime is neither 0 nor 1"},
    {"a parameter without its hint text",
     [](e::Engine& engine) {
       // The class Probe is registered properly and only its method is turned down, which is why
       // the lookup below asks for the method and not for the class.
       register_method([](auto&, GDExtensionPropertyInfo& a) { a.hint_string = nullptr; });
       EXPECT_EQ(engine.method("Probe", "m"), nullptr);
     },
     "argument 0: the hint text is no live String"},
    {"a parameter without its class name",
     [](e::Engine&) {
       register_method([](auto&, GDExtensionPropertyInfo& a) { a.class_name = nullptr; });
     },
     "argument 0: the class name is no live StringName"},
    {"a method without its typed call",
     [](e::Engine&) {
       register_method([](GDExtensionClassMethodInfo& m, auto&) { m.ptrcall_func = nullptr; });
     },
     "no ptrcall_func"},
    {"a method flag the engine does not know",
     [](e::Engine&) {
       // Or-ing keeps the normal flag in place, so the extra bit is the only thing wrong with the
       // record.
       register_method([](GDExtensionClassMethodInfo& m, auto&) { m.method_flags |= 64; });
     },
     "unknown method flags"},
    {"an array-type hint on a parameter that is no Array",
     [](e::Engine&) {
       // The same hint value is accepted further down on an Array result. Here the parameter stays
       // an int, and that mismatch is what breaks the rule.
       register_method([](auto&, GDExtensionPropertyInfo& a) { a.hint = 31; });
     },
     "array-type hint"},
    {"float metadata on an int parameter",
     [](e::Engine&) {
       register_method([](GDExtensionClassMethodInfo& m, auto&) {
         // Static because register_method hands the record to the engine after this function has
         // returned; a local variable would be gone by then.
         static GDExtensionClassMethodArgumentMetadata wrong =
             GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT;
         m.arguments_metadata = &wrong;
       });
     },
     "metadata 9 does not fit type 2"},
    {"a String destroyed through a pointer the engine never made",
     [](e::Engine&) {
       std::string own = "mine";
       fn<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
           GDEXTENSION_VARIANT_TYPE_STRING)(&own);
       // The text must be intact after the refused call, which a destructor that treated these
       // bytes as a String would not leave to be the case.
       EXPECT_EQ(own, "mine") << "nothing is read or written through a foreign pointer";
     },
     "the String destructor: the String is no live value"},
    {"a Variant read from storage never constructed",
     [](e::Engine&) {
       alignas(8) unsigned char raw[24];
       // A fixed non-zero pattern makes the storage plainly different from a zeroed, empty value.
       // The engine has to answer nil because it has no record of a Variant here, not because of
       // what the bytes contain.
       std::memset(raw, 0xAB, sizeof raw);
       EXPECT_EQ(fn<GDExtensionInterfaceVariantGetType>("variant_get_type")(raw),
                 GDEXTENSION_VARIANT_TYPE_NIL);
     },
     "variant_get_type: the Variant is no live value"},
    {"a static StringName destroyed",
     [](e::Engine&) {
       alignas(8) unsigned char name[8];
       // The last argument, 1, marks the name as static. Such a name belongs to the engine for
       // good, so the library must not destroy it as it would an ordinary one.
       fn<GDExtensionInterfaceStringNameNewWithLatin1Chars>("string_name_new_with_latin1_chars")(
           name, "kept", 1);
       fn<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
           GDEXTENSION_VARIANT_TYPE_STRING_NAME)(name);
     },
     "the StringName destructor: a name made with p_is_static"},
    {"a StringName passed where the engine takes a String",
     [](e::Engine&) {
       // Both kinds of handle take 8 bytes in this file, so size or address cannot tell them
       // apart; the engine has to know which type it made at this address.
       e::StringName name("x");
       fn<GDExtensionInterfaceStringToUtf8Chars>("string_to_utf8_chars")(&name, nullptr, 0);
     },
     "string_to_utf8_chars: the String is no live value"},
    {"a method bind called on an address that is no object",
     [](e::Engine&) {
       e::StringName cls("Object"), name("notification");
       // The bind itself is genuine, asked for with the right hash, so that the object pointer is
       // the only thing wrong in the call that follows.
       auto bind = fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
           &cls, &name, facts::kObjectNotification.hash);
       ASSERT_NE(bind, nullptr);
       int64_t what = 0;
       uint8_t reversed = 0;
       // A typed call takes one pointer per argument, an int as 64 bits and a bool as one byte,
       // which fixes the types of the two variables above.
       const void* args[] = {&what, &reversed};
       int not_an_object = 0;
       fn<GDExtensionInterfaceObjectMethodBindPtrcall>("object_method_bind_ptrcall")(
           bind, &not_an_object, args, nullptr);
     },
     "object_method_bind_ptrcall: an object pointer that is no live object"},
    {"an engine method called on an object of another class",
     [](e::Engine& engine) {
       e::StringName cls("OS"), name("has_feature");
       auto bind = fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
           &cls, &name, facts::kOsHasFeature.hash);
       GDExtensionObjectPtr node = engine.construct("Node");
       e::String tag("single");
       const void* args[] = {&tag};
       // 7 is no value a bool result can have. Finding it unchanged after the call shows that the
       // method never ran on the wrong object.
       uint8_t out = 7;
       fn<GDExtensionInterfaceObjectMethodBindPtrcall>("object_method_bind_ptrcall")(
           bind, node, args, &out);
       EXPECT_EQ(out, 7);
       engine.free_object(node);
     },
     "OS.has_feature called on a Node"},
    {"a Ref slot the engine did not make",
     [](e::Engine& engine) {
       GDExtensionObjectPtr mesh = engine.construct("ArrayMesh");
       void* own_slot = nullptr;
       fn<GDExtensionInterfaceRefSetObject>("ref_set_object")(&own_slot, mesh);
       // The count is still the one the object was made with, so the refused slot took no
       // reference and a single free is enough.
       EXPECT_EQ(engine.object(mesh)->references, 1);
       engine.free_object(mesh);
     },
     "ref_set_object: a Ref slot this engine did not make"},
    {"memory freed that the engine never handed out",
     [](e::Engine&) {
       // Static storage, not a block from any allocator, with the alignment a real block could
       // have. Only the engine's record of what it handed out can tell the difference.
       alignas(16) static unsigned char block[16];
       fn<GDExtensionInterfaceMemFree2>("mem_free2")(block, 0);
     },
     "mem_free2: a block this engine did not hand out"},
    {"a Variant read out as another type",
     [](e::Engine&) {
       // The text looks like a number on purpose: this function reads the stored type as it is and
       // does not convert, so "12" must not pass as an int.
       e::Variant text("12");
       int64_t out = 5;
       fn<GDExtensionInterfaceGetVariantToTypeConstructor>("get_variant_to_type_constructor")(
           GDEXTENSION_VARIANT_TYPE_INT)(&out, &text);
     },
     "a Variant holding String read as another type"},
    {"a method bind asked with a hash the method does not have",
     [](e::Engine&) {
       // Asking with a wrong hash is an ordinary failed request: the engine answers null and
       // prints a message, but no rule is broken.
       e::StringName cls("OS"), name("has_feature");
       EXPECT_EQ(fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
                     &cls, &name, facts::kOsHasFeature.hash + 1),
                 nullptr);
     },
     "", "has no hash"},
    {"an inherited method bind asked through a derived class",
     [](e::Engine&) {
       // The method is declared on Object, so the request carries the hash from there while naming
       // the derived class.
       e::StringName cls("ArrayMesh"), name("notification");
       EXPECT_NE(fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
                     &cls, &name, facts::kObjectNotification.hash),
                 nullptr);
     },
     ""},
    {"a built-in method asked with a wrong hash",
     [](e::Engine&) {
       // The hash belongs to a different method of Color, so name and hash do not match. Like a
       // wrong hash on an engine class, this gives null and a message.
       e::StringName name("html");
       EXPECT_EQ(fn<GDExtensionInterfaceVariantGetPtrBuiltinMethod>(
                     "variant_get_ptr_builtin_method")(GDEXTENSION_VARIANT_TYPE_COLOR, &name,
                                                       facts::kColorHtmlIsValid.hash),
                 nullptr);
     },
     "", "no method html"},
    {"a packed array read past its end",
     [](e::Engine&) {
       // Two elements give the valid indices 0 and 1. The first request takes the last valid one,
       // and the second, at 2, is one past the end.
       e::PackedVector3Array a(std::vector<e::Vector3>(2));
       EXPECT_NE(fn<GDExtensionInterfacePackedVector3ArrayOperatorIndex>(
                     "packed_vector3_array_operator_index")(&a, 1),
                 nullptr);
       EXPECT_EQ(fn<GDExtensionInterfacePackedVector3ArrayOperatorIndex>(
                     "packed_vector3_array_operator_index")(&a, 2),
                 nullptr);
     },
     "", "index 2 out of range"},
};

TEST(StrictEngine, RefusesEveryBrokenRuleWithoutReadingThroughIt) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    Running r;
    // Messages from entering and initialising are already in the list, so the count is taken after
    // start-up and only what the row adds is searched.
    const size_t before = r.engine.engine_messages().size();
    c.act(r.engine);
    // Taking the violations also empties the engine's list, so it can end without failing the
    // scenario.
    std::vector<std::string> got = r.engine.take_violations();
    if (*c.violation == 0) {
      EXPECT_THAT(got, IsEmpty());
    } else {
      // Exactly one: a broken rule that sets off a second violation fails as well. Being an
      // ASSERT, it ends the whole test, and later rows are then not run.
      ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
      EXPECT_THAT(got[0], HasSubstr(c.violation));
    }
    std::vector<std::string> messages(r.engine.engine_messages().begin() + long(before),
                                      r.engine.engine_messages().end());
    // Messages are checked only where the row names one, so additional output from the engine does
    // not fail a row.
    if (*c.message != 0) EXPECT_THAT(messages, Contains(HasSubstr(c.message)));
  }
}

// ---- levels, objects and calls -------------------------------------------------------------------

TEST(StrictEngine, RunsTheLevelsInTheEngineOrderUpAndBackDown) {
  // The up list is what initialising must log, and the down list what the engine's destructor must
  // log. Level 3, the editor's, appears only when the engine runs as an editor.
  struct Case final {
    bool editor;
    std::vector<std::string> up;
    std::vector<std::string> down;
  };
  const Case cases[] = {
      {true, {"init 0", "init 1", "init 2", "init 3"},
       {"deinit 3", "deinit 2", "deinit 1", "deinit 0"}},
      {false, {"init 0", "init 1", "init 2"}, {"deinit 2", "deinit 1", "deinit 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor);
    g_levels.clear();
    {
      // The inner scope ends the engine before the second comparison, because the levels come down
      // in its destructor.
      e::Knobs knobs;
      knobs.editor = c.editor;
      e::Engine engine(knobs);
      ASSERT_TRUE(engine.enter(&test_entry));
      // Asking for scene first still runs core and servers before it, one call each.
      engine.initialize(e::level_scene);
      // Outside an editor this request adds nothing to the log, and in neither case does the
      // repeated scene request below run a level again.
      engine.initialize(e::level_editor);
      engine.initialize(e::level_scene);
      EXPECT_EQ(g_levels, c.up);
      // Empties the log just before the engine goes, so that only the downward calls are compared
      // afterwards.
      g_levels.clear();
    }
    EXPECT_EQ(g_levels, c.down) << "the engine runs the levels back down when it goes";
  }
}

// What the library can reach of the engine inside each initialise call: a probe per engine
// class or singleton, answered as the callback runs.
std::vector<std::string> g_reached;
// Tells whether one named thing can be had from the engine right now. It goes through the lookup
// saved by the entry function, so that function must have run first.
bool reaches(const char* what) {
  const std::string w(what);
  // True when the engine gives a method bind for this class, name and hash. As the hashes come
  // from the facts table, a null answer means the class or method is not there yet.
  auto bind = [](const char* cls, const char* method, int64_t hash) {
    e::StringName c(cls), m(method);
    return fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(&c, &m,
                                                                                    hash) != nullptr;
  };
  if (w == "OS" || w == "ClassDB") {
    e::StringName n(what);
    return fn<GDExtensionInterfaceGlobalGetSingleton>("global_get_singleton")(&n) != nullptr;
  }
  if (w == "ClassDB.class_exists") return bind("ClassDB", "class_exists", facts::kClassDbClassExists.hash);
  if (w == "RefCounted.unreference") return bind("RefCounted", "unreference", facts::kRefCountedUnreference.hash);
  if (w == "ArrayMesh.add_surface_from_arrays")
    return bind("ArrayMesh", "add_surface_from_arrays", facts::kArrayMeshAddSurfaceFromArrays.hash);
  if (w == "new Node") {
    // Constructing is the only proof that the class can be used. The object is destroyed at once,
    // so a probe leaves nothing behind.
    e::StringName n("Node");
    GDExtensionObjectPtr o = fn<GDExtensionInterfaceClassdbConstructObject3>(
        "classdb_construct_object3")(&n);
    if (o != nullptr) fn<GDExtensionInterfaceObjectDestroy>("object_destroy")(o);
    return o != nullptr;
  }
  // A misspelt probe name fails the test here instead of passing as something the engine does not
  // offer.
  ADD_FAILURE() << "no probe " << w;
  return false;
}
// Writes one line per level, such as "0: OS RefCounted.unreference". The probes run in a fixed
// order, so that the line can be compared as text.
void probe_initialize(void*, GDExtensionInitializationLevel l) {
  std::string line = std::to_string(int(l)) + ":";
  for (const char* what : {"OS", "RefCounted.unreference", "ClassDB", "ClassDB.class_exists",
                           "new Node", "ArrayMesh.add_surface_from_arrays"})
    if (reaches(what)) line += std::string(" ") + what;
  g_reached.push_back(line);
}
GDExtensionBool probe_entry(GDExtensionInterfaceGetProcAddress lookup,
                            GDExtensionClassLibraryPtr library, GDExtensionInitialization* init) {
  // Reuses the ordinary entry for the globals, the minimum level and the teardown, and then
  // replaces only the initialise callback. The order matters, since test_entry sets that callback
  // too.
  test_entry(lookup, library, init);
  init->initialize = &probe_initialize;
  return 1;
}

TEST(StrictEngine, EngineClassesAppearWithTheLevelThatRegistersThem) {
  // Starts with a space because each probe adds its name after one, so that "2:" + all is exactly
  // the line the callback writes.
  const std::string all =
      " OS RefCounted.unreference ClassDB ClassDB.class_exists new Node "
      "ArrayMesh.add_surface_from_arrays";
  const std::pair<bool, std::vector<std::string>> cases[] = {
      // At engine start the core level runs before ClassDB is registered, and the scene types
      // come with the scene level.
      {false,
       {"0: OS RefCounted.unreference", "1: OS RefCounted.unreference ClassDB ClassDB.class_exists",
        "2:" + all}},
      {true, {"0:" + all, "1:" + all, "2:" + all}},
  };
  for (const auto& [running, want] : cases) {
    SCOPED_TRACE(running);
    g_reached.clear();
    e::Knobs knobs;
    knobs.editor = false;
    // For a library loaded into an engine that is already up, every class is there from the first
    // callback. When the engine is starting, the set grows from level to level.
    knobs.already_running = running;
    e::Engine engine(knobs);
    ASSERT_TRUE(engine.enter(&probe_entry));
    engine.initialize(e::level_scene);
    EXPECT_EQ(g_reached, want);
    EXPECT_THAT(engine.violations(), IsEmpty());
  }
}

// A class whose create sends the post-initialise notification `g_posts` times.
int g_posts = 1;
// Only the address is used, as the non-null instance pointer attached to each object.
int g_instance = 0;
// Follows the steps a library's create callback takes: construct the engine's base class, attach
// the extension instance under the derived name, then send the notification. The class is
// registered with Node as its parent, and the base constructed here has to agree with that.
GDExtensionObjectPtr counted_create(void*, GDExtensionBool) {
  e::StringName base("Node"), cls("Counted"), name("notification");
  GDExtensionObjectPtr o =
      fn<GDExtensionInterfaceClassdbConstructObject3>("classdb_construct_object3")(&base);
  fn<GDExtensionInterfaceObjectSetInstance>("object_set_instance")(o, &cls, &g_instance);
  auto bind = fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
      &base, &name, facts::kObjectNotification.hash);
  // Notification number 0 is the post-initialise one, the number the test later finds in the
  // object's list.
  int64_t what = 0;
  uint8_t reversed = 0;
  const void* args[] = {&what, &reversed};
  for (int i = 0; i < g_posts; ++i)
    fn<GDExtensionInterfaceObjectMethodBindPtrcall>("object_method_bind_ptrcall")(bind, o, args,
                                                                                  nullptr);
  return o;
}

TEST(StrictEngine, CountsThePostInitialiseNotificationPerObject) {
  // One is the right number; none and two are the neighbours that must each be reported.
  for (int posts : {0, 1, 2}) {
    SCOPED_TRACE(posts);
    Running r;
    GDExtensionClassCreationInfo6 info = creation();
    info.create_instance_func = &counted_create;
    register_class("Counted", "Node", info);
    // Has to be set before instantiate, which runs the create callback.
    g_posts = posts;
    GDExtensionObjectPtr o = r.engine.instantiate("Counted");
    ASSERT_NE(o, nullptr);
    // Builds a list of that many zeros, so 2 gives {0, 0} and 0 gives an empty list. This shows
    // that the notifications did arrive, apart from whether the engine complained about their
    // number.
    EXPECT_EQ(r.engine.object(o)->notifications, std::vector<int32_t>(size_t(posts), 0));
    std::vector<std::string> got = r.engine.take_violations();
    if (posts == 1) {
      EXPECT_THAT(got, IsEmpty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      // For example, two sends must be reported as "sent 2 time(s), asked once".
      EXPECT_THAT(got[0], HasSubstr("sent " + std::to_string(posts) + " time(s), asked once"));
    }
    // Freed while the engine and its class registration are still there; r goes only at the end of
    // the loop body.
    r.engine.free_object(o);
  }
}

// A typed method that sees every parameter as the engine lays it out and answers a String.
std::string g_seen;
void layout_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr* args,
                    GDExtensionTypePtr r_ret) {
  char text[16] = {};
  // Leaves one byte of the zeroed buffer unused and relies on the returned byte count for the
  // length. The test's text "söz" has three letters but is 4 bytes in UTF-8.
  const auto n = fn<GDExtensionInterfaceStringToUtf8Chars>("string_to_utf8_chars")(
      args[3], text, sizeof text - 1);
  // Each argument is a pointer to the bare value: 64-bit int, double, one-byte bool, String handle
  // and a pair of ints. If the engine laid out even one differently, the text recorded here would
  // change.
  const auto& v = *static_cast<const e::Vector2i*>(args[4]);
  g_seen = std::to_string(*static_cast<const int64_t*>(args[0])) + " " +
           std::to_string(*static_cast<const double*>(args[1])) + " " +
           std::to_string(int(*static_cast<const uint8_t*>(args[2]))) + " " +
           std::string(text, size_t(n)) + " (" + std::to_string(v.x) + "," + std::to_string(v.y) +
           ")";
  // The result slot holds a String already: destroy it, then construct the answer in place.
  fn<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_STRING)(r_ret);
  // The non-ASCII letter also checks that the answer travels back as UTF-8.
  fn<GDExtensionInterfaceStringNewWithUtf8Chars>("string_new_with_utf8_chars")(r_ret, "yanıt");
}

TEST(StrictEngine, TypedCallsArriveLaidOutAsTheEngineLaysThemOut) {
  Running r;
  // The parameter records point at these names, so they have to stay alive until register_static
  // has returned.
  e::StringName a0("i"), a1("f"), a2("b"), a3("s"), a4("v"), none;
  GDExtensionPropertyInfo result = plain(GDEXTENSION_VARIANT_TYPE_STRING, &none);
  // The dynamic callback is a stub, because this test goes through the typed call only.
  register_static("Layout", "m", &result, &ignore_call, &layout_ptrcall,
                  {plain(GDEXTENSION_VARIANT_TYPE_INT, &a0), plain(GDEXTENSION_VARIANT_TYPE_FLOAT, &a1),
                   plain(GDEXTENSION_VARIANT_TYPE_BOOL, &a2),
                   plain(GDEXTENSION_VARIANT_TYPE_STRING, &a3),
                   plain(GDEXTENSION_VARIANT_TYPE_VECTOR2I, &a4)});
  e::Variant out = r.engine.ptrcall(
      "Layout", "m", {int64_t{-3}, 0.5, true, e::String("söz"), e::Vector2i{4, -5}});
  // std::to_string prints a double with six decimals, which is why 0.5 appears as 0.500000; true
  // arrives as the byte 1.
  EXPECT_EQ(g_seen, "-3 0.500000 1 söz (4,-5)");
  EXPECT_EQ(out, e::Variant("yanıt"));
  EXPECT_THAT(r.engine.violations(), IsEmpty());
}

// A typed method answering a new ArrayMesh through the Ref slot, as a RefCounted result goes.
void mesh_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr*,
                  GDExtensionTypePtr r_ret) {
  // Construction leaves one reference with this function, the slot adds a second, and unreference
  // gives the first one back, so the slot ends as the sole owner. The slot must be filled first: a
  // count that had already dropped to zero would not be taken.
  e::StringName cls("ArrayMesh"), rc("RefCounted"), unref("unreference");
  GDExtensionObjectPtr mesh =
      fn<GDExtensionInterfaceClassdbConstructObject3>("classdb_construct_object3")(&cls);
  fn<GDExtensionInterfaceRefSetObject>("ref_set_object")(r_ret, mesh);
  auto bind = fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
      &rc, &unref, facts::kRefCountedUnreference.hash);
  // 9 is no bool, so reading 0 afterwards proves that the method wrote its answer, and 0 means
  // that this was not the last reference.
  uint8_t last = 9;
  fn<GDExtensionInterfaceObjectMethodBindPtrcall>("object_method_bind_ptrcall")(bind, mesh,
                                                                                nullptr, &last);
  EXPECT_EQ(last, 0) << "the Ref slot holds a reference of its own";
}

TEST(StrictEngine, ARefCountedResultTravelsInARefSlotAndGoesWithItsLastReference) {
  Running r;
  e::StringName mesh_class("ArrayMesh"), none;
  e::String hint("ArrayMesh");
  GDExtensionPropertyInfo result{GDEXTENSION_VARIANT_TYPE_OBJECT, &none, &mesh_class, 17, &hint, 6};
  register_static("Maker", "mesh", &result, &ignore_call, &mesh_ptrcall);
  // Taken after registration and before the call, so that the later comparison sees only the mesh.
  const size_t objects = r.engine.live_objects();
  {
    // The Variant lives in this inner scope, and its end is what must release the mesh.
    e::Variant mesh = r.engine.ptrcall("Maker", "mesh", {});
    auto held = mesh.object_as<e::ArrayMesh>();
    ASSERT_NE(held, nullptr);
    ASSERT_NE(r.engine.object(held.get()), nullptr);
    // The count stays 1 although held is alive too, so holding the host's own pointer is not a
    // reference the engine counts.
    EXPECT_EQ(r.engine.object(held.get())->references, 1) << "the script's Variant alone";
  }
  EXPECT_EQ(r.engine.live_objects(), objects) << "the mesh went with its last reference";
  EXPECT_THAT(r.engine.violations(), IsEmpty());
}

// A typed method whose body a test gives: it runs with the engine's Ref slot for the result.
std::function<void(GDExtensionTypePtr)> g_ref_body;
void ref_body_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr*,
                      GDExtensionTypePtr r_ret) {
  // The body must be set before the method is called, since calling an empty std::function throws.
  g_ref_body(r_ret);
}

// ref_set_object is the engine's Ref::reference_ptr: an object already in the slot changes
// nothing, a new one is taken through init_ref (the first reference of a new RefCounted takes
// over the count it was made with, later ones add one, a count at zero is not raised again),
// and the object given up loses one reference.
TEST(StrictEngine, ARefSlotTakesReferencesAsTheEngineRefDoes) {
  Running r;
  e::StringName mesh_class("ArrayMesh"), none, rc("RefCounted"), unref("unreference");
  e::String hint("ArrayMesh");
  GDExtensionPropertyInfo result{GDEXTENSION_VARIANT_TYPE_OBJECT, &none, &mesh_class, 17, &hint, 6};
  register_static("Refs", "take", &result, &ignore_call, &ref_body_ptrcall);
  auto set = fn<GDExtensionInterfaceRefSetObject>("ref_set_object");
  auto get = fn<GDExtensionInterfaceRefGetObject>("ref_get_object");
  // Valid only for an object that still exists: for one that is gone the engine answers null, as
  // the third case below checks directly.
  auto count = [&](GDExtensionObjectPtr o) { return r.engine.object(o)->references; };
  struct Case final {
    const char* name;
    std::function<void(GDExtensionTypePtr slot)> body;
  };
  const Case cases[] = {
      {"a new object's first reference takes over its count",
       [&](GDExtensionTypePtr slot) {
         // With false the object comes without its first reference having been claimed, so the
         // slot takes over the initial count of 1 instead of raising it to 2.
         GDExtensionObjectPtr o = r.engine.construct("ArrayMesh", false);
         set(slot, o);
         EXPECT_EQ(count(o), 1);
         EXPECT_TRUE(r.engine.object(o)->referenced);
       }},
      {"an object already referenced gains one, and the same object again changes nothing",
       [&](GDExtensionTypePtr slot) {
         // Constructed with a reference held by this body. The first set raises the count from 1
         // to 2 and the repeated one leaves it there; the unreference below then leaves the slot
         // as the only owner.
         GDExtensionObjectPtr o = r.engine.construct("ArrayMesh");
         set(slot, o);
         set(slot, o);
         EXPECT_EQ(count(o), 2);
         r.engine.unreference(o);
       }},
      {"the object given up loses its reference and goes with its last",
       [&](GDExtensionTypePtr slot) {
         // The slot becomes the only owner of the first object. Setting the second drops that
         // count from 1 to 0, so the first must no longer exist, while the second leaves with the
         // result.
         GDExtensionObjectPtr first = r.engine.construct("ArrayMesh", false);
         GDExtensionObjectPtr second = r.engine.construct("ArrayMesh", false);
         set(slot, first);
         set(slot, second);
         EXPECT_EQ(r.engine.object(first), nullptr);
         EXPECT_EQ(get(slot), second);
       }},
      {"an object whose count reached zero is not taken",
       [&](GDExtensionTypePtr slot) {
         GDExtensionObjectPtr o = r.engine.construct("ArrayMesh");
         auto bind = fn<GDExtensionInterfaceClassdbGetMethodBind>("classdb_get_method_bind")(
             &rc, &unref, facts::kRefCountedUnreference.hash);
         uint8_t last = 0;
         // Called through the bind, unreference only reports that the count has reached zero and
         // leaves the object in place. That gives the state this case needs: an object that exists
         // with a count of zero.
         fn<GDExtensionInterfaceObjectMethodBindPtrcall>("object_method_bind_ptrcall")(
             bind, o, nullptr, &last);
         ASSERT_EQ(last, 1);
         set(slot, o);
         EXPECT_EQ(get(slot), nullptr);
         // The slot did not take the object, so nothing else will release it. Without this call it
         // would still be counted after the case.
         fn<GDExtensionInterfaceObjectDestroy>("object_destroy")(o);
       }},
  };
  const size_t objects = r.engine.live_objects();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed before the call below, which runs it with a slot the engine made. The returned
    // Variant is discarded at once, so whatever the slot held is released before the objects are
    // counted.
    g_ref_body = c.body;
    (void)r.engine.ptrcall("Refs", "take", {});
    EXPECT_EQ(r.engine.live_objects(), objects) << "every object went with its last reference";
  }
  EXPECT_THAT(r.engine.violations(), IsEmpty());
}

// A dynamic method answering an Array typed Vector2i whose one element was written as an int
// through array_operator_index (a write no type check sees).
void wrong_walls(void*, GDExtensionClassInstancePtr, const GDExtensionConstVariantPtr*,
                 GDExtensionInt, GDExtensionVariantPtr r_return, GDExtensionCallError*) {
  // Room for one Array handle, constructed through the interface and destroyed at the end of this
  // function.
  alignas(8) unsigned char array[8];
  fn<GDExtensionInterfaceVariantGetPtrConstructor>("variant_get_ptr_constructor")(
      GDEXTENSION_VARIANT_TYPE_ARRAY, 0)(array, nullptr);
  e::StringName none;
  e::Variant nil;
  // The type is set while the array is still empty, so there is no element yet that could disagree
  // with it.
  fn<GDExtensionInterfaceArraySetTyped>("array_set_typed")(array, GDEXTENSION_VARIANT_TYPE_VECTOR2I,
                                                           &none, &nil);
  e::StringName resize("resize");
  // Resize takes a 64-bit int and writes its result into error; the array then has one element
  // that can be overwritten.
  int64_t one = 1, error = -1;
  const void* args[] = {&one};
  fn<GDExtensionInterfaceVariantGetPtrBuiltinMethod>("variant_get_ptr_builtin_method")(
      GDEXTENSION_VARIANT_TYPE_ARRAY, &resize, facts::kResize.hash)(array, args, &error, 1);
  GDExtensionVariantPtr slot =
      fn<GDExtensionInterfaceArrayOperatorIndex>("array_operator_index")(array, 0);
  // The slot holds a live Variant, so it is destroyed before the int is constructed in the same
  // place. Writing in place is what goes around the check a typed array makes on assignment.
  fn<GDExtensionInterfaceVariantDestroy>("variant_destroy")(slot);
  int64_t wrong = 7;
  auto from = fn<GDExtensionInterfaceGetVariantFromTypeConstructor>(
      "get_variant_from_type_constructor");
  from(GDEXTENSION_VARIANT_TYPE_INT)(slot, &wrong);
  // The return slot is live as well and gets the same treatment: destroy, then construct.
  fn<GDExtensionInterfaceVariantDestroy>("variant_destroy")(r_return);
  from(GDEXTENSION_VARIANT_TYPE_ARRAY)(r_return, array);
  // The returned Variant holds the array by its own reference, so giving up the local handle
  // leaves the result intact.
  fn<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_ARRAY)(array);
}

TEST(StrictEngine, ATypedArrayResultHoldingAnotherTypeIsABrokenRule) {
  Running r;
  e::StringName none;
  e::String hint("Vector2i");
  GDExtensionPropertyInfo result = plain(GDEXTENSION_VARIANT_TYPE_ARRAY, &none);
  // Together with the hint text this declares the result as an Array of Vector2i, the promise the
  // engine compares with the elements it gets.
  result.hint = 31;
  result.hint_string = &hint;
  register_static("Walls", "walls", &result, &wrong_walls, &ignore_ptrcall);
  e::CallResult walls = r.engine.call("Walls", "walls", {});
  // The array still reports the declared element type, so the mismatch can be found only by
  // looking at the element itself.
  EXPECT_EQ(walls.value.as<e::Array>().element_type(), e::VariantType::vector2i);
  EXPECT_THAT(r.engine.take_violations(),
              ElementsAre("Walls.walls: an Array typed Vector2i holds a int"));
}

TEST(StrictEngine, DictionariesKeepInsertionOrderThroughTheInterface) {
  Running r;
  // Indexing with a key that is not there yet must add it and give back its slot, since the loop
  // writes every value through the returned pointer.
  auto index = fn<GDExtensionInterfaceDictionaryOperatorIndex>("dictionary_operator_index");
  auto destroy = fn<GDExtensionInterfaceVariantDestroy>("variant_destroy");
  auto from_int = fn<GDExtensionInterfaceGetVariantFromTypeConstructor>(
      "get_variant_from_type_constructor")(GDEXTENSION_VARIANT_TYPE_INT);
  e::Dictionary d;
  int64_t n = 0;
  // Four writes to three keys: z gets 1, a gets 2, m gets 3, and then a is rewritten to 4 without
  // moving behind m.
  for (const char* key : {"z", "a", "m", "a"}) {
    e::Variant k(key);
    GDExtensionVariantPtr slot = index(&d, &k);
    ASSERT_NE(slot, nullptr);
    // The function below constructs into the slot, so the value already there has to be destroyed
    // first, on the first write of a key as well as on a rewrite.
    destroy(slot);
    ++n;
    from_int(slot, &n);
  }
  EXPECT_EQ(e::to_text(d), R"({ "z": 1, "a": 4, "m": 3 })")
      << "a rewritten key keeps its place";
  EXPECT_THAT(r.engine.violations(), IsEmpty());
}

TEST(StrictEngine, ConvertsByTheEngineRuleForTheTypesUsed) {
  Running r;
  auto can = fn<GDExtensionInterfaceVariantCanConvertStrict>("variant_can_convert_strict");
  using T = GDExtensionVariantType;
  struct Case final {
    T from, to;
    bool ok;
  };
  // The rule is not symmetric and cannot be guessed from one direction: numbers convert among
  // themselves, but a String does not become a number, and nil passes for an Object but not for a
  // String.
  const Case cases[] = {
      {GDEXTENSION_VARIANT_TYPE_INT, GDEXTENSION_VARIANT_TYPE_FLOAT, true},
      {GDEXTENSION_VARIANT_TYPE_FLOAT, GDEXTENSION_VARIANT_TYPE_INT, true},
      {GDEXTENSION_VARIANT_TYPE_BOOL, GDEXTENSION_VARIANT_TYPE_FLOAT, true},
      {GDEXTENSION_VARIANT_TYPE_STRING, GDEXTENSION_VARIANT_TYPE_INT, false},
      {GDEXTENSION_VARIANT_TYPE_STRING, GDEXTENSION_VARIANT_TYPE_FLOAT, false},
      {GDEXTENSION_VARIANT_TYPE_STRING_NAME, GDEXTENSION_VARIANT_TYPE_STRING, true},
      {GDEXTENSION_VARIANT_TYPE_STRING, GDEXTENSION_VARIANT_TYPE_STRING_NAME, true},
      {GDEXTENSION_VARIANT_TYPE_NIL, GDEXTENSION_VARIANT_TYPE_STRING, false},
      {GDEXTENSION_VARIANT_TYPE_NIL, GDEXTENSION_VARIANT_TYPE_OBJECT, true},
      {GDEXTENSION_VARIANT_TYPE_DICTIONARY, GDEXTENSION_VARIANT_TYPE_STRING, false},
      {GDEXTENSION_VARIANT_TYPE_INT, GDEXTENSION_VARIANT_TYPE_NIL, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(can(c.from, c.to), c.ok ? 1 : 0) << int(c.from) << " -> " << int(c.to);

  auto construct = fn<GDExtensionInterfaceVariantConstruct>("variant_construct");
  struct Made final {
    T type;
    e::Variant arg;
    e::Variant want;
    int32_t error;
  };
  // Float to int cuts towards zero, so 2.75 gives 2 and -2.75 gives -2, not -3. The last row is a
  // refused conversion, which reports error 2 and leaves nil.
  const Made made[] = {
      {GDEXTENSION_VARIANT_TYPE_INT, e::Variant(2.75), e::Variant(int64_t{2}), 0},
      {GDEXTENSION_VARIANT_TYPE_INT, e::Variant(-2.75), e::Variant(int64_t{-2}), 0},
      {GDEXTENSION_VARIANT_TYPE_FLOAT, e::Variant(int64_t{3}), e::Variant(3.0), 0},
      {GDEXTENSION_VARIANT_TYPE_STRING, e::Variant(e::StringName("ad")), e::Variant("ad"), 0},
      {GDEXTENSION_VARIANT_TYPE_STRING_NAME, e::Variant("ad"), e::Variant(e::StringName("ad")), 0},
      {GDEXTENSION_VARIANT_TYPE_STRING, e::Variant(e::Dictionary()), e::Variant(), 2},
  };
  for (const auto& c : made) {
    // Storage for one Variant, left unconstructed because variant_construct makes the value in
    // place.
    alignas(8) unsigned char out[24];
    GDExtensionCallError err{};
    const void* args[] = {&c.arg};
    construct(c.type, out, args, 1, &err);
    auto* v = reinterpret_cast<e::Variant*>(out);
    EXPECT_EQ(int32_t(err.error), c.error);
    EXPECT_EQ(*v, c.want) << e::to_text(*v);
    // The bytes have no destructor of their own, so the value is destroyed by hand. The refused
    // row needs it too, as it leaves a live nil behind.
    v->~Variant();
  }
  EXPECT_THAT(r.engine.violations(), IsEmpty());
}

// The values the library has had made through the interface are counted until each is
// destroyed; the engine's and the test's own values are not the library's.
TEST(StrictEngine, CountsTheValuesTheLibraryHadMadeUntilEachIsDestroyed) {
  Running r;
  // Both Strings made below as bare values share this destructor, while the one inside the Variant
  // goes with variant_destroy.
  auto destroy_string = fn<GDExtensionInterfaceVariantGetPtrDestructor>(
      "variant_get_ptr_destructor")(GDEXTENSION_VARIANT_TYPE_STRING);
  alignas(8) unsigned char text[8];
  alignas(8) unsigned char variant[24];
  alignas(8) unsigned char raw[8];
  fn<GDExtensionInterfaceStringNewWithUtf8Chars>("string_new_with_utf8_chars")(text, "kept");
  fn<GDExtensionInterfaceGetVariantFromTypeConstructor>("get_variant_from_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_STRING)(variant, text);
  e::Variant number(int64_t{5});
  fn<GDExtensionInterfaceVariantStringify>("variant_stringify")(&number, raw);
  // The three are the String in text, the copy held by the Variant, and the String that stringify
  // made in raw. The number itself is a value of the test and does not count.
  EXPECT_EQ(r.engine.library_values(), 3u);
  EXPECT_EQ(r.engine.library_values_text(), "3 String") << "one of them inside the Variant";
  destroy_string(text);
  fn<GDExtensionInterfaceVariantDestroy>("variant_destroy")(variant);
  destroy_string(raw);
  // Made while the count is back at zero and still alive when it is read, to show that host values
  // never enter it.
  const e::Dictionary own;
  const e::Variant also_own("x");
  EXPECT_EQ(r.engine.library_values(), 0u);
  EXPECT_THAT(r.engine.violations(), IsEmpty());
}

// As the real engine reports the values left at exit: one the library never destroyed breaks
// a rule when the scenario ends, and the scenario fails.
TEST(StrictEngine, AValueTheLibraryNeverDestroyedFailsTheScenario) {
  // The block runs in a child process that is expected to die. The engine is declared inside it,
  // because the report comes from its destructor at the closing brace.
  EXPECT_DEATH(
      {
        e::Engine engine;
        engine.enter(&test_entry);
        alignas(8) unsigned char text[8];
        fn<GDExtensionInterfaceStringNewWithUtf8Chars>("string_new_with_utf8_chars")(text, "left");
      },
      "engine values made for the library were never destroyed: 1 String");
}

TEST(StrictEngine, AnEngineWithBrokenRulesLeftFailsTheScenario) {
  // Uses a bare engine, because Running would take the violation away before the end. The name
  // asked for is a method of the OS class and not an interface function, so the lookup alone
  // breaks one rule. No level has to be initialised, as the lookup works once the entry has run.
  EXPECT_DEATH(
      {
        e::Engine engine;
        engine.enter(&test_entry);
        (void)g_lookup("has_feature");
      },
      "broke 1 rule");
}

}  // namespace
}  // namespace ves::testing
