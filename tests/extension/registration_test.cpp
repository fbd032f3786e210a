// Entry, initialisation levels and class registration, seen through the stand-in engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <set>

#include "engine.hpp"
#include "extension/entry.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::Engine;
using host::Knobs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The order is the order of registration: with_content_methods turns this list into event lines
// that are compared as an exact sequence, so a method bound in another place fails even when all
// nine are there.
const std::vector<std::string> content_methods = {
    "versions", "item",         "recipes",       "anchor_name",  "biome",
    "inscription", "lantern_tier", "beacon_radius", "balance_value"};

// Appends one line per content method to the head given, so {"register VesContent"} becomes ten
// entries: the class, then "method VesContent.versions" up to "method VesContent.balance_value".
std::vector<std::string> with_content_methods(std::vector<std::string> head) {
  for (const auto& m : content_methods) head.push_back("method VesContent." + m);
  return head;
}

// The node classes may come in either order; everything else is fixed.
void expect_node_registrations(const std::vector<std::string>& events) {
  // The matcher ignores order but not number: a missing class, a repeated one or any further event
  // fails as well.
  EXPECT_THAT(events, UnorderedElementsAre("register VesExpedition", "register VesHub"));
}

TEST(Entry, FillsTheInitialisationRecordAndRegistersNothing) {
  in_own_process([] {
    Engine engine;
    // The ASSERT returns from the inner lambda alone, so after a failed entry the checks below
    // still run and add their own failures.
    std::string err = capture_stderr([&] { ASSERT_TRUE(engine.enter(&ves_extension_init)); });
    const GDExtensionInitialization& init = engine.initialization();
    EXPECT_EQ(int32_t(init.minimum_initialization_level), int32_t(e::level_scene));
    EXPECT_NE(init.userdata, nullptr);
    EXPECT_NE(init.initialize, nullptr);
    EXPECT_NE(init.deinitialize, nullptr);
    // Entry hands over callbacks and nothing more. Classes must wait for the initialize callback,
    // so the event log is still empty here.
    EXPECT_THAT(engine.events(), IsEmpty());
    EXPECT_THAT(engine.errors(), IsEmpty());
    EXPECT_EQ(err, "");
  });
}

TEST(Entry, RefusesToLoadWhenAnEngineFunctionIsMissingWithOneLineNamingIt) {
  // Every function the binding asks for at entry is required.
  in_own_process([] {
    // The list is taken from a successful entry instead of being written out here, so a lookup
    // added to the binding is covered by this test without any change to it.
    std::vector<std::string> asked;
    {
      // The inner block ends the probe engine before the first refusing engine is made; the names
      // are copied out first, since they have to outlive it.
      Engine probe;
      ASSERT_TRUE(probe.enter(&ves_extension_init));
      asked = probe.functions_asked();
    }
    // Guards the loop below, which would pass without checking anything if the list came back
    // empty.
    ASSERT_GE(asked.size(), 30u);
    // Each refusal names the lookup step and the line that asked for that name.
    std::set<int32_t> lines;
    // Each round withholds a single name from a new engine, so the refusal can have just that one
    // cause.
    for (const auto& name : asked) {
      SCOPED_TRACE(name);
      Knobs knobs;
      knobs.withheld_functions.insert(name);
      Engine engine(knobs);
      std::string err = capture_stderr([&] { EXPECT_FALSE(engine.enter(&ves_extension_init)); });
      if (name == "print_error") {
        // Without the engine's error output the line goes to the standard error stream.
        EXPECT_THAT(err, ::testing::HasSubstr(name));
        // Exactly one newline: the whole report is a single line, with nothing printed before or
        // after it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_THAT(engine.errors(), IsEmpty());
      } else {
        ASSERT_EQ(engine.errors().size(), 1u);
        // The space before the name makes it a whole word, so a report naming a longer function
        // that merely ends in the same letters does not match.
        EXPECT_THAT(engine.errors()[0].description, ::testing::EndsWith(" " + name));
        EXPECT_EQ(engine.errors()[0].function, "interface lookup");
        EXPECT_EQ(engine.errors()[0].file, "src/engine/api.cpp");
        // Collected over all rounds and compared after the loop. The print_error round adds
        // nothing, since its report never becomes an engine error record.
        lines.insert(engine.errors()[0].line);
        EXPECT_EQ(err, "");
      }
      // A refused entry leaves no trace in the engine: no class or method may be registered before
      // the failure is noticed.
      EXPECT_THAT(engine.events(), IsEmpty());
    }
    // With 30 names asked for, 29 different lines are expected. Two lookups written on one source
    // line would share an entry and give 28, and a report could then no longer be traced to its
    // lookup.
    EXPECT_EQ(lines.size(), asked.size() - 1) << "every name but print_error on its own line";
  });
}

