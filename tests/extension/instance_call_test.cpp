// The call boundary of instance methods, through a probe class that this test registers the
// way the node classes are registered: queries take their instance shared, other methods take
// it exclusively, and a nested call that cannot take it fails on its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine.hpp"
#include "extension/binding.hpp"
#include "extension/entry.hpp"
#include "extension/instance_call.hpp"
#include "extension/instance_callbacks.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::CallResult;
using host::Engine;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Both globals are set at the end of ProbeRunning's constructor and stay usable as long as that
// fixture lives. Probe methods receive neither the engine nor their own object, so nested() finds
// them here.
Engine* g_engine = nullptr;
GDExtensionObjectPtr g_object = nullptr;

// Calls back into the engine on the probe's own object, as a method that touched engine
// facilities re-entrantly would.
CallResult nested(const char* method, std::vector<e::Variant> args = {}) {
  // Goes by class and method name like a call from outside, so the nested call has to take the
  // instance again while the outer method still holds it.
  return g_engine->call("VesProbe", method, args, g_object);
}

// The const qualifier on a method is what makes it a query. The two fields are the state that the
// tests read back to see whether a method body ran.
struct Probe final {
  int64_t counter = 0;
  std::string log{};

  int64_t bump(int64_t by) {
    counter += by;
    return counter;
  }
  int64_t count() const { return counter; }
  void note(const ves::engine::String& text) { log += text.utf8(); }
  // A query inside a query: both take the instance shared.
  int64_t count_twice() const {
    // The nested value is used without looking at its error, which relies on two shared holds
    // being allowed together. With counter at 7 this gives 7 + 7 = 14.
    return counter + nested("count").value.as<int64_t>();
  }
  // A change inside a query: the nested call cannot take the instance.
  int64_t bump_inside_query() const {
    // The inner error code is returned as an ordinary value, so a test can see the inner call fail
    // while the outer one succeeds.
    CallResult inner = nested("bump", {e::Variant(int64_t{1})});
    return inner.error.error;
  }
  // A query inside a change: the nested call cannot take the instance either.
  int64_t count_inside_change(int64_t by) {
    // The change comes before the nested call, so the test can see that it survives the inner
    // failure.
    counter += by;
    return nested("count").error.error;
  }
  int64_t fail(int64_t by) {
    // Counts before throwing, so a caller can tell that the body ran and that nothing was rolled
    // back.
    counter += by;
    throw std::runtime_error("probe gave up");
  }
};

// Error reports are expected to name the failing method by this pair joined with a dot, as in
// "VesProbe.bump".
constexpr ext::MethodPlace p_bump{"VesProbe", "bump"};
constexpr ext::MethodPlace p_count{"VesProbe", "count"};
constexpr ext::MethodPlace p_note{"VesProbe", "note"};
constexpr ext::MethodPlace p_count_twice{"VesProbe", "count_twice"};
constexpr ext::MethodPlace p_bump_inside{"VesProbe", "bump_inside_query"};
constexpr ext::MethodPlace p_count_inside{"VesProbe", "count_inside_change"};
constexpr ext::MethodPlace p_fail{"VesProbe", "fail"};

// The name lists have one entry per parameter, and are empty for the methods that take none.
void register_probe_methods() {
  ext::InstanceMethod<&Probe::bump>::register_as(p_bump, {"by"});
  ext::InstanceMethod<&Probe::count>::register_as(p_count, {});
  ext::InstanceMethod<&Probe::note>::register_as(p_note, {"text"});
  ext::InstanceMethod<&Probe::count_twice>::register_as(p_count_twice, {});
  ext::InstanceMethod<&Probe::bump_inside_query>::register_as(p_bump_inside, {});
  ext::InstanceMethod<&Probe::count_inside_change>::register_as(p_count_inside, {"by"});
  ext::InstanceMethod<&Probe::fail>::register_as(p_fail, {"by"});
}

