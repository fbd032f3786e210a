// The loader's order of work, its errors, and the built-in content set it carries.

#include "content/loader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "builtin_content.hpp"
#include "content/content_hash.hpp"
#include "content/validate.hpp"

namespace ves::content {
namespace {

// A reader over the built-in texts with some files replaced; it records every name asked for.
struct RecordingReader final {
  // Full replacement text by file name; a file not listed here keeps its embedded text. The
  // transparent comparator allows lookup by string_view without building a string.
  std::map<std::string, std::string, std::less<>> replaced{};
  // Names in the order of the calls, repeats included, so comparing this list checks both the
  // order and the number of reads.
  std::vector<std::string> asked{};

  // Returns an owned copy, so the text does not depend on this object. Tests pass the reader
  // through std::ref, which makes the calls land on their own instance and leaves `asked` readable
  // afterwards.
  std::string operator()(std::string_view name) {
    asked.emplace_back(name);
    if (auto it = replaced.find(name); it != replaced.end()) return it->second;
    return std::string(embedded_file(name));
  }
};

const Content& builtin() { return testing::builtin_content(); }

// Keeps the iteration order of the map, which is what IterationOrders compares.
template <class Map>
std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// The expected read order for a load that stops after n files. n must not exceed the size of
// CONTENT_FILES.
const std::vector<std::string> first_names(std::size_t n) {
  return {CONTENT_FILES.begin(), CONTENT_FILES.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Empty text is valid TOML, so the failure comes from the first required field of the manifest and
// not from the syntax. The single recorded call shows that the loader parses a file before it asks
// for the next.
TEST(ContentLoader, AReaderThatAnswersNothingFailsAtTheManifestAfterOneCall) {
  std::vector<std::string> asked;
  auto r = load_with([&](std::string_view name) {
    asked.emplace_back(name);
    return std::string_view{};
  });
  ASSERT_FALSE(r);
  // get_if gives null when the error holds another alternative, so the fatal check below must come
  // before `parse` is used.
  const auto* parse = std::get_if<ContentError::Parse>(&r.error().detail);
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->file, "manifest.toml");
  EXPECT_EQ(parse->error.message, "missing field `version`");
  EXPECT_EQ(asked, std::vector<std::string>{"manifest.toml"});
}

TEST(ContentLoader, AFaultyFileStopsTheLoadBeforeTheNext) {
  struct Case {
    const char* file;
    const char* text;
    // Includes the faulty file itself, since it has to be read before it can fail: balance.toml
    // comes second, so 2 names are expected.
    std::size_t files_read;
  };
  const Case cases[] = {
      {"items.toml", "[item\n", 4},
      {"balance.toml", "", 2},
      {"recipes.toml", "[recipe.x]\noutput = 5\n", 5},
      // The last file: every earlier file was read, and the validator did not run although the
      // biomes file below would draw a message (see the next test).
      {"macro_plan.toml", "cell_chunks = 8\n", 9},
  };
  for (const Case& c : cases) {
    RecordingReader reader;
    reader.replaced[c.file] = c.text;
    // The extra biome parses but reuses the glyph k and has an empty palette, so it would fail
    // validation. Getting a parse error for the file under test shows that validation waits until
    // the files have been parsed.
    reader.replaced["biomes.toml"] =
        std::string(embedded_file("biomes.toml")) + "\n[biome.extra]\nglyph = \"k\"\nname_tr = \"x\"\n"
        "name_en = \"x\"\nbase_height_m = 0\nheight_amp_m = 0\nroughness = 0\nfog_density = 0\n"
        "moth_density = 0\nvein_density = 0\nrelic_density = 0\ndecor = []\npalette = []\n";
    auto r = load_with(std::ref(reader));
    ASSERT_FALSE(r) << c.file;
    const auto* parse = std::get_if<ContentError::Parse>(&r.error().detail);
    ASSERT_NE(parse, nullptr) << c.file << ": " << r.error().message();
    EXPECT_EQ(parse->file, c.file);
    // Compares names and not just their number, so a changed read order fails too.
    EXPECT_EQ(reader.asked, first_names(c.files_read)) << c.file;
  }
}

// Several faults are collected in one error instead of stopping at the first. The display puts a
// line break before each message and none after the last.
TEST(ContentLoader, ValidationFaultsDisplayAsHeaderAndOneLineEach) {
  RecordingReader reader;
  // A second biome with the glyph of kiyi and a two-colour palette: messages 7 and 8.
  reader.replaced["biomes.toml"] =
      std::string(embedded_file("biomes.toml")) + "\n[biome.kiyi_2]\nglyph = \"k\"\nname_tr = \"x\"\n"
      "name_en = \"x\"\nbase_height_m = 0\nheight_amp_m = 0\nroughness = 0\nfog_density = 0\n"
      "moth_density = 0\nvein_density = 0\nrelic_density = 0\ndecor = []\npalette = [\"#000000\", \"#ffffff\"]\n";
  auto r = load_with(std::ref(reader));
  ASSERT_FALSE(r);
  const auto* v = std::get_if<ContentError::Validation>(&r.error().detail);
  ASSERT_NE(v, nullptr) << r.error().message();
  // The order is part of the check: the clash between biomes comes before the palette fault, and
  // the two ids sharing the glyph are named in key order.
  EXPECT_EQ(v->messages, (std::vector<std::string>{"glif 'k' iki biyomda: kiyi, kiyi_2",
                                                   "biyom kiyi_2: palet 3 renk olmalı"}));
  EXPECT_EQ(r.error().message(),
            "içerik doğrulaması başarısız:\nglif 'k' iki biyomda: kiyi, kiyi_2\n"
            "biyom kiyi_2: palet 3 renk olmalı");
  // Validation needs the complete set, so all nine files have been asked for by the time it
  // reports.
  EXPECT_EQ(reader.asked, first_names(9));
}

// Covers the display of the three kinds of error: validation, parse and read. The first and last
// are built by hand, the parse error comes from a real load.
TEST(ContentLoader, ErrorTexts) {
  ContentError one{ContentError::Validation{{"geçersiz tayfa boyutu"}}};
  EXPECT_EQ(text(one), "içerik doğrulaması başarısız:\ngeçersiz tayfa boyutu");

  RecordingReader reader;
  reader.replaced["biomes.toml"] = "[biome.kiyi]\nglyph = 5\n";
  auto r = load_with(std::ref(reader));
  ASSERT_FALSE(r);
  const auto& parse = std::get<ContentError::Parse>(r.error().detail);
  EXPECT_EQ(parse.error.message, "invalid type: integer `5`, expected a character");
  EXPECT_EQ(r.error().message(), "içerik dosyası ayrıştırılamadı biomes.toml: " + text(parse.error));
  EXPECT_NE(text(parse.error).find("line 2"), std::string::npos) << text(parse.error);

  // Built by hand because the reader used here returns plain text and has no way to report a
  // failed read. The expected text takes its ending from the same error code, so it does not
  // depend on the wording of the platform.
  ContentError read{ContentError::Read{"lore.toml", std::make_error_code(std::errc::no_such_file_or_directory)}};
  EXPECT_EQ(read.message(), "içerik dosyası okunamadı lore.toml: " +
                                std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// An unknown name gives an empty view and no error, so an empty result is the sign of a missing
// file. For that to hold, each name in CONTENT_FILES must have some text, which the last loop
// checks.
TEST(ContentLoader, EmbeddedFileMatchesNamesExactly) {
  for (std::string_view name : {"Manifest.toml", "manifest.toml ", "", "data/lore.toml", "lore"})
    EXPECT_EQ(embedded_file(name), "") << name;
  EXPECT_TRUE(embedded_file("lore.toml").starts_with("#"));
  EXPECT_NE(embedded_file("lore.toml").find("[inscription.ilk_ates]"), std::string_view::npos);
  for (std::string_view name : CONTENT_FILES) EXPECT_FALSE(embedded_file(name).empty()) << name;
}

// Compares the two sets through their JSON text, then empties the items of one. The other must
// keep its 23, so the loads share no storage.
TEST(ContentLoader, TwoLoadsBuildIndependentEqualValues) {
  auto a = load_embedded();
  auto b = load_embedded();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(content_json(*a), content_json(*b));
  a->items.clear();
  EXPECT_EQ(b->items.size(), 23u);
}

// ---- the built-in set ----

TEST(BuiltinContent, ValidatesWithoutAMessage) {
  // Comparing with an empty list, not just testing for emptiness, makes a failure print the
  // messages.
  EXPECT_EQ(validation_messages(builtin()), std::vector<std::string>{});
}

// Fixed totals that have to be updated together with the data files. They catch an entry that was
// lost or added by accident, which validation alone might accept.
TEST(BuiltinContent, Counts) {
  const Content& c = builtin();
  EXPECT_EQ(c.manifest, (Manifest{1, 0, "Sezon 0 — İlk Kıvılcım"}));
  EXPECT_EQ(c.biomes.size(), 7u);
  EXPECT_EQ(c.items.size(), 23u);
  EXPECT_EQ(c.recipes.size(), 4u);
  EXPECT_EQ(c.drop_tables.size(), 5u);
  EXPECT_EQ(c.biome_drops.size(), 6u);
  EXPECT_EQ(c.anchors.size(), 8u);
  EXPECT_EQ(c.relic_series.size(), 2u);
  EXPECT_EQ(c.inscriptions.size(), 1u);
  EXPECT_EQ(c.macro_plan.map.size(), 25u);
  EXPECT_EQ(c.macro_plan.route.size(), 3u);
  EXPECT_EQ(c.macro_plan.sector.size(), 4u);
  EXPECT_EQ(c.macro_plan.story_axis.size(), 1u);
  // Sums over the five tables, so an entry moved from one table to another goes unnoticed here.
  std::size_t entries = 0;
  for (const auto& [id, t] : c.drop_tables) entries += t.entries.size();
  EXPECT_EQ(entries, 19u);
  // The whole map is compared, so an item of an unexpected kind shows up as an extra key. The
  // counts 5, 7, 4, 4 and 3 add up to the 23 items above.
  std::map<ItemKind, int> kinds;
  for (const auto& [id, item] : c.items) ++kinds[item.kind];
  EXPECT_EQ(kinds, (std::map<ItemKind, int>{{ItemKind::Material, 5},
                                            {ItemKind::Relic, 7},
                                            {ItemKind::Cosmetic, 4},
                                            {ItemKind::Equipment, 4},
                                            {ItemKind::InscriptionFragment, 3}}));
}

// Keys come in byte order, whatever their order in the data files: kiyi precedes kul_vadisi
// because i sorts before u.
TEST(BuiltinContent, IterationOrders) {
  const Content& c = builtin();
  EXPECT_EQ(keys_of(c.biomes), (std::vector<std::string>{"cam_ormani", "kemik_tepeleri", "kiyi", "kul_vadisi",
                                                          "sis_bataklik", "sis_denizi", "tuz_duzlugu"}));
  const auto items = keys_of(c.items);
  EXPECT_EQ(items.front(), "cos.cam_fener_kabugu");
  EXPECT_EQ(items.back(), "relic.tuz_tableti");
  // Kind prefixes come in byte order: cos. eq. insc. mat. relic.
  std::vector<std::string> prefixes;
  for (const auto& id : items) {
    const std::string p = id.substr(0, id.find('.'));
    // Adds a prefix when it differs from the one before, so each group leaves one entry. A group
    // split in two would appear twice and fail the comparison.
    if (prefixes.empty() || prefixes.back() != p) prefixes.push_back(p);
  }
  EXPECT_EQ(prefixes, (std::vector<std::string>{"cos", "eq", "insc", "mat", "relic"}));
  const auto insc = std::find(items.begin(), items.end(), "insc.ilk_ates.1");
  ASSERT_NE(insc, items.end());
  EXPECT_EQ(*(insc + 1), "insc.ilk_ates.2");
  EXPECT_EQ(*(insc + 2), "insc.ilk_ates.3");
}

// Pins the entries that deviate from the rest of the set, so that a data change which removes or
// adds such an exception is noticed.
TEST(BuiltinContent, TheFogSeaAndTheExceptions) {
  const Content& c = builtin();
  std::vector<std::string> impassable;
  for (const auto& [id, b] : c.biomes)
    if (b.impassable) impassable.push_back(id);
  EXPECT_EQ(impassable, std::vector<std::string>{"sis_denizi"});
  // Together with the counts, 7 biomes against 6 drop assignments, this makes the fog sea the one
  // biome without a drop table.
  EXPECT_FALSE(c.biome_drops.contains("sis_denizi"));
  const auto& proc = c.macro_plan.procedural_biomes;
  EXPECT_EQ(std::find(proc.begin(), proc.end(), "sis_denizi"), proc.end());
  EXPECT_EQ(c.biomes.at("sis_denizi").glyph.utf8, "~");

  std::vector<std::string> relics_without_series, unbound_cosmetics;
  for (const auto& [id, item] : c.items) {
    if (item.kind == ItemKind::Relic && !item.series) relics_without_series.push_back(id);
    if (item.kind == ItemKind::Cosmetic && !item.bound) unbound_cosmetics.push_back(id);
  }
  EXPECT_EQ(relics_without_series, (std::vector<std::string>{"relic.kemik_flut", "relic.tuz_tableti"}));
  EXPECT_EQ(unbound_cosmetics, std::vector<std::string>{"cos.liman_bere"});
  // Positions follow the field order: the slope bonus of 10 and the climb speed of 1.4 come from
  // the file, and the other three multipliers hold the neutral default 1.0.
  EXPECT_EQ(c.items.at("eq.tirmanma_takimi").modifiers, (std::optional<Modifiers>(Modifiers{1.0f, 10.0f, 1.4f, 1.0f, 1.0f})));
  EXPECT_EQ(c.recipes.at("yuk_kosumu").inputs,
            (std::map<std::string, std::uint32_t>{{"mat.kemik_tozu", 3}, {"mat.sis_ipegi", 3}}));
  EXPECT_EQ(c.anchors.at("kul_kulesi").near, (std::optional<NearRule>(NearRule{"kiyi", 200.0f})));
  EXPECT_EQ(c.anchors.at("yazit_sunagi").scope, AnchorScope::Personal);
}

// Three line breaks with the last one at the very end make three full lines, with no blank line in
// front.
TEST(BuiltinContent, InscriptionTextsAreThreeLinesAndNoStringHoldsACarriageReturn) {
  const Inscription& insc = builtin().inscriptions.at("ilk_ates");
  for (const std::string& t : {insc.text_tr, insc.text_en}) {
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3) << t;
    EXPECT_TRUE(t.ends_with('\n'));
    EXPECT_FALSE(t.starts_with('\n'));
  }
  // The whole JSON text carries every string of the content.
  EXPECT_EQ(content_json(builtin()).find("\\r"), std::string::npos);
  // Looks for the raw byte this time, since these are the file texts before parsing and nothing
  // has been escaped.
  for (std::string_view name : CONTENT_FILES)
    EXPECT_EQ(embedded_file(name).find('\r'), std::string_view::npos) << name;
}

}  // namespace
}  // namespace ves::content
