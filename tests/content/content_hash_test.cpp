// The JSON text of the content and its BLAKE3 digest.

#include "content/content_hash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "content/loader.hpp"
#include "builtin_content.hpp"

namespace ves::content {
namespace {

// Hands out the object shared by the whole test binary, so a test that needs altered values takes
// a copy first, as `Content c = builtin()` does in AnyValueChangesIt. A failed load throws here,
// on the first use.
const Content& builtin() { return testing::builtin_content(); }

// Lower-case hex lets a digest be compared with both the frozen constant and the output of b3sum,
// and makes a failed comparison readable.
std::string hex(const base::Blake3Digest& d) { return base::hex_encode(d); }

// The digest of the built-in set. It changes only when the content does; a change here must go
// with a new content `version`, since the servers compare both.
constexpr std::string_view builtin_digest = "db1fa2c0f566eff05c055f02e52706b549f73a17973e4d165bd009409f3dbf56";

// Pins the exact bytes of one record of each form: key order, number text, nulls for absent values
// and empty lists. Since the digest is taken over this text, a mismatch here shows which record
// form moved when the frozen digest fails.
TEST(ContentJson, RecordFormsMatchHandCheckedTexts) {
  const Content& c = builtin();
  struct Case {
    const char* what;
    std::string json;
    const char* expected;
  };
  // The whole table is built before the first comparison. A missing id therefore throws from `at`
  // and ends the test without checking a single case.
  const Case cases[] = {
      {"manifest", to_json(c.manifest), "{\"version\":1,\"season\":0,\"season_name\":\"Sezon 0 — İlk Kıvılcım\"}"},
      {"biome kiyi", to_json(c.biomes.at("kiyi")),
       "{\"glyph\":\"k\",\"name_tr\":\"Kıyı\",\"name_en\":\"Shore\",\"base_height_m\":6.0,\"height_amp_m\":10.0,"
       "\"roughness\":0.45,\"fog_density\":0.8,\"moth_density\":0.5,\"vein_density\":0.6,\"relic_density\":0.8,"
       "\"impassable\":false,\"decor\":[\"kaya_kucuk\",\"kazik\",\"ag_kalintisi\"],"
       "\"palette\":[\"#5b6b6e\",\"#7d8b84\",\"#b6b39a\"]}"},
      {"biome sis_denizi", to_json(c.biomes.at("sis_denizi")),
       "{\"glyph\":\"~\",\"name_tr\":\"Sis Denizi\",\"name_en\":\"Fog Sea\",\"base_height_m\":-4.0,"
       "\"height_amp_m\":1.0,\"roughness\":0.2,\"fog_density\":2.5,\"moth_density\":0.0,\"vein_density\":0.0,"
       "\"relic_density\":0.0,\"impassable\":true,\"decor\":[],\"palette\":[\"#1d2629\",\"#2a3639\",\"#3c4a4d\"]}"},
      {"material", to_json(c.items.at("mat.ves_tasi")),
       "{\"kind\":\"material\",\"name_tr\":\"Ves Taşı\",\"name_en\":\"Vesstone\",\"mass_kg\":0.4,\"stackable\":true,"
       "\"bound\":false,\"series\":null,\"inscription\":null,\"slot\":null,\"tint\":null,\"modifiers\":null}"},
      {"equipment with defaulted modifiers", to_json(c.items.at("eq.tirmanma_takimi")),
       "{\"kind\":\"equipment\",\"name_tr\":\"Tırmanma Takımı\",\"name_en\":\"Climbing Kit\",\"mass_kg\":2.0,"
       "\"stackable\":false,\"bound\":false,\"series\":null,\"inscription\":null,\"slot\":\"tool\",\"tint\":null,"
       "\"modifiers\":{\"exposure_gain_mult\":1.0,\"climb_slope_bonus_deg\":10.0,\"climb_speed_mult\":1.4,"
       "\"lantern_burn_mult\":1.0,\"carry_slow_mult\":1.0}}"},
      {"fragment", to_json(c.items.at("insc.ilk_ates.3")),
       "{\"kind\":\"inscription_fragment\",\"name_tr\":\"İlk Ateş Yazıtı — III\","
       "\"name_en\":\"First Fire Inscription — III\",\"mass_kg\":0.2,\"stackable\":false,\"bound\":true,"
       "\"series\":null,\"inscription\":\"ilk_ates\",\"slot\":null,\"tint\":null,\"modifiers\":null}"},
      {"recipe with inputs re-sorted", to_json(c.recipes.at("yuk_kosumu")),
       "{\"output\":\"eq.yuk_kosumu\",\"inputs\":{\"mat.kemik_tozu\":3,\"mat.sis_ipegi\":3}}"},
      {"drop table", to_json(c.drop_tables.at("kalinti_tuz")),
       "{\"entries\":[{\"item\":\"mat.tuz_kristali\",\"weight\":40,\"count\":[2,5]},"
       "{\"item\":\"relic.tuz_tableti\",\"weight\":5,\"count\":[1,1]}]}"},
      {"biome drops", to_json(c.biome_drops),
       "{\"cam_ormani\":\"kalinti_cam\",\"kemik_tepeleri\":\"kalinti_kemik\",\"kiyi\":\"kalinti_genel\","
       "\"kul_vadisi\":\"kalinti_genel\",\"sis_bataklik\":\"kalinti_genel\",\"tuz_duzlugu\":\"kalinti_tuz\"}"},
      {"near rule", to_json(*c.anchors.at("kul_kulesi").near), "{\"feature\":\"kiyi\",\"max_distance_m\":200.0}"},
      {"anchor", to_json(c.anchors.at("kul_kulesi")),
       "{\"name_tr\":\"Kül Kulesi\",\"name_en\":\"Ash Tower\",\"kind\":\"anchor\",\"biome\":[\"kul_vadisi\"],"
       "\"elevation_min_m\":120.0,\"elevation_max_m\":null,\"near\":{\"feature\":\"kiyi\",\"max_distance_m\":200.0},"
       "\"min_distance_from_beacon_m\":600.0,\"scope\":\"global\",\"per_region\":3.0,\"drop\":null}"},
      {"personal anchor", to_json(c.anchors.at("yazit_sunagi")),
       "{\"name_tr\":\"Yazıt Sunağı\",\"name_en\":\"Inscription Altar\",\"kind\":\"anchor\",\"biome\":[\"kiyi\","
       "\"kul_vadisi\",\"cam_ormani\",\"tuz_duzlugu\",\"kemik_tepeleri\",\"sis_bataklik\"],\"elevation_min_m\":null,"
       "\"elevation_max_m\":null,\"near\":null,\"min_distance_from_beacon_m\":250.0,\"scope\":\"personal\","
       "\"per_region\":1.0,\"drop\":\"kisisel_yazit\"}"},
      {"relic series", to_json(c.relic_series.at("cam_bahcesi")),
       "{\"name_tr\":\"Cam Bahçesi\",\"name_en\":\"The Glass Garden\",\"items\":[\"relic.cam_kus\",\"relic.donmus_yaprak\"]}"},
      {"route", to_json(c.macro_plan.route[0]),
       "{\"id\":\"eski_yol\",\"name_tr\":\"Eski Yol\",\"width_m\":14.0,\"points\":[[0,0],[2,-20],[-4,-48],[6,-80]]}"},
      {"sector", to_json(c.macro_plan.sector[3]),
       "{\"id\":\"uzak_kemik\",\"name_tr\":\"Uzak Kemik Tepeleri\",\"min\":[-40,-100],\"max\":[64,-68],\"season\":1}"},
      {"story axis", to_json(c.macro_plan.story_axis[0]),
       "{\"id\":\"sonmeyen_ves\",\"name_tr\":\"Sönmeyen Ves\",\"direction\":[0,-1],"
       "\"note\":\"Sezon 0 gizemi kuzeydeki kemik kemerine işaret eder.\"}"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.json, k.expected) << k.what;
  // Counts bytes as a check on the expected text itself: 18 up to the first comma, 17 for the
  // second key with its colon, 6 for `200.0}`, together 41.
  EXPECT_EQ(to_json(*c.anchors.at("kul_kulesi").near).size(), 41u);
}

// Covers values that the built-in set does not exercise: control bytes, negative zero, non-finite
// numbers, an empty optional string and default-constructed records.
TEST(ContentJson, SpecialValues) {
  ItemDef odd;
  odd.kind = ItemKind::Cosmetic;
  odd.name_tr = "a\"b\\c\td\x01" "e\x1b" "f/é\x7f";
  // The sign of zero survives into the text, so -0.0 and 0.0 give different JSON and hence
  // different digests.
  odd.mass_kg = -0.0f;
  // Present but empty: it must be written as "" and stay distinct from the null of an absent slot,
  // such as `tint` in the same record.
  odd.slot = "";
  // The values fill the fields in declaration order. The first three are non-finite, which JSON
  // cannot express, so they become null; 0.35 keeps its short 32-bit digits, and 1e13 lies beyond
  // the plain range and takes an exponent.
  odd.modifiers = Modifiers{std::nanf(""), INFINITY, -INFINITY, 0.35f, 1e13f};
  EXPECT_EQ(to_json(odd),
            "{\"kind\":\"cosmetic\",\"name_tr\":\"a\\\"b\\\\c\\td\\u0001e\\u001bf/é\x7f\",\"name_en\":\"\","
            "\"mass_kg\":-0.0,\"stackable\":false,\"bound\":false,\"series\":null,\"inscription\":null,"
            "\"slot\":\"\",\"tint\":null,\"modifiers\":{\"exposure_gain_mult\":null,\"climb_slope_bonus_deg\":null,"
            "\"climb_speed_mult\":null,\"lantern_burn_mult\":0.35,\"carry_slow_mult\":1e+13}}");
  BiomeDef b;
  // A glyph is one character but may be several bytes; ç takes two in UTF-8 and must come out
  // unescaped.
  b.glyph = Character{"ç"};
  EXPECT_TRUE(to_json(b).starts_with("{\"glyph\":\"ç\","));
  // Defaults are written out in full, so an empty plan still has all its keys, with zeros, empty
  // strings and [] for the lists.
  MacroPlan empty;
  EXPECT_EQ(to_json(empty),
            "{\"cell_chunks\":0,\"origin_cell\":[0,0],\"harbor_glyph\":\"\",\"harbor_biome\":\"\","
            "\"procedural_biomes\":[],\"map\":[],\"route\":[],\"sector\":[],\"story_axis\":[]}");
}

// Checks the text as a whole, where the record test above looks at single pieces: which root keys
// there are, their order, and that the result is one line.
TEST(ContentJson, RootKeysInFieldOrderAndTheMultiLineTexts) {
  const std::string json = content_json(builtin());
  EXPECT_TRUE(json.starts_with("{\"manifest\":{\"version\":1,"));
  EXPECT_TRUE(json.ends_with("eder.\"}]}}"));
  // Start of the previous key. Each search runs from the beginning of the text, so a key whose
  // first occurrence lies before its predecessor fails. The `{` in `"items":{` keeps the search
  // from matching the `"items":[` list inside a relic series.
  std::size_t last = 0;
  for (const char* key : {"\"manifest\":", "\"balance\":{\"crew\":", "\"biomes\":{\"cam_ormani\":", "\"items\":{",
                          "\"recipes\":{", "\"drop_tables\":{", "\"biome_drops\":{", "\"anchors\":{",
                          "\"relic_series\":{", "\"inscriptions\":{\"ilk_ates\":", "\"macro_plan\":{\"cell_chunks\":8,"}) {
    const std::size_t at = json.find(key);
    // Fatal on purpose: npos stored in `last` would make the comparisons after it fail as well and
    // hide which key is absent.
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
  // A line break inside a string must appear as the two characters backslash and n. The next
  // check, that no raw line break exists, would also pass if the break had been dropped, so both
  // are needed.
  EXPECT_NE(json.find("\"text_tr\":\"Sis, dünyanın unuttuğu her şeyi hatırlar.\\nİlk "), std::string::npos);
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

// Runs the installed b3sum over `bytes` dumped to a temporary file.
std::string b3sum_of(std::string_view bytes) {
  // The clock count in the name keeps runs started at different moments from writing to the same
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("ves_content_json_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  {
    // Binary mode keeps the bytes as they are. The enclosing block matters too: leaving it closes
    // the stream and flushes the data before b3sum opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string result;
  // The quotes keep a path with spaces as one argument. Without b3sum on the path the shell prints
  // nothing to this pipe, so the result stays empty and the comparison in the caller fails.
  if (FILE* p = popen(("b3sum --no-names '" + path.string() + "'").c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) result += buf;
    // Waits for the command to end, so the file is removed after b3sum has finished with it.
    pclose(p);
  }
  std::filesystem::remove(path);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

// Compares with an independent implementation: the digest must be plain BLAKE3 over exactly the
// bytes of content_json, with no prefix, key or trailing line break. The test needs b3sum
// installed.
TEST(ContentHash, EqualsB3sumOfTheDumpedText) {
  const std::string json = content_json(builtin());
  EXPECT_EQ(b3sum_of(json), hex(content_hash(builtin())));
}

// Guards against unintended changes in the data, the JSON form or the hashing. The second check
// shows that a repeated call gives the same digest.
TEST(ContentHash, TheBuiltinDigestIsFrozen) {
  EXPECT_EQ(hex(content_hash(builtin())), builtin_digest);
  EXPECT_EQ(content_hash(builtin()), content_hash(builtin()));
}

// The built-in texts with one replacement applied to one file.
struct Edit {
  const char* file;
  // Must occur in the file as it stands after the earlier edits; the first occurrence is the one
  // replaced.
  const char* from;
  const char* to;
};

// Loads the embedded texts with the edits applied in order, through the same parsing and
// validation as a normal load. A faulty result comes back as the error value, while an edit that
// matches nothing throws.
std::expected<Content, ContentError> load_edited(const std::vector<Edit>& edits) {
  std::map<std::string, std::string, std::less<>> texts;
  for (std::string_view name : CONTENT_FILES) texts.emplace(name, std::string(embedded_file(name)));
  for (const Edit& e : edits) {
    std::string& t = texts.at(e.file);
    const auto at = t.find(e.from);
    // Without this, an edit gone stale after a data change would leave the text as it was, and
    // OnlyLoadedValuesDecideIt would pass without testing anything.
    if (at == std::string::npos) throw std::logic_error(std::string("edit not found: ") + e.from);
    t.replace(at, std::string_view(e.from).size(), e.to);
  }
  // The explicit return type makes the lambda give a view into `texts`, which outlives the call,
  // where plain deduction would copy the string. The result of `find` is used unchecked, so the
  // loader may ask just for names listed in CONTENT_FILES.
  return load_with([&](std::string_view name) -> std::string_view { return texts.find(name)->second; });
}

// Rewrites the files without changing what they mean: table and key order, 14 against 14.0,
// defaults spelled out, comments and blank lines. The digest is taken after loading, so it must
// stay the same.
TEST(ContentHash, OnlyLoadedValuesDecideIt) {
  // The first two edits work as a pair: one removes the sicak_mont recipe, the other puts it back
  // before yuk_kosumu with its keys and inputs in another order. Adding it without the removal
  // would define the same table twice.
  const auto same = load_edited({
      {"recipes.toml", "[recipe.sicak_mont]\noutput = \"eq.sicak_mont\"\ninputs = { \"mat.sis_ipegi\" = 6, \"mat.ves_tasi\" = 2 }\n",
       "# yorum\n"},
      {"recipes.toml", "[recipe.yuk_kosumu]",
       "[recipe.sicak_mont]\ninputs = {\"mat.ves_tasi\"=2,\"mat.sis_ipegi\"=6}   # sıra değişti\noutput = \"eq.sicak_mont\"\n\n"
       "[recipe.yuk_kosumu]"},
      {"macro_plan.toml", "width_m = 14.0", "width_m = 14"},
      {"items.toml", "[item.\"relic.kemik_flut\"]\n", "[item.\"relic.kemik_flut\"]\nstackable = false\n"},
      {"items.toml", "exposure_gain_mult = 0.8", "climb_speed_mult = 1.0\nexposure_gain_mult = 0.8"},
      {"anchors.toml", "max_distance_m = 200 }", "max_distance_m = 200.0 }"},
      {"manifest.toml", "# İçerik", "\n\n#   başka bir yorum\n# İçerik"},
  });
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(hex(content_hash(*same)), builtin_digest);

  // With no edits the helper must reproduce the frozen digest, which shows that the altered
  // digests in the next test come from the edits and not from the helper.
  const auto unchanged = load_edited({});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(hex(content_hash(*unchanged)), builtin_digest);
}

TEST(ContentHash, AnyValueChangesIt) {
  // One edit per load, so that each change has to move the digest by itself. The new values must
  // also pass validation, since a load that fails has no digest to compare.
  const std::vector<std::vector<Edit>> edits = {
      {{"drop_tables.toml", "weight = 30", "weight = 31"}},
      {{"drop_tables.toml", "kiyi = \"kalinti_genel\"", "kiyi = \"kalinti_cam\""}},
      {{"macro_plan.toml", "\"sssssbbbbb..bbbbbbbbttttt\"", "\"sssssbbbbb.abbbbbbbbttttt\""}},
      {{"macro_plan.toml", "season = 1", "season = 2"}},
      {{"manifest.toml", "season = 0", "season = 1"}},
      {{"balance.toml", "tick_hz = 30", "tick_hz = 31"}},
      {{"lore.toml", "hatırlar.\n", "hatırlar. \n"}},
      {{"items.toml", "carry_slow_mult = 0.75", "carry_slow_mult = 0.76"}},
      {{"biomes.toml", "decor = []", "decor = [\"sis\"]"}},
  };
  for (const auto& e : edits) {
    const auto changed = load_edited(e);
    ASSERT_TRUE(changed) << e[0].to << ": " << changed.error().message();
    EXPECT_NE(hex(content_hash(*changed)), builtin_digest) << e[0].to;
  }
  // Changes the loaded copy directly, past the parser and validator: the direction goes from
  // [0,-1] to [1,-1], and the digest must follow the values in memory.
  Content c = builtin();
  c.macro_plan.story_axis[0].direction.first = 1;
  EXPECT_NE(hex(content_hash(c)), builtin_digest);
}

}  // namespace
}  // namespace ves::content
