// What scripts read through VesContent with the built-in content.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/hex.hpp"
#include "content/content_hash.hpp"
#include "engine.hpp"
#include "extension/entry.hpp"
#include "extension/shared_content.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using host::Engine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Entries = std::vector<std::pair<e::Variant, e::Variant>>;

// Lets the helpers below reach the engine without passing it around. It is valid only while a
// Script is alive, and they don't check it, so a scenario creates its Script before its first
// call. Only one Script may exist at a time.
Engine* g_engine = nullptr;

// The extension loaded and initialised, in the scenario's own process.
struct Script final {
  Engine engine{};
  Script() {
    g_engine = &engine;
    EXPECT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
  }
  ~Script() {
    // Runs at the end of each scenario, so every test here also claims that no engine error was
    // logged. A case that provokes one on purpose doesn't fit this fixture. The engine member is
    // destroyed after this body and is still usable here.
    EXPECT_THAT(engine.errors(), IsEmpty());
    g_engine = nullptr;
  }
};

// A failed call is recorded and its value returned all the same, because ASSERT can't be used in a
// function that returns a value. An unexpected failure may therefore show up as a second mismatch
// in the caller.
e::Variant call(const char* method, std::vector<e::Variant> args = {}) {
  host::CallResult r = g_engine->call("VesContent", method, args);
  EXPECT_EQ(r.error.error, e::call_ok) << method;
  return r.value;
}

// Returns the entries in the dictionary's own order, which is what lets the tests check the order
// of keys. A value of another type is recorded as a failure and becomes an empty list, so
// as<Dictionary> is never applied to it.
Entries dict(const char* method, std::vector<e::Variant> args = {}) {
  e::Variant v = call(method, std::move(args));
  EXPECT_EQ(v.type(), e::VariantType::dictionary);
  return v.type() == e::VariantType::dictionary ? v.as<e::Dictionary>().entries() : Entries{};
}

std::vector<std::string> keys(const Entries& entries) {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries) out.push_back(k.as<e::String>().utf8());
  return out;
}

// These helpers fix the kind of each expected value: s makes a string, i a 64-bit integer and f a
// double.
e::Variant s(const char* t) { return e::Variant(t); }
e::Variant i(int64_t v) { return e::Variant(v); }
e::Variant f(double v) { return e::Variant(v); }
// Widening a float is exact, so it keeps the float's rounding: 0.1f becomes about 0.1000000015,
// not 0.1. Expected values that start as floats in the content have to take the same route.
double widened(float v) { return double(v); }

TEST(VesContent, VersionsGivesTheIdentityWithTheFreshContentHash) {
  in_own_process([] {
    Script script;
    Entries v = dict("versions");
    EXPECT_THAT(keys(v), ElementsAre("client", "protocol", "content_version", "content_hash",
                                     "worldgen", "sim", "season", "season_name"));
    // Taken after the call above, so the expected hash is computed from the shared content and not
    // from a written constant. Edits to the content then need no change here.
    ext::ContentHandle c = ext::shared();
    // Stops the scenario before the null handle would be dereferenced.
    ASSERT_NE(c, nullptr);
    std::string hash = base::hex_encode(content::content_hash(*c));
    // Two hex digits for each of 32 bytes, in lower case only.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_THAT(v, ElementsAre(std::pair(s("client"), s("0.1.0")), std::pair(s("protocol"), i(2)),
                               std::pair(s("content_version"), i(c->manifest.version)),
                               std::pair(s("content_hash"), e::Variant(e::String(hash))),
                               std::pair(s("worldgen"), i(1)), std::pair(s("sim"), i(1)),
                               std::pair(s("season"), i(c->manifest.season)),
                               std::pair(s("season_name"), s("Sezon 0 — İlk Kıvılcım"))));
  });
}