// The create, recreate and free hooks all use the same Probe type and class name.
// ProbeRunning::probe() depends on this when it casts the engine's untyped instance pointer.
GDExtensionObjectPtr probe_create(void*, GDExtensionBool notify) {
  return ext::create_instance<Probe>("VesProbe", "Node", notify);
}
GDExtensionClassInstancePtr probe_recreate(void*, GDExtensionObjectPtr object) {
  return ext::recreate_instance<Probe>("VesProbe", object);
}
void probe_free(void*, GDExtensionClassInstancePtr instance) {
  ext::free_instance<Probe>("VesProbe", instance);
}
void run_probe_registrations() { ext::run_class_registrations("VesProbe"); }

// Records the probe class for the scene level, then loads the extension.
struct ProbeRunning final {
  Engine engine{};
  ProbeRunning() {
    // All entries are appended before enter() and initialize(), so the class is known by the time
    // the scene level comes up and instantiate() can find it.
    ext::append_class_entry({"VesProbe", e::level_scene,
                             ext::ClassDeclaration{"Node", &probe_free, nullptr,
                                                   &ext::noop_class_hook}});
    ext::append_method_list("VesProbe", &register_probe_methods);
    ext::append_class_entry({"VesProbe", e::level_scene,
                             ext::MethodBlock{&run_probe_registrations, &ext::noop_class_hook}});
    ext::append_class_entry({"VesProbe", e::level_scene,
                             ext::InterfaceRecord{&probe_create, &probe_recreate, nullptr}});
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    // The global points into this fixture, so the fixture must stay where it was built.
    g_engine = &engine;
    g_object = engine.instantiate("VesProbe");
  }
  // Reads the state directly rather than through a bound method, so a check adds no call and no
  // error to what the test is counting.
  const Probe& probe() const {
    return static_cast<ext::InstanceCell<Probe>*>(engine.object(g_object)->instance)->peek();
  }
  CallResult call(const char* method, std::vector<e::Variant> args = {}) {
    return engine.call("VesProbe", method, args, g_object);
  }
};

TEST(InstanceCalls, QueriesAreConstAndChangesAreNormal) {
  in_own_process([] {
    ProbeRunning r;
    // Flag 1 is a normal method; 5 is the same with the const bit, 4, added.
    const std::pair<const char*, uint32_t> flags[] = {{"bump", 1}, {"count", 5}, {"note", 1},
                                                     {"count_twice", 5}, {"fail", 1}};
    for (const auto& [name, want] : flags) {
      const host::MethodRecord* m = r.engine.method("VesProbe", name);
      // A failed ASSERT returns from the lambda, so the null record is not dereferenced below.
      ASSERT_NE(m, nullptr) << name;
      EXPECT_EQ(m->info.method_flags, want) << name;
    }
    EXPECT_FALSE(r.engine.method("VesProbe", "note")->has_return);
    EXPECT_TRUE(r.engine.method("VesProbe", "bump")->has_return);
  });
}