TEST(Entry, RefusesAnEngineOlderThanItsInterface) {
  in_own_process([] {
    Knobs knobs;
    // The major version stays at the Knobs default; the refusal has to come from the lower minor
    // version.
    knobs.version.minor = 6;
    knobs.version.patch = 2;
    knobs.version.text = "4.6.2.stable";
    Engine engine(knobs);
    EXPECT_FALSE(engine.enter(&ves_extension_init));
    ASSERT_EQ(engine.errors().size(), 1u);
    EXPECT_THAT(engine.errors()[0].description, ::testing::HasSubstr("4.6"));
    EXPECT_EQ(engine.errors()[0].function, "version check");
    // It is told why before it is asked for any function it never had.
    EXPECT_THAT(engine.functions_asked(),
                ::testing::IsSubsetOf({"print_error", "get_godot_version2"}));
  });
}

// The defaults let a case be written briefly: {true, 2} has the engine initialise level 2, {false,
// 2} has it deinitialise that level, and a third true turns the step into a straight call.
struct Step final {
  bool init = true;
  // The interface's numbers: 0 core, 1 servers, 2 scene, 3 editor. Other values are meaningful in
  // direct steps, where they stand for a level the library does not know.
  int32_t level = 0;
  // Straight into the library's callback, with a level or in an order no engine uses.
  bool direct = false;
};

// One sequence of level calls with what must follow from it. steps and per_step run in parallel
// and are read with the same index, so a step that changes nothing still needs its empty list in
// per_step.
struct LevelCase final {
  const char* name;
  std::vector<Step> steps;
  // Class events (registrations and unregistrations) of each step; "nodes" stands for both
  // node classes in either order.
  std::vector<std::vector<std::string>> per_step;
  // The complete standard error output of the whole sequence, final newline included; an empty
  // string means that nothing may be printed.
  std::string warning;
};

// Compares the whole event, not a part of it, so "unregister VesHub" does not count as a
// "register" event although it contains that word.
bool is_node_event(const std::string& e, const char* verb) {
  return e == std::string(verb) + " VesExpedition" || e == std::string(verb) + " VesHub";
}