TEST(VesContent, ItemReportsTwelveKeysWithTheIconPath) {
  in_own_process([] {
    Script script;
    // The icon path is derived from the id by turning its dots into underscores: insc.ilk_ates.1
    // becomes insc_ilk_ates_1.png. The matcher also pins the order of the twelve keys.
    EXPECT_THAT(dict("item", {s("insc.ilk_ates.1")}),
                ElementsAre(std::pair(s("id"), s("insc.ilk_ates.1")),
                            std::pair(s("kind"), s("inscription_fragment")),
                            std::pair(s("name"), s("İlk Ateş Yazıtı — I")),
                            std::pair(s("name_en"), s("First Fire Inscription — I")),
                            std::pair(s("mass_kg"), f(widened(0.2f))),
                            std::pair(s("bound"), e::Variant(true)),
                            std::pair(s("stackable"), e::Variant(false)),
                            std::pair(s("slot"), s("")), std::pair(s("tint"), s("")),
                            std::pair(s("series"), s("")), std::pair(s("inscription"), s("ilk_ates")),
                            std::pair(s("icon"), s("res://assets/icons/items/insc_ilk_ates_1.png"))));
  });
}

TEST(VesContent, ItemFieldsKeepTheirKindsAndWidths) {
  in_own_process([] {
    Script script;
    // Kept as a local object, because the Variant returned by call is gone at the end of this
    // statement.
    e::Dictionary mask = call("item", {s("cos.kemik_maske")}).as<e::Dictionary>();
    EXPECT_EQ(*mask.find(s("kind")), s("cosmetic"));
    EXPECT_EQ(*mask.find(s("slot")), s("head"));
    EXPECT_EQ(*mask.find(s("tint")), s("#e0d5bf"));
    e::Dictionary fibre = call("item", {s("mat.cam_lifi")}).as<e::Dictionary>();
    EXPECT_EQ(*fibre.find(s("mass_kg")), f(widened(0.1f)));
    // Guards the line above: the mass must be the widened float, and a value that had passed
    // through the decimal 0.1 would be caught.
    EXPECT_NE(*fibre.find(s("mass_kg")), f(0.1));
    EXPECT_EQ(*fibre.find(s("kind")), s("material"));
    EXPECT_EQ(*call("item", {s("eq.tirmanma_takimi")}).as<e::Dictionary>().find(s("kind")),
              s("equipment"));
    EXPECT_EQ(*call("item", {s("relic.kul_kandili")}).as<e::Dictionary>().find(s("kind")),
              s("relic"));
  });
}

TEST(VesContent, AnUnknownItemIsNamedByItsId) {
  in_own_process([] {
    Script script;
    // Ids match exactly. A change of case or a trailing blank makes a known id unknown, and the
    // answer then repeats the id as given, without trimming or folding it.
    for (const char* id : {"", "MAT.CAM_LIFI", "mat.cam_lifi ", "yok"}) {
      SCOPED_TRACE(id);
      EXPECT_THAT(dict("item", {s(id)}),
                  ElementsAre(std::pair(s("id"), s(id)), std::pair(s("name"), s(id)),
                              std::pair(s("kind"), s("unknown"))));
    }
  });
}

TEST(VesContent, RecipesComeInIdOrderWithTheirInputsInItemOrder) {
  in_own_process([] {
    Script script;
    e::Array all = call("recipes").as<e::Array>();
    // Nil as the element type means an untyped array.
    EXPECT_EQ(all.element_type(), e::VariantType::nil);
    std::vector<std::string> ids;
    for (const auto& r : all.values()) {
      const e::Dictionary& d = r.as<e::Dictionary>();
      EXPECT_THAT(keys(d.entries()), ElementsAre("id", "output", "inputs"));
      ids.push_back(d.find(s("id"))->as<e::String>().utf8());
    }
    EXPECT_THAT(ids, ElementsAre("cam_fener_govdesi", "sicak_mont", "tirmanma_takimi",
                                 "yuk_kosumu"));
    // Index 2 relies on the id order checked just above. The inputs come in item order, so
    // mat.kemik_tozu precedes mat.tuz_kristali.
    const e::Dictionary& kit = all[2].as<e::Dictionary>();
    EXPECT_EQ(*kit.find(s("output")), s("eq.tirmanma_takimi"));
    EXPECT_THAT(kit.find(s("inputs"))->as<e::Dictionary>().entries(),
                ElementsAre(std::pair(s("mat.kemik_tozu"), i(5)),
                            std::pair(s("mat.tuz_kristali"), i(3))));
    // Fresh containers on every call.
    EXPECT_FALSE(call("recipes").as<e::Array>().same_as(all));
  });
}