TEST(InstanceCalls, ChangesAndQueriesReachTheInstanceBothWays) {
  in_own_process([] {
    ProbeRunning r;
    EXPECT_EQ(r.call("bump", {e::Variant(int64_t{3})}).value, e::Variant(int64_t{3}));
    // The typed call passes pointers to raw values and writes its result into out. It works on the
    // same counter as the variant call above, so 3 + 4 gives 7.
    int64_t by = 4;
    const void* args[] = {&by};
    int64_t out = 0;
    r.engine.ptrcall_native("VesProbe", "bump", args, &out, g_object);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(r.call("count").value, e::Variant(int64_t{7}));
    CallResult note = r.call("note", {e::Variant("günlük")});
    EXPECT_EQ(note.error.error, e::call_ok);
    EXPECT_EQ(note.value, host::untouched_result) << "a method without a result writes none";
    // The text has non-ASCII letters, so it matches only if it comes through as UTF-8.
    EXPECT_EQ(r.probe().log, "günlük");
    EXPECT_EQ(r.call("count_twice").value, e::Variant(int64_t{14}));
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

TEST(InstanceCalls, ANestedCallThatCannotTakeTheInstanceFailsAloneOnce) {
  in_own_process([] {
    ProbeRunning r;
    // The query holds the instance shared, so the nested bump is refused. The outer call still
    // succeeds and hands back the inner error code as its value.
    CallResult outer = r.call("bump_inside_query");
    EXPECT_EQ(outer.error.error, e::call_ok);
    EXPECT_EQ(outer.value, e::Variant(int64_t{ext::call_error_failed}));
    // Still 0, so the refused method's body did not run.
    EXPECT_EQ(r.probe().counter, 0);
    // One report for the inner failure and none for the outer call. The ASSERT also guards the
    // index into the list below.
    ASSERT_EQ(r.engine.errors().size(), 1u);
    EXPECT_THAT(r.engine.errors()[0].description, HasSubstr("VesProbe.bump"));

    CallResult change = r.call("count_inside_change", {e::Variant(int64_t{2})});
    EXPECT_EQ(change.error.error, e::call_ok);
    EXPECT_EQ(change.value, e::Variant(int64_t{ext::call_error_failed}));
    // The outer change of 2 stays, although the call nested in it failed.
    EXPECT_EQ(r.probe().counter, 2);
    EXPECT_EQ(r.engine.errors().size(), 2u);

    // Both holds ended: the instance is usable again.
    EXPECT_EQ(r.call("bump", {e::Variant(int64_t{1})}).value, e::Variant(int64_t{3}));
    EXPECT_EQ(r.engine.errors().size(), 2u);
  });
}

TEST(InstanceCalls, AFaultKeepsWhatTheMethodChangedAndReleasesTheInstance) {
  in_own_process([] {
    ProbeRunning r;
    CallResult failed = r.call("fail", {e::Variant(int64_t{5})});
    EXPECT_EQ(failed.error.error, ext::call_error_failed);
    EXPECT_EQ(failed.value, host::untouched_result);
    ASSERT_EQ(r.engine.errors().size(), 1u);
    EXPECT_THAT(r.engine.errors()[0].description, HasSubstr("VesProbe.fail"));
    EXPECT_THAT(r.engine.errors()[0].description, HasSubstr("probe gave up"));
    EXPECT_EQ(r.probe().counter, 5);

    int64_t by = 1;
    const void* args[] = {&by};
    // A typed call has no error result to return, so a value that the method could not produce
    // here, -1, shows that nothing was written.
    int64_t out = -1;
    r.engine.ptrcall_native("VesProbe", "fail", args, &out, g_object);
    EXPECT_EQ(out, -1) << "a failed typed call leaves the prepared result";
    EXPECT_EQ(r.engine.errors().size(), 2u);
    // The second failing call also kept its change: 5 + 1 = 6.
    EXPECT_EQ(r.call("count").value, e::Variant(int64_t{6}));
  });
}

TEST(InstanceCalls, AMethodCalledWithoutItsInstanceFails) {
  in_own_process([] {
    ProbeRunning r;
    CallResult r1 = r.engine.call("VesProbe", "count", {}, nullptr);
    EXPECT_EQ(r1.error.error, ext::call_error_failed);
    ASSERT_EQ(r.engine.errors().size(), 1u);
    // Text where an integer is expected fails while the argument is converted, before the body
    // runs, so the counter checked below is still 0.
    CallResult r2 = r.call("bump", {e::Variant("bir")});
    EXPECT_EQ(r2.error.error, ext::call_error_failed);
    EXPECT_EQ(r.engine.errors().size(), 2u);
    EXPECT_EQ(r.probe().counter, 0);
  });
}

}  // namespace
}  // namespace ves::testing
