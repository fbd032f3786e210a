// The validator over broken variants of the built-in content: each case breaks something and
// names every message it must draw, in order.

#include "content/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/loader.hpp"
#include "builtin_content.hpp"

namespace ves::content {
namespace {

// Returns the shared content by const reference. A test that breaks something has to take its own
// copy first, or the const stops it from compiling.
const Content& builtin() { return testing::builtin_content(); }

// An ordered comparison with NaN is false. The NaN cases below expect no message, so they pin
// rules that test for the fault, such as next <= previous, and not rules that demand proof of a
// good value. Rewriting such a rule as !(next > previous) would turn these cases red.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// The three colours keep the palette rule quiet, so a biome made here can draw only messages about
// its glyph until a case changes more. No id is set in the biome itself; the messages name the key
// it is stored under.
BiomeDef biome_with_glyph(std::string glyph) {
  BiomeDef b;
  b.glyph = Character{std::move(glyph)};
  b.palette = {"#000000", "#111111", "#222222"};
  return b;
}

// The mass of 1 kg keeps the mass rule quiet until a case overwrites it. No slot, series or
// inscription is set, so each reference under test is one the case wrote itself.
ItemDef item_of(ItemKind kind) {
  ItemDef i;
  i.kind = kind;
  i.mass_kg = 1.0f;
  return i;
}

// `broken` edits a private copy of the built-in content, and `messages` is the complete list
// expected afterwards. An empty list is a claim too: the change must be accepted without a word.
// `what` is printed only when the comparison fails.
struct Case {
  const char* what;
  std::function<void(Content&)> broken;
  std::vector<std::string> messages;
};

// Shared start of the tier messages; a case appends the pair it expects, as in "kisik -> normal".
// This string is a namespace-scope object, which is why the table using it sits inside a function:
// it is built on the first call, after the string has been initialised.
const std::string tier_order = "fener kademeleri artan tüketim ve yoğunlukta olmalı: ";

const std::vector<Case>& cases() {
  // Built once and kept. The lambdas capture nothing and act only on the content handed to them,
  // so the cases don't depend on each other or on their place in the table.
  static const std::vector<Case> all = {
      // --- balance
      {"two tiers", [](Content& c) { c.balance.lantern.tiers.pop_back(); },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 2 bulundu"}},
      {"no tier", [](Content& c) { c.balance.lantern.tiers.clear(); },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 0 bulundu"}},
      {"two tiers that do not rise, then their pair is still tested",
       [](Content& c) {
         // Leaves tiers 0 and 1, then makes their intensities equal. A wrong count doesn't end the
         // checks: the count message comes first and the remaining pair is still compared.
         // Equality is already a fault, since the values must strictly rise.
         c.balance.lantern.tiers.pop_back();
         c.balance.lantern.tiers[1].intensity = c.balance.lantern.tiers[0].intensity;
       },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 2 bulundu", tier_order + "kisik -> normal"}},
      {"equal burn", [](Content& c) { c.balance.lantern.tiers[2].burn_per_s = c.balance.lantern.tiers[1].burn_per_s; },
       {tier_order + "normal -> parlak"}},
      {"equal attraction radius",
       [](Content& c) { c.balance.lantern.tiers[1].attract_radius_m = c.balance.lantern.tiers[0].attract_radius_m; },
       {"Pervane algı yarıçapı kademeyle artmalı"}},
      {"both tier rules on one pair",
       [](Content& c) {
         // Tier 1 gets the burn of tier 0 and a smaller attraction radius, so the pair 0 -> 1
         // breaks both rules and draws the tier order message first. The pair 1 -> 2 still rises,
         // which is why neither message comes twice.
         auto& t = c.balance.lantern.tiers;
         t[1].burn_per_s = t[0].burn_per_s;
         t[1].attract_radius_m = 1.0f;
       },
       {tier_order + "kisik -> normal", "Pervane algı yarıçapı kademeyle artmalı"}},
      {"one tier: the count alone, no pair to test",
       [](Content& c) { c.balance.lantern.tiers.resize(1); },
       {"fener 3 kademe olmalı (kısık, normal, parlak), 1 bulundu"}},
      {"NaN tier values pass both tier rules",
       [](Content& c) {
         // The middle tier belongs to both pairs, so the NaN values reach the comparison once as
         // the later tier and once as the earlier one. Both must stay silent.
         auto& t = c.balance.lantern.tiers;
         t[1].burn_per_s = nan_f;
         t[1].intensity = nan_f;
         t[1].attract_radius_m = nan_f;
       },
       {}},
      {"the second pair is tested after the first",
       [](Content& c) {
         // The radius fault is in the pair 0 -> 1 and the intensity fault in the pair 1 -> 2. The
         // radius message comes first here, the reverse of the order within one pair, which shows
         // that the checks go pair by pair and not rule by rule.
         auto& t = c.balance.lantern.tiers;
         t[2].intensity = t[1].intensity;
         t[1].attract_radius_m = t[0].attract_radius_m;
       },
       {"Pervane algı yarıçapı kademeyle artmalı", tier_order + "normal -> parlak"}},
      {"a falling light radius is not a rule", [](Content& c) { c.balance.lantern.tiers[2].radius_m = 1.0f; }, {}},
      {"tick rate 0", [](Content& c) { c.balance.expedition.tick_hz = 0; }, {"geçersiz tick_hz 0"}},
      {"tick rate 121", [](Content& c) { c.balance.expedition.tick_hz = 121; }, {"geçersiz tick_hz 121"}},
      {"tick rate 1", [](Content& c) { c.balance.expedition.tick_hz = 1; }, {}},
      {"tick rate 120", [](Content& c) { c.balance.expedition.tick_hz = 120; }, {}},
      {"crew of none",
       [](Content& c) {
         // With both bounds at 0 they aren't crossed, and equal bounds are accepted further down,
         // so the message can only come from the size of zero itself.
         c.balance.crew.min_size = 0;
         c.balance.crew.max_size = 0;
       },
       {"geçersiz tayfa boyutu"}},
      {"crew bounds crossed", [](Content& c) { c.balance.crew.min_size = 5; }, {"geçersiz tayfa boyutu"}},
      {"crew bounds equal", [](Content& c) { c.balance.crew.min_size = 4; }, {}},
      {"world tick 0", [](Content& c) { c.balance.world.sim_tick_s = 0.0; }, {"geçersiz dünya tik/gelgit süresi"}},
      {"both world times bad, one message",
       [](Content& c) {
         // The two durations share one rule and one message, so a second bad value adds nothing to
         // the list.
         c.balance.world.sim_tick_s = -1.0;
         c.balance.world.tide_window_h = 0.0;
       },
       {"geçersiz dünya tik/gelgit süresi"}},
      {"a NaN world tick passes", [](Content& c) { c.balance.world.sim_tick_s = std::nan(""); }, {}},
      // --- biomes and the plan
      {"three biomes sharing a glyph",
       [](Content& c) {
         // A clash is reported against the latest holder of the glyph, not the first. aa_2 is
         // paired with aa_1, then aa_3 with aa_2, so three holders give two messages and the pair
         // aa_1, aa_3 never appears.
         for (const char* id : {"aa_1", "aa_2", "aa_3"}) c.biomes[id] = biome_with_glyph("x");
       },
       {"glif 'x' iki biyomda: aa_1, aa_2", "glif 'x' iki biyomda: aa_2, aa_3"}},
      {"palette of two", [](Content& c) { c.biomes.at("kiyi").palette.pop_back(); }, {"biyom kiyi: palet 3 renk olmalı"}},
      {"a biome's glyph clash and palette, in rule order",
       [](Content& c) {
         // The new biome takes the glyph of kiyi and sorts after it, so kiyi is named first.
         // Clearing the palette then shows that one biome's glyph message comes before its palette
         // message.
         c.biomes["kiyi_2"] = biome_with_glyph("k");
         c.biomes.at("kiyi_2").palette.clear();
       },
       {"glif 'k' iki biyomda: kiyi, kiyi_2", "biyom kiyi_2: palet 3 renk olmalı"}},
      {"a row one character short, its characters still tested",
       [](Content& c) { c.macro_plan.map[3] = "x" + c.macro_plan.map[3].substr(2); },
       {"makro plan satırı 3 genişliği tutarsız", "makro plan satırı 3: bilinmeyen glif 'x'"}},
      {"a two-byte character is one column",
       [](Content& c) { c.macro_plan.map[20] = "ç" + c.macro_plan.map[20].substr(1); },
       {"makro plan satırı 20: bilinmeyen glif 'ç'"}},
      {"every unknown occurrence",
       [](Content& c) { c.macro_plan.map[16] = "??" + c.macro_plan.map[16].substr(2); },
       {"makro plan satırı 16: bilinmeyen glif '?'", "makro plan satırı 16: bilinmeyen glif '?'"}},
      {"a glyph of a non-ASCII biome passes",
       [](Content& c) {
         // With ç registered as a glyph, the row is correct again. substr(1) drops one byte and ç
         // adds two, so the row grows by a byte but keeps its number of characters; a width
         // counted in bytes would draw a message here.
         c.biomes["zz"] = biome_with_glyph("ç");
         c.macro_plan.map[20] = "ç" + c.macro_plan.map[20].substr(1);
       },
       {}},
      {"no rows at all", [](Content& c) { c.macro_plan.map.clear(); }, {"origin_cell Liman glifini göstermiyor"}},
      {"origin off the map", [](Content& c) { c.macro_plan.origin_cell = {30, 0}; },
       {"origin_cell Liman glifini göstermiyor"}},
      {"origin on a procedural cell", [](Content& c) { c.macro_plan.origin_cell = {10, 2}; },
       {"origin_cell Liman glifini göstermiyor"}},
      {"harbour glyph changed",
       [](Content& c) { c.macro_plan.harbor_glyph = Character{"H"}; },
       {"makro plan satırı 12: bilinmeyen glif 'L'", "origin_cell Liman glifini göstermiyor"}},
      {"harbour biome missing", [](Content& c) { c.macro_plan.harbor_biome = "liman"; }, {"liman biyomu yok: liman"}},
      {"procedural biome missing, only the first rule",
       [](Content& c) { c.macro_plan.procedural_biomes.push_back("orman"); }, {"prosedürel biyom yok: orman"}},
      {"procedural fog sea", [](Content& c) { c.macro_plan.procedural_biomes.push_back("sis_denizi"); },
       {"prosedürel biyom geçilmez olamaz: sis_denizi"}},
      {"sector bounds crossed on z", [](Content& c) { c.macro_plan.sector[1].max.second = -41; },
       {"sektör dogu_cam sınırları ters"}},
      {"sector of one chunk", [](Content& c) { c.macro_plan.sector[0].max = c.macro_plan.sector[0].min; }, {}},
      // --- items
      {"one item, three faults in rule order",
       [](Content& c) {
         // A material needs no slot, so only the three values set below can draw messages. They
         // are reported as series, inscription, mass, whatever order they are assigned in.
         ItemDef i = item_of(ItemKind::Material);
         i.series = "yok_seri";
         i.inscription = "yok_yazit";
         i.mass_kg = -0.5f;
         c.items["zz.x"] = i;
       },
       {"eşya zz.x: seri yok yok_seri", "eşya zz.x: yazıt yok yok_yazit", "eşya zz.x: negatif kütle"}},
      {"negative zero and NaN masses pass",
       [](Content& c) {
         // Negative zero compares equal to zero and NaN compares false, so neither value counts as
         // below zero.
         c.items.at("mat.ves_tasi").mass_kg = -0.0f;
         c.items.at("mat.cam_lifi").mass_kg = nan_f;
       },
       {}},
      {"cosmetic without a slot", [](Content& c) { c.items.at("cos.kemik_maske").slot.reset(); },
       {"görünüm cos.kemik_maske: slot gerekli"}},
      {"cosmetic with an empty slot", [](Content& c) { c.items.at("cos.kemik_maske").slot = ""; }, {}},
      {"equipment with modifiers but no slot", [](Content& c) { c.items.at("eq.yuk_kosumu").slot.reset(); },
       {"ekipman eq.yuk_kosumu: modifiers ve slot gerekli"}},
      {"equipment with neither, one message",
       [](Content& c) {
         // Slot and modifiers are tested together. Losing both draws the same single message as
         // losing the slot alone in the case above.
         c.items.at("eq.yuk_kosumu").slot.reset();
         c.items.at("eq.yuk_kosumu").modifiers.reset();
       },
       {"ekipman eq.yuk_kosumu: modifiers ve slot gerekli"}},
      // --- recipes
      {"recipe producing a material", [](Content& c) { c.recipes.at("sicak_mont").output = "mat.ves_tasi"; },
       {"tarif sicak_mont: çıktı ekipman değil ya da yok"}},
      {"recipe producing nothing known, inputs in id order",
       [](Content& c) {
         // Inputs are reported in id order, eq. before mat. before yok, although they are inserted
         // differently. The bone dust entry has a known id and fails on its amount of 0, while yok
         // has an amount of 1 and fails on its id. The output is tested before the inputs.
         auto& r = c.recipes.at("yuk_kosumu");
         r.output = "eq.yok";
         r.inputs["mat.kemik_tozu"] = 0;
         r.inputs["eq.sicak_mont"] = 1;
         r.inputs["yok"] = 1;
       },
       {"tarif yuk_kosumu: çıktı ekipman değil ya da yok", "tarif yuk_kosumu: geçersiz girdi eq.sicak_mont",
        "tarif yuk_kosumu: geçersiz girdi mat.kemik_tozu", "tarif yuk_kosumu: geçersiz girdi yok"}},
      {"recipe without inputs", [](Content& c) { c.recipes.at("sicak_mont").inputs.clear(); }, {}},
      // --- drop tables and biome drops
      {"empty drop table", [](Content& c) { c.drop_tables.at("kalinti_tuz").entries.clear(); },
       {"düşüş tablosu kalinti_tuz boş"}},
      {"entry of no item and no weight",
       [](Content& c) {
         // One entry can draw two messages: the first for the unknown item, the second for the
         // weight of 0. Both name the id just written, not the one the entry had before.
         auto& e = c.drop_tables.at("kalinti_tuz").entries[1];
         e.item = "relic.yok";
         e.weight = 0;
       },
       {"düşüş tablosu kalinti_tuz: eşya yok relic.yok", "düşüş tablosu kalinti_tuz: geçersiz giriş relic.yok"}},
      {"counts crossed and from zero",
       [](Content& c) {
         // A count is a pair of minimum and maximum. {2, 1} fails because the bounds are crossed,
         // and {0, 3} because it starts below 1 though its bounds are in order. Each entry gets
         // its own message, named by its item.
         auto& entries = c.drop_tables.at("kalinti_genel").entries;
         entries[0].count = {2, 1};
         entries[1].count = {0, 3};
       },
       {"düşüş tablosu kalinti_genel: geçersiz giriş mat.ves_tasi",
        "düşüş tablosu kalinti_genel: geçersiz giriş mat.sis_ipegi"}},
      {"biome drop wrong on both sides",
       [](Content& c) { c.biome_drops["çöl"] = "kalinti_yok"; },
       {"biome_drops: biyom yok çöl", "biome_drops: tablo yok kalinti_yok"}},
      // --- anchors
      {"anchor with every fault",
       [](Content& c) {
         // The known biome kiyi stands between two unknown ones to show that the list is read to
         // its end and only the bad ids are named. The built-in anchor must already have `near`
         // set, as the edit below reaches through it.
         auto& a = c.anchors.at("kul_kulesi");
         a.biome = {"yok_1", "kiyi", "yok_2"};
         a.near->feature = "yok_3";
         a.drop = "yok_4";
         a.per_region = 0.0f;
       },
       {"çapa kul_kulesi: biyom yok yok_1", "çapa kul_kulesi: biyom yok yok_2",
        "çapa kul_kulesi: yakınlık özelliği bilinmiyor yok_3", "çapa kul_kulesi: düşüş tablosu yok yok_4",
        "çapa kul_kulesi: per_region pozitif olmalı"}},
      {"a NaN per_region passes", [](Content& c) { c.anchors.at("kul_kulesi").per_region = nan_f; }, {}},
      // --- lore
      {"a relic missing from its series' list is not a fault",
       [](Content& c) { c.relic_series.at("cam_bahcesi").items.pop_back(); }, {}},
      {"a series listing another series' relic and a non-relic",
       [](Content& c) {
         // Both ids are known items, so existence isn't enough: a listed item must be a relic that
         // names this same series. Messages follow the order of the list.
         c.relic_series.at("cam_bahcesi").items.push_back("relic.kul_kandili");
         c.relic_series.at("cam_bahcesi").items.push_back("mat.ves_tasi");
       },
       {"seri cam_bahcesi: eşya tutarsız relic.kul_kandili", "seri cam_bahcesi: eşya tutarsız mat.ves_tasi"}},
      {"an inscription listing what is not its fragment",
       [](Content& c) {
         // A single edit to the fragment breaks two links. The item now names an unknown
         // inscription, reported with the items, and ilk_ates lists a fragment that no longer
         // points back to it, reported later with the inscriptions. The appended relic comes last,
         // as it is last in the list.
         c.inscriptions.at("ilk_ates").fragments.push_back("relic.cam_kus");
         c.items.at("insc.ilk_ates.2").inscription = "baska";
       },
       {"eşya insc.ilk_ates.2: yazıt yok baska", "yazıt ilk_ates: parça tutarsız insc.ilk_ates.2",
        "yazıt ilk_ates: parça tutarsız relic.cam_kus"}},
      // --- the order of the groups
      {"groups come in their fixed order",
       [](Content& c) {
         // The edits are made in exactly the reverse of the expected message order, so that order
         // can only come from the validator. Moving a group of rules there changes what this case
         // expects.
         c.inscriptions.at("ilk_ates").fragments.push_back("yok");
         c.anchors.at("batik_fener").per_region = -1.0f;
         c.items.at("mat.sis_ipegi").mass_kg = -1.0f;
         c.macro_plan.harbor_biome = "yok";
         c.biomes.at("tuz_duzlugu").palette.clear();
         c.balance.expedition.tick_hz = 0;
       },
       {"geçersiz tick_hz 0", "biyom tuz_duzlugu: palet 3 renk olmalı", "liman biyomu yok: yok",
        "eşya mat.sis_ipegi: negatif kütle", "çapa batik_fener: per_region pozitif olmalı",
        "yazıt ilk_ates: parça tutarsız yok"}},
  };
  return all;
}

TEST(Validator, BrokenContentsDrawTheirMessagesInOrder) {
  for (const Case& c : cases()) {
    // A fresh copy for each case, so that one case's damage can't reach the next.
    Content content = builtin();
    c.broken(content);
    // Compares whole lists, so a missing, extra or swapped message fails. EXPECT lets the later
    // cases run after a failure.
    EXPECT_EQ(validation_messages(content), c.messages) << c.what;
  }
}

TEST(Validator, ValidateCarriesEveryMessage) {
  // The unbroken content must pass; otherwise its own messages would be mixed into the result of
  // every case.
  EXPECT_TRUE(validate(builtin()));
  Content content = builtin();
  // One fault in the plan and one in the balance, set in the opposite order to their messages.
  // Both must arrive in a single error, so validation can't stop at the first.
  content.macro_plan.map.clear();
  content.balance.crew.min_size = 0;
  auto r = validate(content);
  // Must stop the test here, because a successful result has no error to read below.
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<ContentError::Validation>(r.error().detail).messages,
            (std::vector<std::string>{"geçersiz tayfa boyutu", "origin_cell Liman glifini göstermiyor"}));
}

}  // namespace
}  // namespace ves::content