// Splits the events of a step into node registrations, node unregistrations and the rest. For
// {"register VesContent", "nodes"}, the rest must be exactly "register VesContent" while the two
// node classes may come in either order. Where the node events lie among the others is lost in the
// split; that VesContent comes first is checked by the Registration test of its nine methods.
void check_step(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::vector<std::string> fixed, added, removed;
  for (const auto& e : got) {
    if (is_node_event(e, "register"))
      added.push_back(e);
    else if (is_node_event(e, "unregister"))
      removed.push_back(e);
    else
      fixed.push_back(e);
  }
  // The two markers become flags; every other wanted entry is literal text and keeps its place in
  // the sequence.
  std::vector<std::string> want_fixed;
  bool want_added = false, want_removed = false;
  for (const auto& w : want) {
    if (w == "nodes")
      want_added = true;
    else if (w == "nodes_gone")
      want_removed = true;
    else
      want_fixed.push_back(w);
  }
  EXPECT_EQ(fixed, want_fixed);
  // Without the marker the list must be empty, so a step that registers node classes unexpectedly
  // fails instead of being passed over.
  if (want_added)
    expect_node_registrations(added);
  else
    EXPECT_THAT(added, IsEmpty());
  if (want_removed)
    EXPECT_THAT(removed, UnorderedElementsAre("unregister VesExpedition", "unregister VesHub"));
  else
    EXPECT_THAT(removed, IsEmpty());
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// Carries the parameter and no state. Its cases run under the suite name "Sequences/Levels", which
// keeps them apart from the plain TEST(Levels, ...) further down, whose fixture is a different
// one.
class Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Levels, RegisterEachClassAtItsLevel) {
  const LevelCase& c = GetParam();
  in_own_process([&] {
    // Straight calls bypass the engine's levels: its classes must already be there.
    Knobs knobs;
    // One direct step is enough to set this for the whole sequence, including steps that go
    // through the engine, because the knob is read from the Engine's construction and cannot
    // differ per step.
    knobs.already_running =
        std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.direct; });
    Engine engine(knobs);
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    // Copied so that the direct steps can call the library's two callbacks themselves, with the
    // userdata it supplied at entry.
    const GDExtensionInitialization init = engine.initialization();
    std::string err = capture_stderr([&] {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // Remembers the length of the log, so that the check after the step sees what this step
        // added and nothing from earlier ones.
        size_t before = engine.events().size();
        if (step.direct && step.init)
          init.initialize(init.userdata, GDExtensionInitializationLevel(step.level));
        else if (step.direct)
          init.deinitialize(init.userdata, GDExtensionInitializationLevel(step.level));
        else if (step.init)
          engine.initialize(step.level);
        else
          engine.deinitialize(step.level);
        SCOPED_TRACE("step " + std::to_string(i));
        // The log holds method events too; class_events leaves the class registrations and
        // unregistrations, which is what per_step lists.
        check_step(class_events(events_since(engine, before)), c.per_step[i]);
      }
    });
    // Compared once, after the last step. An unknown level is a warning on standard error and not
    // an engine error, so the error list stays empty even in the cases that warn.
    EXPECT_EQ(err, c.warning);
    EXPECT_THAT(engine.errors(), IsEmpty());
    EXPECT_THAT(engine.engine_messages(), IsEmpty());
  });
}