TEST(VesContent, AnchorBiomeAndInscriptionLookups) {
  in_own_process([] {
    Script script;
    EXPECT_EQ(call("anchor_name", {s("kul_kulesi")}), s("Kül Kulesi"));
    // An unknown anchor falls back to the id it was asked for, and the next line shows that a
    // capital letter is enough to make it unknown.
    EXPECT_EQ(call("anchor_name", {s("yok")}), s("yok"));
    EXPECT_EQ(call("anchor_name", {s("Kul_kulesi")}), s("Kul_kulesi"));
    // Unlike an unknown item, an unknown biome or inscription gives a dictionary without entries.
    // dict also checks the type, so nil wouldn't pass.
    EXPECT_THAT(dict("biome", {s("yok")}), IsEmpty());
    EXPECT_THAT(dict("inscription", {s("yok")}), IsEmpty());
    Entries insc = dict("inscription", {s("ilk_ates")});
    EXPECT_THAT(keys(insc), ElementsAre("name", "text"));
    EXPECT_EQ(insc[0].second, s("İlk Ateşin Yazıtı"));
  });
}

TEST(VesContent, BiomePaletteIsParsedByTheEngine) {
  in_own_process([] {
    Script script;
    // Remembers how long the log of colour calls already is, so that only the calls made by the
    // biome lookup are compared at the end.
    size_t calls_before = g_engine->color_calls().size();
    Entries b = dict("biome", {s("kiyi")});
    EXPECT_THAT(keys(b), ElementsAre("name", "fog", "palette"));
    EXPECT_EQ(b[0].second, s("Kıyı"));
    EXPECT_EQ(b[1].second, f(widened(0.8f)));
    const e::Array& palette = b[2].second.as<e::Array>();
    EXPECT_EQ(palette.element_type(), e::VariantType::nil);
    // Each channel is its hex byte divided by 255, so 0x5b is 91 / 255, about 0.357. The colours
    // give no alpha, and it comes out as 1.
    EXPECT_THAT(palette.values(),
                ElementsAre(e::Variant(e::Color{0x5b / 255.0f, 0x6b / 255.0f, 0x6e / 255.0f, 1.0f}),
                            e::Variant(e::Color{0x7d / 255.0f, 0x8b / 255.0f, 0x84 / 255.0f, 1.0f}),
                            e::Variant(e::Color{0xb6 / 255.0f, 0xb3 / 255.0f, 0x9a / 255.0f, 1.0f})));
    std::vector<std::string> calls(g_engine->color_calls().begin() + long(calls_before),
                                   g_engine->color_calls().end());
    // Each colour is checked before it is parsed, and one colour is finished before the next
    // begins. Three colours make six calls.
    EXPECT_THAT(calls, ElementsAre("html_is_valid #5b6b6e", "html #5b6b6e", "html_is_valid #7d8b84",
                                   "html #7d8b84", "html_is_valid #b6b39a", "html #b6b39a"));
  });
}

