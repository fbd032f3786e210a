// The method-call boundary, seen through VesContent's static methods.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "content/loader.hpp"
#include "engine.hpp"
#include "extension/call.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::CallResult;
using host::Engine;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Counts load attempts by either loader below. Apart from one explicit reset it only grows, so a
// check against zero relies on the test body running in its own process.
int loads = 0;
std::expected<content::Content, content::ContentError> counting_loader() {
  ++loads;
  return content::load_embedded();
}
// Throws instead of returning the error side of the expected, so the failure reaches the call
// boundary as a C++ exception. The attempt is counted first.
std::expected<content::Content, content::ContentError> faulting_loader() {
  ++loads;
  throw std::runtime_error("disk on fire");
}

struct Running final {
  Engine engine{};
  Running() {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // entry is recorded and construction goes on.
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
  }
};

void expect_failed(const CallResult& r) {
  // The number scripts see, written out: a slip in the product's constant must not pass.
  EXPECT_EQ(r.error.error, 1337);
  // The record names no argument position or expected type, even when a wrong type caused the
  // refusal. That detail appears only in the text of the reported error.
  EXPECT_EQ(r.error.argument, 0);
  EXPECT_EQ(r.error.expected, 0);
  EXPECT_EQ(r.value, host::untouched_result) << "a failed call writes no result";
}

struct BadCall final {
  const char* method;
  std::vector<e::Variant> args;
  // A fragment the error text must contain: "arguments" for a wrong count, otherwise the name of
  // the type that was wanted.
  const char* why;
};