// Traced for UnknownLevelAfterCoreRunsSceneOnly: core registers VesContent; the straight call with
// 9 warns once and acts as the scene level, where VesContent already exists, so only the nodes are
// added; the straight call with 2 removes them and VesContent stays. The last argument turns a
// case's name into part of the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Levels,
    ::testing::Values(
        LevelCase{"EngineStartAndShutdown",
                  {{true, 2}, {true, 3}, {false, 3}, {false, 2}, {false, 0}},
                  {{"register VesContent", "nodes"}, {}, {}, {"nodes_gone"}, {"unregister VesContent"}},
                  ""},
        LevelCase{"CoreServersScene",
                  {{true, 0}, {true, 1}, {true, 2}},
                  {{"register VesContent"}, {}, {"nodes"}},
                  ""},
        // Straight calls are undone by straight calls, down to core.
        LevelCase{"SceneFirstRunsCoreAndServersWithinIt",
                  {{true, 2, true}, {false, 2, true}, {false, 0, true}},
                  {{"register VesContent", "nodes"}, {"nodes_gone"}, {"unregister VesContent"}},
                  ""},
        LevelCase{"UnknownLevelActsAsScene",
                  {{true, 7, true}, {false, 2, true}, {false, 0, true}},
                  {{"register VesContent", "nodes"}, {"nodes_gone"}, {"unregister VesContent"}},
                  "WARNING: unknown initialization level 7\n"},
        LevelCase{"UnknownLevelAfterCoreRunsSceneOnly",
                  {{true, 0}, {true, 9, true}, {false, 2, true}},
                  {{"register VesContent"}, {"nodes"}, {"nodes_gone"}},
                  "WARNING: unknown initialization level 9\n"},
        LevelCase{"UnknownDeinitialisationTearsDownScene",
                  {{true, 0}, {true, 1}, {true, 2}, {false, 9, true}},
                  {{"register VesContent"}, {}, {"nodes"}, {"nodes_gone"}},
                  "WARNING: unknown initialization level 9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The order of the node classes' unregistration is checked here, against their registration.
TEST(Levels, SceneTeardownUnregistersTheNodeClassesInReverseAndKeepsContent) {
  in_own_process([] {
    Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    std::vector<std::string> registered;
    // "register " is nine characters long, so substr(9) leaves the bare class name: "register
    // VesHub" gives "VesHub".
    for (const auto& ev : engine.events())
      if (ev == "register VesExpedition" || ev == "register VesHub")
        registered.push_back(ev.substr(9));
    ASSERT_EQ(registered.size(), 2u);

    size_t before = engine.events().size();
    engine.deinitialize(e::level_scene);
    // The raw log is compared, without class_events, so the two unregistrations must be the only
    // events of the teardown. If VesHub was registered last, it has to go first.
    EXPECT_THAT(events_since(engine, before),
                ElementsAre("unregister " + registered[1], "unregister " + registered[0]));
    // VesContent belongs to the core level, so ending the scene level must leave it registered.
    EXPECT_NE(engine.live_class("VesContent"), nullptr);
    EXPECT_EQ(engine.live_class("VesHub"), nullptr);

    before = engine.events().size();
    engine.initialize(e::level_scene);
    // A second scene start must bring back the node classes alone; another "register VesContent"
    // here would make the unordered match fail.
    auto again = class_events(events_since(engine, before));
    expect_node_registrations(again);
    EXPECT_NE(engine.live_class("VesHub"), nullptr);
    // Still nine and not eighteen: the second start must not bind the content methods again.
    EXPECT_EQ(engine.live_class("VesContent")->methods.size(), 9u);

    engine.deinitialize(e::level_scene);
    // Measured after the scene level has ended, so the unregistration of VesContent is the only
    // event left for the core level.
    before = engine.events().size();
    engine.deinitialize(e::level_core);
    EXPECT_THAT(events_since(engine, before), ElementsAre("unregister VesContent"));
    EXPECT_THAT(engine.engine_messages(), IsEmpty());
  });
}

TEST(Registration, RegistersContentWithItsNineMethodsBeforeTheNodeClasses) {
  in_own_process([] {
    Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    const auto& ev = engine.events();
    // The least possible log is one content class, its nine methods and two node classes. The
    // check also keeps the iterators below inside the log.
    ASSERT_GE(ev.size(), 12u);
    std::vector<std::string> head(ev.begin(), ev.begin() + 10);
    EXPECT_EQ(head, with_content_methods({"register VesContent"}));
    // From the eleventh event on, the node classes' own methods are mixed in; class_events drops
    // them before the comparison.
    expect_node_registrations(class_events({ev.begin() + 10, ev.end()}));
  });
}

// At engine start the core call comes before the engine has its ClassDB singleton.
TEST(Registration, ContentGetsItsNineMethodsInTheCoreCallOfAnEngineStart) {
  in_own_process([] {
    Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    // Stops at core, unlike the other tests, so methods that were bound only in a later level call
    // would be absent here.
    engine.initialize(e::level_core);
    const host::ClassRecord* content = engine.live_class("VesContent");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->methods.size(), 9u);
    EXPECT_THAT(engine.errors(), IsEmpty());
  });
}

TEST(Registration, DeclaresEachClassAsAnExposedRuntimeClass) {
  in_own_process([] {
    Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    const std::pair<const char*, const char*> classes[] = {
        {"VesContent", "RefCounted"}, {"VesExpedition", "Node"}, {"VesHub", "Node"}};
    for (const auto& [name, parent] : classes) {
      SCOPED_TRACE(name);
      const host::ClassRecord* c = engine.live_class(name);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->parent, parent);
      EXPECT_EQ(c->library, engine.library_handle());
      const GDExtensionClassCreationInfo6& i = c->info;
      // The level at which the class was registered: core for VesContent, scene for the two node
      // classes.
      EXPECT_EQ(c->level, std::string_view(name) == "VesContent" ? 0 : 2);
      EXPECT_EQ(i.is_virtual, 0);
      EXPECT_EQ(i.is_abstract, 0);
      EXPECT_EQ(i.is_exposed, 1);
      EXPECT_EQ(i.is_runtime, 1);
      EXPECT_EQ(i.icon_path, nullptr);
      EXPECT_NE(i.create_instance_func, nullptr);
      EXPECT_NE(i.recreate_instance_func, nullptr);
      EXPECT_NE(i.free_instance_func, nullptr);
      EXPECT_NE(i.get_virtual_func, nullptr);
      // Methods only: no properties, notifications, text conversion or reference hooks.
      auto slot = [](auto f) { return reinterpret_cast<const void*>(f); };
      // The slots are function pointers of different types; the cast brings them to one pointer
      // type so that a single list can hold them.
      for (const void* s : {slot(i.set_func), slot(i.get_func), slot(i.get_property_list_func),
                            slot(i.free_property_list_func), slot(i.property_can_revert_func),
                            slot(i.property_get_revert_func), slot(i.validate_property_func),
                            slot(i.notification_func), slot(i.to_string_func),
                            slot(i.reference_func), slot(i.unreference_func),
                            slot(i.get_virtual_call_data_func),
                            slot(i.call_virtual_with_data_func)})
        EXPECT_EQ(s, nullptr);
    }
    // Exact counts: binding or removing a method on either node class needs the number here
    // changed with it.
    EXPECT_EQ(engine.live_class("VesExpedition")->methods.size(), 38u);
    EXPECT_EQ(engine.live_class("VesHub")->methods.size(), 12u);
  });
}