TEST(VesContent, LanternTierClampsItsIndex) {
  in_own_process([] {
    Script script;
    // The extreme values catch a narrowing done before the clamp: the largest 64-bit integer cut
    // to 32 bits would be -1 and give kisik instead of parlak.
    const std::pair<int64_t, const char*> cases[] = {
        {std::numeric_limits<int64_t>::min(), "kisik"}, {-5, "kisik"}, {0, "kisik"},
        {1, "normal"}, {2, "parlak"}, {3, "parlak"}, {99, "parlak"},
        {std::numeric_limits<int64_t>::max(), "parlak"}};
    for (const auto& [tier, name] : cases) {
      SCOPED_TRACE(tier);
      Entries t = dict("lantern_tier", {i(tier)});
      EXPECT_THAT(keys(t), ElementsAre("name", "radius", "intensity", "burn_per_s"));
      EXPECT_EQ(t[0].second, s(name));
    }
    Entries dim = dict("lantern_tier", {i(0)});
    // 7 is exact in a float and can be written directly, while 0.6 has to be widened from the
    // float.
    EXPECT_EQ(dim[1].second, f(7.0));
    EXPECT_EQ(dim[2].second, f(widened(0.6f)));
  });
}

TEST(VesContent, BeaconRadiusGrowsWithTheRootOfFuelUpToItsMaximum) {
  in_own_process([] {
    Script script;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The fuel at which the curve meets its maximum, from 24 + 9 * sqrt(fuel) = 400: the root is
    // 376 / 9, about 41.78, and the fuel about 1745.4.
    const double at_max = std::pow((400.0 - 24.0) / 9.0, 2.0);
    // No fuel gives a radius of 0, not the base of 24, and negative amounts do the same. From
    // there 1 gives 33 and 100 gives 114. NaN isn't caught as zero or less and ends at the
    // maximum. For 1000 the expected value goes through float, about 308.605, because the result
    // is rounded to that width before it is widened.
    const std::pair<double, double> cases[] = {
        {0.0, 0.0},         {-3.0, 0.0},        {-inf, 0.0},        {100.0, 114.0},
        {1.0, 33.0},        {at_max, 400.0},    {at_max * 2, 400.0}, {inf, 400.0},
        {nan, 400.0},       {1000.0, double(float(24.0 + 9.0 * std::sqrt(1000.0)))},
    };
    for (const auto& [fuel, radius] : cases) {
      SCOPED_TRACE(fuel);
      e::Variant r = call("beacon_radius", {f(fuel)});
      // The type is checked first, as the next line reads the value as a double.
      ASSERT_EQ(r.type(), e::VariantType::real);
      EXPECT_EQ(r.as<double>(), radius);
    }
  });
}

TEST(VesContent, BalanceValueAnswersExactlyItsEightPairsAsFloats) {
  in_own_process([] {
    Script script;
    // Whole amounts such as a crew of 4 still come back as floats. The last six pairs answer nil:
    // names match exactly, with case and blanks counted, and a field that exists in the content,
    // such as crew min_size or expedition tick_hz, isn't readable unless it is one of the eight.
    const std::tuple<const char*, const char*, e::Variant> cases[] = {
        {"crew", "max_size", f(4.0)},
        {"fuel", "light_beacon_cost", f(20.0)},
        {"lantern", "burst_cost", f(4.0)},
        {"lantern", "flare_cost", f(3.0)},
        {"lantern", "decoy_cost", f(2.0)},
        {"exposure", "max", f(100.0)},
        {"expedition", "starting_fuel_default", f(30.0)},
        {"expedition", "starting_fuel_max", f(120.0)},
        {"Crew", "max_size", e::Variant()},
        {"crew", "max_size ", e::Variant()},
        {"crew", "min_size", e::Variant()},
        {"expedition", "tick_hz", e::Variant()},
        {"", "", e::Variant()},
        {"beacon", "radius_max_m", e::Variant()},
    };
    for (const auto& [section, key, want] : cases) {
      SCOPED_TRACE(std::string(section) + "/" + key);
      // The helper demands a successful call for the nil answers too, so an unknown pair is an
      // ordinary result and not an error.
      EXPECT_EQ(call("balance_value", {s(section), s(key)}), want);
    }
  });
}

}  // namespace
}  // namespace ves::testing