TEST(CallBoundary, AWrongDynamicCallFailsOnceBeforeTheMethodRuns) {
  // The count and the types are refused with different texts. balance_value with "crew" alone has
  // one argument too few and reports "arguments"; with "crew" and an empty Variant the count is
  // right, so the report names String instead.
  const BadCall cases[] = {
      {"versions", {e::Variant(int64_t{1})}, "arguments"},
      {"item", {}, "arguments"},
      {"item", {e::Variant(int64_t{5})}, "String"},
      {"item", {e::Variant("a"), e::Variant("b")}, "arguments"},
      {"lantern_tier", {e::Variant("x")}, "int"},
      {"lantern_tier", {e::Variant(e::Vector2{1.0f, 0.0f})}, "int"},
      {"beacon_radius", {e::Variant("100")}, "float"},
      {"beacon_radius", {e::Variant(e::StringName("100"))}, "float"},
      {"balance_value", {e::Variant("crew")}, "arguments"},
      {"balance_value", {e::Variant("crew"), e::Variant()}, "String"},
      {"anchor_name", {e::Variant(e::Dictionary())}, "String"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Every round expects `loads` to be zero after the refused call, so a load made by the good
    // call of an earlier round must not be visible here.
    in_own_process([&] {
      ext::testing_seam::set_loader(&counting_loader);
      Running r;
      CallResult bad = r.engine.call("VesContent", c.method, c.args);
      expect_failed(bad);
      ASSERT_EQ(r.engine.errors().size(), 1u);
      EXPECT_THAT(r.engine.errors()[0].description,
                  HasSubstr(std::string("VesContent.") + c.method));
      EXPECT_THAT(r.engine.errors()[0].description, HasSubstr(c.why));
      EXPECT_FALSE(r.engine.errors()[0].editor_notify);
      // The engine shows "at: VesContent.item (src/extension/ves_content.cpp:N)", N the line
      // that declares the method's place.
      EXPECT_EQ(r.engine.errors()[0].function, std::string("VesContent.") + c.method);
      EXPECT_EQ(r.engine.errors()[0].file, "src/extension/ves_content.cpp");
      EXPECT_GT(r.engine.errors()[0].line, 0);
      EXPECT_EQ(loads, 0) << "the content must not be loaded for a refused call";

      // The same engine must still serve a correct call after the refusal, and the error count
      // staying at one shows that the success reports nothing.
      CallResult good = r.engine.call("VesContent", "versions", {});
      EXPECT_EQ(good.error.error, e::call_ok);
      EXPECT_EQ(good.value.as<e::Dictionary>().size(), 8u);
      EXPECT_EQ(r.engine.errors().size(), 1u);
    });
  }
}

// Arguments convert as the engine converts them: ints, floats and bools into one another
// (a float int truncated), string names into Strings.
TEST(CallBoundary, ArgumentsConvertByTheEnginesOwnRule) {
  // Each row is method, argument, expected result. For lantern_tier, 2.9 is truncated to 2 and
  // gives "parlak", where rounding would ask for tier 3; false becomes 0 and gives "kisik".
  const std::tuple<const char*, e::Variant, e::Variant> cases[] = {
      {"beacon_radius", e::Variant(int64_t{100}), e::Variant(114.0)},
      {"beacon_radius", e::Variant(true), e::Variant(33.0)},
      {"anchor_name", e::Variant(e::StringName("kul_kulesi")), e::Variant("Kül Kulesi")},
      {"lantern_tier", e::Variant(2.9), e::Variant("parlak")},
      {"lantern_tier", e::Variant(false), e::Variant("kisik")},
  };
  in_own_process([&] {
    Running r;
    for (const auto& [method, arg, want] : cases) {
      SCOPED_TRACE(method);
      CallResult got = r.engine.call("VesContent", method, {arg});
      ASSERT_EQ(got.error.error, e::call_ok);
      // A dictionary result is judged by its "name" entry alone, any other result as a whole
      // value.
      if (got.value.type() == e::VariantType::dictionary)
        EXPECT_EQ(*got.value.as<e::Dictionary>().find(e::Variant("name")), want);
      else
        EXPECT_EQ(got.value, want);
    }
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

TEST(CallBoundary, ACallFromAnotherThreadFailsLikeAFault) {
  in_own_process([] {
    Running r;
    CallResult off;
    // Joining at once means the two threads never use the engine at the same time. What is tested
    // is which thread calls, not overlapping calls, and `off` can be read without a lock.
    std::thread([&] { off = r.engine.call("VesContent", "versions", {}); }).join();
    expect_failed(off);
    ASSERT_EQ(r.engine.errors().size(), 1u);
    EXPECT_THAT(r.engine.errors()[0].description, HasSubstr("thread"));

    // The typed call is refused the same way and leaves its prepared result alone.
    e::Dictionary prepared;
    // The single entry is a marker: versions itself answers with 8 entries, so a size of 1
    // afterwards shows that nothing was filled in, and same_as shows that the dictionary was not
    // replaced.
    prepared.set("hazır", true);
    e::Variant result;
    std::thread([&] {
      result = r.engine.ptrcall("VesContent", "versions", {}, nullptr, e::Variant(prepared));
    }).join();
    ASSERT_EQ(result.type(), e::VariantType::dictionary);
    EXPECT_TRUE(result.as<e::Dictionary>().same_as(prepared));
    EXPECT_EQ(result.as<e::Dictionary>().size(), 1u);
    // The typed call hands back only a value and no error record, so the second reported error is
    // the sign that it was refused.
    EXPECT_EQ(r.engine.errors().size(), 2u);

    EXPECT_EQ(r.engine.call("VesContent", "versions", {}).error.error, e::call_ok);
  });
}

TEST(CallBoundary, AFaultInsideAMethodIsReportedOnceAndTheNextCallLoadsAgain) {
  in_own_process([] {
    ext::testing_seam::set_loader(&faulting_loader);
    Running r;
    expect_failed(r.engine.call("VesContent", "item", {e::Variant("mat.cam_lifi")}));
    ASSERT_EQ(r.engine.errors().size(), 1u);
    const host::ErrorRecord& report = r.engine.errors()[0];
    EXPECT_THAT(report.description, HasSubstr("VesContent.item"));
    EXPECT_THAT(report.description, HasSubstr("disk on fire"));
    EXPECT_EQ(report.function, "VesContent.item");
    EXPECT_THAT(report.file, ::testing::StartsWith("src/extension/"));
    EXPECT_GT(report.line, 0);

    // Nothing was stored: the slot stays empty and the next call runs the load again.
    ext::testing_seam::set_loader(&counting_loader);
    // The faulting loader has already raised the counter, so it is cleared for the check below to
    // count only the retry.
    loads = 0;
    CallResult ok = r.engine.call("VesContent", "item", {e::Variant("mat.cam_lifi")});
    EXPECT_EQ(ok.error.error, e::call_ok);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(ok.value.as<e::Dictionary>().size(), 12u);
    // Still the one report from the faulting call: the successful retry adds none.
    EXPECT_EQ(r.engine.errors().size(), 1u);
  });
}

struct TypedCase final {
  const char* method;
  std::vector<e::Variant> args;
};

// Calls `method` both ways and compares what a script would get.
void expect_same_both_ways(Engine& engine, const TypedCase& c) {
  SCOPED_TRACE(c.method);
  CallResult dynamic = engine.call("VesContent", c.method, c.args);
  // Stops this case before the typed call if the dynamic one failed. The return leaves only this
  // helper, so the caller's loop goes on with the remaining cases.
  ASSERT_EQ(dynamic.error.error, e::call_ok);
  e::Variant typed = engine.ptrcall("VesContent", c.method, c.args);
  EXPECT_EQ(typed, dynamic.value) << e::to_text(typed) << " vs " << e::to_text(dynamic.value);
}

TEST(CallBoundary, TypedAndDynamicCallsGiveTheSameResults) {
  // Numbers are given as int64_t and double to match the int and float parameters, because a typed
  // call in Godot passes raw values without converting Variants.
  const TypedCase cases[] = {
      {"versions", {}},
      {"item", {e::Variant("insc.ilk_ates.1")}},
      {"item", {e::Variant("yok")}},
      {"recipes", {}},
      {"anchor_name", {e::Variant("kul_kulesi")}},
      {"biome", {e::Variant("kiyi")}},
      {"inscription", {e::Variant("ilk_ates")}},
      {"lantern_tier", {e::Variant(int64_t{1})}},
      {"beacon_radius", {e::Variant(1000.0)}},
      {"balance_value", {e::Variant("exposure"), e::Variant("max")}},
      {"balance_value", {e::Variant("exposure"), e::Variant("yok")}},
  };
  in_own_process([&] {
    Running r;
    for (const auto& c : cases) expect_same_both_ways(r.engine, c);
    // Covers the typed calls in particular, which have no error record of their own to check.
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

}  // namespace
}  // namespace ves::testing
