// The once-only shared content and what every method answers without content.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "content/loader.hpp"
#include "engine.hpp"
#include "extension/classes.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::Engine;
using ::testing::IsEmpty;

// Counts calls of the loaders below. Nothing resets it, yet the tests expect exact totals of 0 or
// 1, so each body relies on in_own_process to start from zero.
int loads = 0;
std::expected<content::Content, content::ContentError> counting_loader() {
  ++loads;
  return content::load_embedded();
}
// Counts like counting_loader but always fails, with two validation messages whose order must
// survive into the report.
std::expected<content::Content, content::ContentError> failing_loader() {
  ++loads;
  content::ContentError err;
  err.detail = content::ContentError::Validation{{"birinci hata", "ikinci hata"}};
  return std::unexpected(err);
}

// Built-in content cut down to what the validator would refuse: one lantern tier, no recipes.
std::expected<content::Content, content::ContentError> thin_loader() {
  // The cut is made after loading, so the reduced content reaches the library without being
  // validated again. A failed load is passed on unchanged.
  auto c = content::load_embedded();
  if (c) {
    c->balance.lantern.tiers.resize(1);
    c->recipes.clear();
  }
  return c;
}

// An engine that has entered the library and reached the scene level. The constructor uses EXPECT
// because a failing ASSERT returns from its function with a value, which a constructor cannot do.
struct Running final {
  Engine engine{};
  Running() {
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
  }
};

TEST(SharedContent, IsLoadedOnceAndEveryHandleIsTheSameContent) {
  in_own_process([] {
    // Must be set before the first content call, since that call is what triggers the load.
    ext::testing_seam::set_loader(&counting_loader);
    Running r;
    for (int round = 0; round < 3; ++round) {
      r.engine.call("VesContent", "versions", {});
      r.engine.call("VesContent", "item", {e::Variant("mat.cam_lifi")});
      r.engine.call("VesContent", "beacon_radius", {e::Variant(5.0)});
    }
    // By now nine method calls have been made; these two handles must point at the same object
    // without raising the count above 1.
    ext::ContentHandle a = ext::shared();
    ext::ContentHandle b = ext::shared();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(loads, 1);
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

TEST(SharedContent, LevelsAndInstancesAloneNeverLoadIt) {
  in_own_process([] {
    // The failing loader makes an unwanted load show twice: in the count and as an engine error.
    ext::testing_seam::set_loader(&failing_loader);
    Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    engine.initialize(e::level_editor);
    GDExtensionObjectPtr x = engine.instantiate("VesExpedition");
    GDExtensionObjectPtr c = engine.instantiate("VesContent");
    engine.get_virtual("VesExpedition", "_ready", kReadyHash)(
        engine.object(x)->instance, nullptr, nullptr);
    // The two objects end differently: VesExpedition is a Node and is freed explicitly, VesContent
    // is RefCounted and goes with its last reference.
    engine.free_object(x);
    engine.unreference(c);
    engine.deinitialize(e::level_editor);
    engine.deinitialize(e::level_scene);
    engine.initialize(e::level_scene);
    engine.deinitialize(e::level_scene);
    engine.deinitialize(e::level_core);
    EXPECT_EQ(loads, 0);
    EXPECT_THAT(engine.errors(), IsEmpty());
  });
}

TEST(SharedContent, AFailedLoadIsReportedOnceAndEveryMethodAnswersItsNeutralValue) {
  using V = e::Variant;
  // Most answers are the empty value of the return type. anchor_name hands back the id it was
  // given, and balance_value answers nil. The NaN row shows that the argument has no influence on
  // the neutral 0.0.
  const std::tuple<const char*, std::vector<V>, V> neutral[] = {
      {"versions", {}, V(e::Dictionary())},
      {"item", {V("mat.cam_lifi")}, V(e::Dictionary())},
      {"recipes", {}, V(e::Array())},
      {"anchor_name", {V("kul_kulesi")}, V("kul_kulesi")},
      {"biome", {V("kiyi")}, V(e::Dictionary())},
      {"inscription", {V("ilk_ates")}, V(e::Dictionary())},
      {"lantern_tier", {V(int64_t{1})}, V(e::Dictionary())},
      {"beacon_radius", {V(100.0)}, V(0.0)},
      {"beacon_radius", {V(std::numeric_limits<double>::quiet_NaN())}, V(0.0)},
      {"balance_value", {V("crew"), V("max_size")}, V()},
  };
  in_own_process([&] {
    ext::testing_seam::set_loader(&failing_loader);
    Running r;
    // The second round shows that the failure is remembered: no further load is tried and no
    // second report is made.
    for (int round = 0; round < 2; ++round) {
      for (const auto& [method, args, want] : neutral) {
        SCOPED_TRACE(method);
        host::CallResult got = r.engine.call("VesContent", method, args);
        EXPECT_EQ(got.error.error, e::call_ok);
        EXPECT_EQ(got.value, want) << e::to_text(got.value);
      }
    }
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(ext::shared(), nullptr);
    ASSERT_EQ(r.engine.errors().size(), 1u);
    const host::ErrorRecord& report = r.engine.errors()[0];
    // One report holds everything: the heading, then the validation messages in their order, one
    // per line.
    EXPECT_EQ(report.description,
              "içerik yüklenemedi: içerik doğrulaması başarısız:\nbirinci hata\nikinci hata");
    EXPECT_FALSE(report.editor_notify);
    EXPECT_FALSE(report.function.empty());
    EXPECT_FALSE(report.file.empty());
    EXPECT_GT(report.line, 0);
  });
}

TEST(SharedContent, TiersPastTheContentsAndMissingRecipesGiveEmptyResults) {
  using V = e::Variant;
  // With a single tier left, its index is 0. Negative numbers are raised to it, so -5 finds the
  // same tier as 0, while 1 is already past the end and gives an empty dictionary.
  const std::pair<int64_t, bool> tiers[] = {{-5, true}, {0, true}, {1, false}, {2, false},
                                            {99, false}};
  in_own_process([&] {
    ext::testing_seam::set_loader(&thin_loader);
    Running r;
    for (const auto& [tier, found] : tiers) {
      SCOPED_TRACE(tier);
      host::CallResult got = r.engine.call("VesContent", "lantern_tier", {V(tier)});
      ASSERT_EQ(got.error.error, e::call_ok);
      const e::Dictionary& d = got.value.as<e::Dictionary>();
      if (found)
        EXPECT_EQ(*d.find(V("name")), V("kisik"));
      else
        EXPECT_TRUE(d.empty()) << e::to_text(got.value);
    }
    host::CallResult recipes = r.engine.call("VesContent", "recipes", {});
    EXPECT_EQ(recipes.error.error, e::call_ok);
    EXPECT_EQ(recipes.value, V(e::Array()));
    EXPECT_THAT(r.engine.errors(), IsEmpty());
  });
}

}  // namespace
}  // namespace ves::testing
