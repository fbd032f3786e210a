// The method-call boundary, seen through VesContent's static methods.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "content/loader.hpp"
#include "engine.hpp"
#include "extension/call.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::engine;
using host::CallResult;
using host::Engine;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

int loads = 0;
std::expected<content::Content, content::ContentError> counting_loader() {
  ++loads;
  return content::load_embedded();
}
std::expected<content::Content, content::ContentError> faulting_loader() {
  ++loads;
  throw std::runtime_error("disk on fire");
}

struct Running final {
  Engine engine{};
  Running() {
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
  }
};

void expect_failed(const CallResult& r) {
  EXPECT_EQ(r.error.error, ext::call_error_failed);
  EXPECT_EQ(r.error.argument, 0);
  EXPECT_EQ(r.error.expected, 0);
  EXPECT_EQ(r.value, host::untouched_result) << "a failed call writes no result";
}

struct BadCall final {
  const char* method;
  std::vector<e::Variant> args;
  const char* why;
};

TEST(CallBoundary, AWrongDynamicCallFailsOnceBeforeTheMethodRuns) {
  const BadCall cases[] = {
      {"versions", {e::Variant(int64_t{1})}, "arguments"},
      {"item", {}, "arguments"},
      {"item", {e::Variant(int64_t{5})}, "String"},
      {"item", {e::Variant("a"), e::Variant("b")}, "arguments"},
      {"lantern_tier", {e::Variant("x")}, "int"},
      {"lantern_tier", {e::Variant(1.0)}, "int"},
      {"beacon_radius", {e::Variant("100")}, "float"},
      {"beacon_radius", {e::Variant(true)}, "float"},
      {"balance_value", {e::Variant("crew")}, "arguments"},
      {"balance_value", {e::Variant("crew"), e::Variant()}, "String"},
      {"anchor_name", {e::Variant(e::Dictionary())}, "String"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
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
      EXPECT_EQ(loads, 0) << "the content must not be loaded for a refused call";

      CallResult good = r.engine.call("VesContent", "versions", {});
      EXPECT_EQ(good.error.error, e::call_ok);
      EXPECT_EQ(good.value.as<e::Dictionary>().size(), 8u);
      EXPECT_EQ(r.engine.errors().size(), 1u);
    });
  }
}

TEST(CallBoundary, IntegersPassAsFloatsAndStringNamesAsStrings) {
  in_own_process([] {
    Running r;
    CallResult radius = r.engine.call("VesContent", "beacon_radius", {e::Variant(int64_t{100})});
    EXPECT_EQ(radius.error.error, e::call_ok);
    EXPECT_EQ(radius.value, e::Variant(114.0));
    CallResult name =
        r.engine.call("VesContent", "anchor_name", {e::Variant(e::StringName("kul_kulesi"))});
    EXPECT_EQ(name.value, e::Variant("Kül Kulesi"));
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

TEST(CallBoundary, ACallFromAnotherThreadFailsLikeAFault) {
  in_own_process([] {
    Running r;
    CallResult off;
    std::thread([&] { off = r.engine.call("VesContent", "versions", {}); }).join();
    expect_failed(off);
    ASSERT_EQ(r.engine.errors().size(), 1u);
    EXPECT_THAT(r.engine.errors()[0].description, HasSubstr("thread"));

    // The typed call is refused the same way and leaves its prepared result alone.
    e::Dictionary prepared;
    prepared.set("hazır", true);
    e::Dictionary result = prepared;
    std::thread([&] { r.engine.ptrcall("VesContent", "versions", nullptr, &result); }).join();
    EXPECT_TRUE(result.same_as(prepared));
    EXPECT_EQ(result.size(), 1u);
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

    // Nothing was stored: the slot stays empty and the next call runs the load again.
    ext::testing_seam::set_loader(&counting_loader);
    loads = 0;
    CallResult ok = r.engine.call("VesContent", "item", {e::Variant("mat.cam_lifi")});
    EXPECT_EQ(ok.error.error, e::call_ok);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(ok.value.as<e::Dictionary>().size(), 12u);
    EXPECT_EQ(r.engine.errors().size(), 1u);
  });
}

struct Native final {
  std::vector<e::String> strings{};
  int64_t integer = 0;
  double real = 0.0;
};

struct TypedCase final {
  const char* method;
  std::vector<e::Variant> args;
};

// Calls `method` both ways and compares what a script would get.
void expect_same_both_ways(Engine& engine, const TypedCase& c) {
  SCOPED_TRACE(c.method);
  CallResult dynamic = engine.call("VesContent", c.method, c.args);
  ASSERT_EQ(dynamic.error.error, e::call_ok);

  Native native;
  native.strings.reserve(c.args.size());
  std::vector<const void*> ptrs;
  for (const auto& a : c.args) {
    if (auto* s = a.get_if<e::String>()) {
      native.strings.push_back(*s);
      ptrs.push_back(&native.strings.back());
    } else if (auto* i = a.get_if<int64_t>()) {
      native.integer = *i;
      ptrs.push_back(&native.integer);
    } else {
      native.real = a.as<double>();
      ptrs.push_back(&native.real);
    }
  }
  const host::MethodRecord* m = engine.method("VesContent", c.method);
  ASSERT_NE(m, nullptr);
  e::Variant typed;
  switch (m->return_type) {
    case e::VariantType::dictionary: {
      e::Dictionary out;
      engine.ptrcall("VesContent", c.method, ptrs.data(), &out);
      typed = out;
      break;
    }
    case e::VariantType::array: {
      e::Array out;
      engine.ptrcall("VesContent", c.method, ptrs.data(), &out);
      typed = out;
      break;
    }
    case e::VariantType::string: {
      e::String out;
      engine.ptrcall("VesContent", c.method, ptrs.data(), &out);
      typed = out;
      break;
    }
    case e::VariantType::real: {
      double out = -1.0;
      engine.ptrcall("VesContent", c.method, ptrs.data(), &out);
      typed = out;
      break;
    }
    default: {
      e::Variant out;
      engine.ptrcall("VesContent", c.method, ptrs.data(), &out);
      typed = out;
    }
  }
  EXPECT_EQ(typed, dynamic.value) << e::to_text(typed) << " vs " << e::to_text(dynamic.value);
}

TEST(CallBoundary, TypedAndDynamicCallsGiveTheSameResults) {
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
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

}  // namespace
}  // namespace ves::testing