// The expected signature of one method. params and metadata are parallel, one metadata entry per
// parameter; a result of nil stands for a method that may return any type.
struct MethodShape final {
  const char* name;
  std::vector<std::pair<std::string, e::VariantType>> params;
  std::vector<e::MethodArgumentMetadata> metadata;
  e::VariantType result;
  e::MethodArgumentMetadata result_metadata;
};

TEST(Registration, DescribesTheNineContentMethods) {
  using T = e::VariantType;
  // Compared by position with the methods as registered, so the rows must keep the registration
  // order, the same as in content_methods.
  const std::vector<MethodShape> want = {
      {"versions", {}, {}, T::dictionary, e::metadata_none},
      {"item", {{"id", T::string}}, {e::metadata_none}, T::dictionary, e::metadata_none},
      {"recipes", {}, {}, T::array, e::metadata_none},
      {"anchor_name", {{"id", T::string}}, {e::metadata_none}, T::string, e::metadata_none},
      {"biome", {{"id", T::string}}, {e::metadata_none}, T::dictionary, e::metadata_none},
      {"inscription", {{"id", T::string}}, {e::metadata_none}, T::dictionary, e::metadata_none},
      {"lantern_tier", {{"tier", T::integer}}, {e::metadata_int_is_int64}, T::dictionary,
       e::metadata_none},
      {"beacon_radius", {{"fuel", T::real}}, {e::metadata_real_is_double}, T::real,
       e::metadata_real_is_float},
      {"balance_value", {{"section", T::string}, {"key", T::string}},
       {e::metadata_none, e::metadata_none}, T::nil, e::metadata_none},
  };
  in_own_process([&] {
    Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    const auto& methods = engine.live_class("VesContent")->methods;
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(methods.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const host::MethodRecord& m = methods[i];
      SCOPED_TRACE(want[i].name);
      EXPECT_EQ(m.name, want[i].name);
      EXPECT_EQ(m.info.method_flags, 33u);
      EXPECT_EQ(m.info.default_argument_count, 0u);
      EXPECT_NE(m.info.call_func, nullptr);
      EXPECT_NE(m.info.ptrcall_func, nullptr);
      // An ASSERT for the same reason: the loop below reads the expected parameters at the index
      // of the actual ones.
      ASSERT_EQ(m.arguments.size(), want[i].params.size());
      for (size_t a = 0; a < m.arguments.size(); ++a) {
        EXPECT_EQ(m.arguments[a].name, want[i].params[a].first);
        EXPECT_EQ(m.arguments[a].type, want[i].params[a].second);
        EXPECT_EQ(m.arguments[a].metadata, want[i].metadata[a]);
      }
      EXPECT_TRUE(m.has_return);
      EXPECT_EQ(m.return_type, want[i].result);
      EXPECT_EQ(m.return_metadata, want[i].result_metadata);
      // A nil return type alone does not say whether the value can be anything; the usage flag
      // does. Of the nine methods, balance_value is the one that must carry it.
      bool any_variant = (m.return_usage & e::property_usage_nil_is_variant) != 0;
      EXPECT_EQ(any_variant, want[i].result == T::nil);
      // Plain values: no class, no hint, the default usage besides.
      for (const host::ArgumentRecord& a : m.arguments) {
        EXPECT_EQ(a.class_name, "");
        EXPECT_EQ(a.hint, e::property_hint_none);
        EXPECT_EQ(a.hint_string, "");
        EXPECT_EQ(a.usage, e::property_usage_default);
      }
      EXPECT_EQ(m.return_value.name, "");
      EXPECT_EQ(m.return_value.class_name, "");
      EXPECT_EQ(m.return_value.hint_string, "");
    }
  });
}

TEST(Registration, ARefusedClassIsReportedOnceAndGetsNoMethods) {
  // One class from the core level and one from the scene level, so the refusal is tried in both
  // registration steps.
  for (const char* refused : {"VesContent", "VesHub"}) {
    SCOPED_TRACE(refused);
    in_own_process([&] {
      Knobs knobs;
      knobs.refused_classes.insert(refused);
      Engine engine(knobs);
      ASSERT_TRUE(engine.enter(&ves_extension_init));
      engine.initialize(e::level_scene);
      // One report for the class itself. For VesContent this also shows that its nine methods do
      // not add failures of their own.
      ASSERT_EQ(engine.errors().size(), 1u);
      EXPECT_THAT(engine.errors()[0].description, ::testing::HasSubstr(refused));
      // Reports locate themselves inside the source tree, not on the build machine.
      EXPECT_THAT(engine.errors()[0].file, ::testing::StartsWith("src/extension/"));
      EXPECT_EQ(engine.live_class(refused), nullptr);
      // The dot closes the class name in the prefix, so just the methods of the refused class are
      // matched.
      for (const auto& ev : engine.events())
        EXPECT_FALSE(ev.starts_with(std::string("method ") + refused + ".")) << ev;
      // A refusal must not stop the rest: the other two classes are registered as usual.
      for (const char* other : {"VesContent", "VesExpedition", "VesHub"})
        if (std::string_view(other) != refused) {
          EXPECT_NE(engine.live_class(other), nullptr);
        }
      // The refused class was never registered, so nothing is unregistered for it.
      engine.deinitialize(e::level_scene);
      // Both levels are ended, since the refused class may belong to either one.
      engine.deinitialize(e::level_core);
      EXPECT_THAT(engine.engine_messages(), ::testing::Contains(::testing::HasSubstr("refused")));
      for (const auto& m : engine.engine_messages())
        EXPECT_FALSE(m.starts_with("unregister of unknown")) << m;
    });
  }
}

TEST(Registration, OnlyASinglePrecisionEngineGetsTheNodeClasses) {
  // The node classes need an engine that reports single precision and nothing else; double,
  // neither and both at once count alike as unsuitable.
  const std::pair<host::Precision, bool> cases[] = {
      {host::Precision::single, true},
      {host::Precision::double_, false},
      {host::Precision::neither, false},
      {host::Precision::both, false},
  };
  for (const auto& [precision, nodes] : cases) {
    SCOPED_TRACE(int(precision));
    in_own_process([&] {
      Knobs knobs;
      knobs.precision = precision;
      Engine engine(knobs);
      ASSERT_TRUE(engine.enter(&ves_extension_init));
      engine.initialize(e::level_scene);
      // VesContent does not depend on the precision and is there in all four cases.
      EXPECT_NE(engine.live_class("VesContent"), nullptr);
      EXPECT_EQ(engine.live_class("VesExpedition") != nullptr, nodes);
      EXPECT_EQ(engine.live_class("VesHub") != nullptr, nodes);
      // One report covers both node classes, not one for each.
      EXPECT_EQ(engine.errors().size(), nodes ? 0u : 1u);
    });
  }
}

}  // namespace
}  // namespace ves::testing
