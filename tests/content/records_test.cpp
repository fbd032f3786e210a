// Reading of the content records: keys, value forms, defaults, enumerations and the order in
// which faults are found.

#include "content/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ves::content {
namespace {

// Reads the value under key `v` of `doc` as T.
template <class T>
ReadResult<T> read_v(std::string_view doc) {
  auto root = parse_toml(doc);
  // A syntax fault ends the reading here, with the parser's own error.
  if (!root) return std::unexpected(root.error());
  // Points into root, so it is usable only while root lives; the reading below finishes before
  // that ends.
  const Value* v = root->find("v");
  // Catches a test document written without v. No case expects this text, so it shows up as a
  // mismatch rather than a null dereference.
  if (v == nullptr) return fail("test document has no key v");
  // Reading starts at the value itself, so key paths in errors begin below v: a faulty kind gives
  // the path kind alone. Spans still count from the start of doc, because the whole text was
  // parsed.
  return read_value<T>(*v);
}

// For documents that must be accepted. A refusal is recorded as a test failure with its message,
// and a default T is returned so that the calling test can go on to its other checks.
template <class T>
T read_v_ok(std::string_view doc) {
  auto r = read_v<T>(doc);
  EXPECT_TRUE(r.has_value()) << doc << "\n-> " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// The message of a refused reading, or "(read)" when it was accepted.
template <class T>
std::string message_v(std::string_view doc) {
  // Both outcomes become plain text, so an unexpected acceptance shows as (read) against the
  // expected message, without a dereference of a failed result.
  auto r = read_v<T>(doc);
  return r ? "(read)" : r.error().message;
}

// The root table itself is the record here, with no key v in between. An empty text is then an
// empty table and is refused for its first required field, such as biome or version.
template <class T>
std::string message_document(std::string_view doc) {
  auto r = read_document<T>(doc);
  return r ? "(read)" : r.error().message;
}

struct RefusalCase {
  const char* what;
  // A plain function pointer is enough: message_v and message_document have this same signature
  // whatever their T, which is how cases for different records share one array.
  std::string (*read)(std::string_view);
  const char* doc;
  // An owned string, since some expectations are assembled by unknown_biome_key instead of being
  // literals.
  std::string message;
};

// The biome record's thirteen keys appear in full in its unknown-field message, in declaration
// order. The offending key is quoted exactly as found, so a quoted glyph key with a trailing blank
// keeps that blank in the message.
std::string unknown_biome_key(std::string_view key) {
  return "unknown field `" + std::string(key) +
         "`, expected one of `glyph`, `name_tr`, `name_en`, `base_height_m`, `height_amp_m`, "
         "`roughness`, `fog_density`, `moth_density`, `vein_density`, `relic_density`, "
         "`impassable`, `decor`, `palette`";
}

// Present keys are judged in byte order, missing ones afterwards in declaration order: kind = 1 is
// reported before tint = 2, and a faulty bound before the absent mass_kg. A short array is
// reported by the position where a required field finds no element. An anchor of five elements
// fills up to elevation_min_m, passes over elevation_max_m and near, and stops at
// min_distance_from_beacon_m, so the length given is 7. A biome of ten elements passes over
// impassable and stops at decor, giving 11.
const RefusalCase refusal_cases[] = {
    // --- ItemDef and Modifiers
    {"item lacking kind and mass_kg names kind", message_v<ItemDef>,
     "[v]\nname_tr = \"a\"\nname_en = \"b\"\n", "missing field `kind`"},
    {"item lacking name_en and mass_kg names name_en", message_v<ItemDef>,
     "[v]\nkind = \"relic\"\nname_tr = \"a\"\n", "missing field `name_en`"},
    {"a present key's fault beats a missing key", message_v<ItemDef>,
     "[v]\nkind = \"relic\"\nname_tr = \"a\"\nname_en = \"b\"\nbound = \"yes\"\n",
     "invalid type: string \"yes\", expected a boolean"},
    {"kind is judged before tint whatever the document order", message_v<ItemDef>,
     "[v]\ntint = 2\nkind = 1\nname_tr = \"a\"\nname_en = \"b\"\nmass_kg = 1\n",
     "wanted string or table"},
    {"kind text matches exactly", message_v<ItemDef>,
     "[v]\nkind = \"Relic\"\nname_tr = \"a\"\nname_en = \"b\"\nmass_kg = 1\n",
     "unknown variant `Relic`, expected one of `material`, `relic`, `cosmetic`, `equipment`, "
     "`inscription_fragment`"},
    {"modifiers refuse a key of the item", message_v<ItemDef>,
     "[v]\nkind = \"equipment\"\nname_tr = \"a\"\nname_en = \"b\"\nmass_kg = 1\n[v.modifiers]\n"
     "mass_kg = 2\n",
     "unknown field `mass_kg`, expected one of `exposure_gain_mult`, `climb_slope_bonus_deg`, "
     "`climb_speed_mult`, `lantern_burn_mult`, `carry_slow_mult`"},
    {"modifiers given a scalar", message_v<ItemDef>,
     "[v]\nkind = \"equipment\"\nname_tr = \"a\"\nname_en = \"b\"\nmass_kg = 1\nmodifiers = 3\n",
     "invalid type: integer `3`, expected struct Modifiers"},
    {"item array shorter than its required part", message_v<ItemDef>,
     "v = [\"material\", \"a\", \"b\"]", "invalid length 3, expected struct ItemDef with 11 elements"},
    {"item as a date-time", message_v<ItemDef>, "v = 1979-05-27",
     "unknown field `$__toml_private_datetime`, expected one of `kind`, `name_tr`, `name_en`, "
     "`mass_kg`, `stackable`, `bound`, `series`, `inscription`, `slot`, `tint`, `modifiers`"},
    {"modifiers as a date-time", message_v<Modifiers>, "v = 07:32:00",
     "unknown field `$__toml_private_datetime`, expected one of `exposure_gain_mult`, "
     "`climb_slope_bonus_deg`, `climb_speed_mult`, `lantern_burn_mult`, `carry_slow_mult`"},
    // --- DropEntry, DropTable, Recipe
    {"weight as a float", message_v<DropEntry>, "v = { item = \"x\", weight = 1.5, count = [1, 1] }",
     "invalid type: floating point `1.5`, expected u32"},
    {"negative weight", message_v<DropEntry>, "v = { item = \"x\", weight = -1, count = [1, 1] }",
     "invalid value: integer `-1`, expected u32"},
    {"weight past u32", message_v<DropEntry>,
     "v = { item = \"x\", weight = 4294967296, count = [1, 1] }",
     "invalid value: integer `4294967296`, expected u32"},
    {"count of one element", message_v<DropEntry>, "v = { item = \"x\", weight = 1, count = [2] }",
     "invalid length 1, expected an array of length 2"},
    {"drop entry with a fourth key", message_v<DropEntry>,
     "v = { item = \"x\", weight = 1, count = [1, 1], name_tr = \"y\" }",
     "unknown field `name_tr`, expected one of `item`, `weight`, `count`"},
    {"drop entry array too short", message_v<DropEntry>, "v = [\"x\", 1]",
     "invalid length 2, expected struct DropEntry with 3 elements"},
    {"first faulty entry ends the entries list", message_v<DropTable>,
     "v = { entries = [{ item = \"x\", weight = 1, count = [1, 1] }, 5, \"later\"] }",
     "invalid type: integer `5`, expected struct DropEntry"},
    {"drop table as an empty array", message_v<DropTable>, "v = []",
     "invalid length 0, expected struct DropTable with 1 element"},
    {"drop table as a date-time", message_v<DropTable>, "v = 1979-05-27",
     "unknown field `$__toml_private_datetime`, expected `entries`"},
    {"bare dotted input key makes a nested table", message_v<Recipe>,
     "v = { output = \"eq.x\", inputs = { mat.kemik_tozu = 5 } }",
     "invalid type: map, expected u32"},
    {"recipe array too short", message_v<Recipe>, "v = [\"eq.x\"]",
     "invalid length 1, expected struct Recipe with 2 elements"},
    {"recipe inputs as a list", message_v<Recipe>, "v = { output = \"eq.x\", inputs = [] }",
     "invalid type: sequence, expected a map"},
    // --- BiomeDef
    {"empty glyph", message_v<BiomeDef>, "[v]\nglyph = \"\"\n",
     "invalid value: string \"\", expected a character"},
    {"two-character glyph", message_v<BiomeDef>, "[v]\nglyph = \"ab\"\n",
     "invalid value: string \"ab\", expected a character"},
    {"glyph as an integer", message_v<BiomeDef>, "[v]\nglyph = 5\n",
     "invalid type: integer `5`, expected a character"},
    {"glyph key in another case", message_v<BiomeDef>, "[v]\nGlyph = \"k\"\n",
     unknown_biome_key("Glyph")},
    {"biome without decor", message_v<BiomeDef>,
     "[v]\nglyph = \"k\"\nname_tr = \"a\"\nname_en = \"b\"\nbase_height_m = 1\nheight_amp_m = 1\n"
     "roughness = 1\nfog_density = 1\nmoth_density = 1\nvein_density = 1\nrelic_density = 1\n"
     "palette = []\n",
     "missing field `decor`"},
    {"biome lacking name_en and palette names name_en", message_v<BiomeDef>,
     "[v]\nglyph = \"k\"\nname_tr = \"a\"\n", "missing field `name_en`"},
    {"a key of another record beats the missing keys", message_v<BiomeDef>,
     "[v]\nitems = []\n", unknown_biome_key("items")},
    {"glyph is judged before palette", message_v<BiomeDef>, "[v]\npalette = 3\nglyph = \"\"\n",
     "invalid value: string \"\", expected a character"},
    {"prefix of a field name", message_v<BiomeDef>, "[v]\nname = \"a\"\n", unknown_biome_key("name")},
    {"field name with a trailing blank in a quoted key", message_v<BiomeDef>, "[v]\n\"glyph \" = \"k\"\n",
     unknown_biome_key("glyph ")},
    {"biome array of ten elements stops at decor", message_v<BiomeDef>,
     "v = [\"k\", \"a\", \"b\", 1, 1, 1, 1, 1, 1, 1]",
     "invalid length 11, expected struct BiomeDef with 13 elements"},
    {"biome array of twelve elements stops at palette", message_v<BiomeDef>,
     "v = [\"k\", \"a\", \"b\", 1, 1, 1, 1, 1, 1, 1, false, []]",
     "invalid length 12, expected struct BiomeDef with 13 elements"},
    // --- NearRule and AnchorRule
    {"near without max_distance_m", message_v<NearRule>, "v = { feature = \"kiyi\" }",
     "missing field `max_distance_m`"},
    {"near as a date-time", message_v<NearRule>, "v = 1979-05-27T07:32:00Z",
     "unknown field `$__toml_private_datetime`, expected `feature` or `max_distance_m`"},
    {"near table holding the private date-time key", message_v<NearRule>,
     "v = { \"$__toml_private_datetime\" = \"x\" }",
     "unknown field `$__toml_private_datetime`, expected `feature` or `max_distance_m`"},
    {"near array of one element", message_v<NearRule>, "v = [\"kiyi\"]",
     "invalid length 1, expected struct NearRule with 2 elements"},
    {"near as a string", message_v<NearRule>, "v = \"kiyi\"",
     "invalid type: string \"kiyi\", expected struct NearRule"},
    {"scope in another case", message_v<AnchorScope>, "v = \"Global\"",
     "unknown variant `Global`, expected `global` or `personal`"},
    {"scope not a variant", message_v<AnchorScope>, "v = \"local\"",
     "unknown variant `local`, expected `global` or `personal`"},
    {"kind as an integer", message_v<AnchorKind>, "v = 5", "wanted string or table"},
    {"kind as an array", message_v<AnchorKind>, "v = [\"anchor\"]", "wanted string or table"},
    {"kind as a date-time", message_v<AnchorKind>, "v = 1979-05-27", "wanted string or table"},
    {"kind as an empty table", message_v<AnchorKind>, "v = {}",
     "wanted exactly 1 element, found 0 elements"},
    {"kind as a table of two variants", message_v<AnchorKind>, "v = { anchor = {}, wonder = {} }",
     "wanted exactly 1 element, more than 1 element"},
    {"kind table naming no variant", message_v<AnchorKind>, "v = { wander = {} }",
     "unknown variant `wander`, expected `anchor` or `wonder`"},
    {"kind table naming no variant, judged before its value", message_v<AnchorKind>,
     "v = { wander = 5 }", "unknown variant `wander`, expected `anchor` or `wonder`"},
    {"kind table with a filled table", message_v<AnchorKind>, "v = { wonder = { a = 1 } }",
     "expected empty table"},
    {"kind table with a filled array", message_v<AnchorKind>, "v = { wonder = [1] }",
     "expected empty array"},
    {"kind table with a string", message_v<AnchorKind>, "v = { wonder = \"x\" }",
     "expected table, found string"},
    {"kind table with an integer", message_v<AnchorKind>, "v = { wonder = 1 }",
     "expected table, found integer"},
    {"kind table with a float", message_v<AnchorKind>, "v = { wonder = 1.5 }",
     "expected table, found float"},
    {"kind table with a boolean", message_v<AnchorKind>, "v = { wonder = true }",
     "expected table, found boolean"},
    {"kind table with a date-time", message_v<AnchorKind>, "v = { wonder = 1979-05-27 }",
     "expected table, found datetime"},
    {"item kind as a float", message_v<ItemKind>, "v = 1.0", "wanted string or table"},
    {"anchor as a string", message_v<AnchorRule>, "v = \"kiyi\"",
     "invalid type: string \"kiyi\", expected struct AnchorRule"},
    {"anchor array of five elements fails at min_distance_from_beacon_m", message_v<AnchorRule>,
     "v = [\"a\", \"b\", \"anchor\", [], 1]",
     "invalid length 7, expected struct AnchorRule with 11 elements"},
    {"anchor array of three elements", message_v<AnchorRule>, "v = [\"a\", \"b\", \"anchor\"]",
     "invalid length 3, expected struct AnchorRule with 11 elements"},
    {"anchor near as a date-time", message_v<AnchorRule>,
     "[v]\nname_tr = \"a\"\nnear = 1979-05-27\n",
     "unknown field `$__toml_private_datetime`, expected `feature` or `max_distance_m`"},
    // --- lore
    {"relic series as a float", message_v<RelicSeries>, "v = 1.0",
     "invalid type: floating point `1.0`, expected struct RelicSeries"},
    {"inscription as a boolean", message_v<Inscription>, "v = true",
     "invalid type: boolean `true`, expected struct Inscription"},
    {"negative season", message_v<Inscription>, "[v]\nseason = -1\n",
     "invalid value: integer `-1`, expected u32"},
    {"season past u32", message_v<Inscription>, "[v]\nseason = 4294967296\n",
     "invalid value: integer `4294967296`, expected u32"},
    {"season as a float", message_v<Inscription>, "[v]\nseason = 1.0\n",
     "invalid type: floating point `1.0`, expected u32"},
    {"inscription text as an array", message_v<Inscription>, "[v]\ntext_en = []\n",
     "invalid type: sequence, expected a string"},
    // --- macro plan records
    {"route as an integer", message_v<Route>, "v = 5", "invalid type: integer `5`, expected struct Route"},
    {"route as an empty array", message_v<Route>, "v = []",
     "invalid length 0, expected struct Route with 4 elements"},
    {"route array of three elements", message_v<Route>, "v = [\"a\", \"b\", 1]",
     "invalid length 3, expected struct Route with 4 elements"},
    {"route width as a text", message_v<Route>, "[v]\nwidth_m = \"14\"\n",
     "invalid type: string \"14\", expected f32"},
    {"route without width_m", message_v<Route>, "[v]\nid = \"a\"\nname_tr = \"b\"\npoints = []\n",
     "missing field `width_m`"},
    {"route key width is unknown even with width_m missing", message_v<Route>,
     "[v]\nid = \"a\"\nname_tr = \"b\"\nwidth = 3\npoints = []\n",
     "unknown field `width`, expected one of `id`, `name_tr`, `width_m`, `points`"},
    {"route point of one coordinate", message_v<Route>, "v = [\"a\", \"b\", 1, [[0, 0], [1]]]",
     "invalid length 1, expected an array of length 2"},
    {"route point past i32", message_v<Route>, "v = [\"a\", \"b\", 1, [[2147483648, 0]]]",
     "invalid value: integer `2147483648`, expected i32"},
    {"sector as a local date", message_v<Sector>, "v = 1979-05-27",
     "unknown field `$__toml_private_datetime`, expected one of `id`, `name_tr`, `min`, `max`, "
     "`season`"},
    {"sector min of one integer", message_v<Sector>, "[v]\nmin = [-24]\n",
     "invalid length 1, expected an array of length 2"},
    {"sector min as an empty array", message_v<Sector>, "[v]\nmin = []\n",
     "invalid length 0, expected an array of length 2"},
    {"story axis as a string", message_v<StoryAxis>, "v = \"north\"",
     "invalid type: string \"north\", expected struct StoryAxis"},
    {"harbour glyph of two characters", message_v<MacroPlan>, "[v]\nharbor_glyph = \"LL\"\n",
     "invalid value: string \"LL\", expected a character"},
    {"harbour glyph empty", message_v<MacroPlan>, "[v]\nharbor_glyph = \"\"\n",
     "invalid value: string \"\", expected a character"},
    {"cell_chunks past i32", message_v<MacroPlan>, "[v]\ncell_chunks = -2147483649\n",
     "invalid value: integer `-2147483649`, expected i32"},
    // --- file records read from a whole document
    {"empty biomes file", message_document<BiomesFile>, "", "missing field `biome`"},
    {"empty manifest", message_document<Manifest>, "", "missing field `version`"},
    {"empty drop tables file", message_document<DropsFile>, "", "missing field `drop`"},
    {"empty lore file", message_document<LoreFile>, "", "missing field `relic_series`"},
    {"drop tables without biome_drops", message_document<DropsFile>, "[drop]\n",
     "missing field `biome_drops`"},
    {"manifest without version", message_document<Manifest>,
     "season = 0\nseason_name = \"x\"\n", "missing field `version`"},
    {"manifest with an extra key", message_document<Manifest>,
     "version = 1\nseason = 0\nseason_name = \"x\"\nbuild = 7\n",
     "unknown field `build`, expected one of `version`, `season`, `season_name`"},
    {"manifest season negative", message_document<Manifest>,
     "version = 1\nseason = -1\nseason_name = \"x\"\n", "invalid value: integer `-1`, expected u32"},
    {"manifest version as a boolean", message_document<Manifest>,
     "version = true\nseason = 0\nseason_name = \"x\"\n",
     "invalid type: boolean `true`, expected u32"},
    {"bad version beats a later unknown key", message_document<Manifest>,
     "zeta = 1\nversion = true\nseason = 0\nseason_name = \"x\"\n",
     "invalid type: boolean `true`, expected u32"},
    {"an earlier unknown key beats a bad version", message_document<Manifest>,
     "alpha = 1\nversion = true\nseason = 0\nseason_name = \"x\"\n",
     "unknown field `alpha`, expected one of `version`, `season`, `season_name`"},
    {"root key biomes in the biomes file", message_document<BiomesFile>, "[biomes.kiyi]\n",
     "unknown field `biomes`, expected `biome`"},
    {"root key biome_drop in the drop tables file", message_document<DropsFile>,
     "[drop]\n[biome_drop]\n", "unknown field `biome_drop`, expected `drop` or `biome_drops`"},
    {"biome_drops is read before drop", message_document<DropsFile>,
     "[drop.a]\nentries = 5\n[biome_drops]\nkiyi = 3\n", "invalid type: integer `3`, expected a string"},
    {"an extra key before inscription beats a faulty inscription", message_document<LoreFile>,
     "[relic_series]\n[inscription.x]\nseason = -1\n[aaa]\n",
     "unknown field `aaa`, expected `relic_series` or `inscription`"},
    {"biome map as an array", message_document<BiomesFile>, "biome = []\n",
     "invalid type: sequence, expected a map"},
    {"anchor map as a date-time refuses its text as a record", message_document<AnchorsFile>,
     "anchor = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected struct AnchorRule"},
    {"of two string anchors the smaller key is reported", message_document<AnchorsFile>,
     "[anchor]\nzz = \"second\"\naa = \"first\"\n",
     "invalid type: string \"first\", expected struct AnchorRule"},
    {"plan without cell_chunks and map names cell_chunks", message_document<MacroPlan>,
     "origin_cell = [0, 0]\nharbor_glyph = \"L\"\nharbor_biome = \"k\"\nprocedural_biomes = []\n",
     "missing field `cell_chunks`"},
    {"plan without map", message_document<MacroPlan>,
     "cell_chunks = 8\norigin_cell = [0, 0]\nharbor_glyph = \"L\"\nharbor_biome = \"k\"\n"
     "procedural_biomes = []\n",
     "missing field `map`"},
    {"manifest as an array", message_v<Manifest>, "v = [1, 0]",
     "invalid length 2, expected struct Manifest with 3 elements"},
    {"drops file as an array of one table", message_v<DropsFile>, "v = [{}]",
     "invalid length 1, expected struct DropsFile with 2 elements"},
    {"biomes file as an integer", message_v<BiomesFile>, "v = 5",
     "invalid type: integer `5`, expected struct BiomesFile"},
    {"biomes file as a date-time", message_v<BiomesFile>, "v = 1979-05-27",
     "unknown field `$__toml_private_datetime`, expected `biome`"},
};

// The enumeration rows follow rules of their own: a variant may be written as a string or as a
// table with exactly one key, whose value must be an empty table or an empty array. The key is
// judged before its value, so { wander = 5 } is refused for the name and { wonder = 1 } for the
// integer.
TEST(ContentReading, RefusalsCarryTheirExactMessage) {
  for (const RefusalCase& c : refusal_cases) {
    // A mismatch does not stop the loop, so one run lists every row that disagrees, labelled by
    // its what.
    EXPECT_EQ(c.read(c.doc), c.message) << c.what;
  }
}

TEST(ContentReading, AnItemWithOnlyItsRequiredKeysTakesTheDefaults) {
  // These four keys are the ones an item cannot go without; the other seven are left out. The
  // integer 2 is accepted for the float mass_kg.
  const auto item = read_v_ok<ItemDef>("[v]\nkind = \"relic\"\nname_tr = \"a\"\nname_en = \"b\"\nmass_kg = 2\n");
  EXPECT_EQ(item.kind, ItemKind::Relic);
  EXPECT_EQ(item.mass_kg, 2.0f);
  EXPECT_FALSE(item.stackable);
  EXPECT_FALSE(item.bound);
  // One check covers the five optional fields: if any held a value, the whole expression would be
  // true.
  EXPECT_FALSE(item.series || item.inscription || item.slot || item.tint || item.modifiers);
}

TEST(ContentReading, ModifiersTakeTheirDefaultsInEveryForm) {
  // In field order: exposure_gain_mult, climb_slope_bonus_deg, climb_speed_mult,
  // lantern_burn_mult, carry_slow_mult. The second defaults to 0 and the rest to 1, so a zeroed
  // record would not pass for the defaults.
  const Modifiers all_default{1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  // Ends inside the table v, so text appended to it can add a key to v or open its subtable
  // v.modifiers.
  const char* head = "[v]\nkind = \"equipment\"\nname_tr = \"a\"\nname_en = \"b\"\nmass_kg = 1\n";
  // The left side is an optional, and an empty optional does not equal a value. The check
  // therefore also proves that an empty table counts as given, unlike a missing modifiers key,
  // which leaves the optional empty.
  EXPECT_EQ(read_v_ok<ItemDef>(std::string(head) + "modifiers = {}\n").modifiers, all_default);
  EXPECT_EQ(read_v_ok<ItemDef>(std::string(head) + "[v.modifiers]\n").modifiers, all_default);
  // An empty array is enough because no field is required; a DropTable, with its one required
  // field, refuses the same text.
  EXPECT_EQ(read_v_ok<Modifiers>("v = []"), all_default);
  EXPECT_EQ(read_v_ok<Modifiers>("v = { climb_slope_bonus_deg = 10.0 }"),
            (Modifiers{1.0f, 10.0f, 1.0f, 1.0f, 1.0f}));
  // The two elements fill exposure_gain_mult and climb_slope_bonus_deg, and the three fields past
  // the end take their defaults.
  EXPECT_EQ(read_v_ok<Modifiers>("v = [0.5, 2]"), (Modifiers{0.5f, 2.0f, 1.0f, 1.0f, 1.0f}));
  // An empty slot is a present slot.
  EXPECT_EQ(read_v_ok<ItemDef>(std::string(head) + "slot = \"\"\n").slot, std::optional<std::string>(""));
}

TEST(ContentReading, AnItemArrayReadsItsModifiersAsARecordOfEitherForm) {
  // Eleven elements, one per field. The last is itself an array and is read as Modifiers in array
  // form, so [0.8] sets exposure_gain_mult and leaves the rest at their defaults.
  const auto item = read_v_ok<ItemDef>(
      "v = [\"equipment\", \"a\", \"b\", 1, false, false, \"s\", \"i\", \"tool\", \"#fff\", [0.8]]");
  // Fatal on failure, because the next line reaches through the optional.
  ASSERT_TRUE(item.modifiers);
  EXPECT_EQ(item.modifiers->exposure_gain_mult, 0.8f);
  EXPECT_EQ(item.slot, std::optional<std::string>("tool"));
  // The first four fields are required and the fifth element sets stackable, so the array may end
  // here; with three elements it is refused at mass_kg.
  const auto short_item = read_v_ok<ItemDef>("v = [\"material\", \"a\", \"b\", 0.5, true]");
  EXPECT_TRUE(short_item.stackable);
  EXPECT_FALSE(short_item.modifiers);
}

TEST(ContentReading, DropCountsAndRecipeInputs) {
  // A weight of 0 is accepted, and the third count element is dropped, as a pair takes the first
  // two.
  EXPECT_EQ(read_v_ok<DropEntry>("v = { item = \"x\", weight = 0, count = [1, 3, 5] }").count,
            (std::pair<std::uint32_t, std::uint32_t>{1, 3}));
  // 4294967295 is the largest u32; one more is refused in the table above. The count [3, 1] passes
  // too, since reading a pair does not compare its numbers.
  EXPECT_EQ(read_v_ok<DropEntry>("v = [\"x\", 4294967295, [3, 1]]").weight, 4294967295u);
  EXPECT_TRUE(read_v_ok<DropTable>("v = { entries = [] }").entries.empty());
  // The quotes keep the dot inside the key. Written bare, mat.kemik_tozu would nest a table mat,
  // and the input would be refused as a map where a u32 is expected.
  const auto a = read_v_ok<Recipe>(
      "v = { output = \"eq.x\", inputs = { \"mat.kemik_tozu\" = 5, \"mat.cam_lifi\" = 8 } }");
  const auto b = read_v_ok<Recipe>(
      "v = { output = \"eq.x\", inputs = { \"mat.cam_lifi\" = 8, \"mat.kemik_tozu\" = 5 } }");
  // The two documents list the inputs in opposite orders. They compare equal because the inputs
  // are held in key order, which also puts mat.cam_lifi first below.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.inputs.begin()->first, "mat.cam_lifi");
  EXPECT_TRUE(read_v_ok<Recipe>("v = { output = \"eq.x\", inputs = {} }").inputs.empty());
}

TEST(ContentReading, BiomeFormsAndGlyphs) {
  // Holds the biome's fields except glyph, which each document adds in front, and impassable,
  // which is left to its default.
  const char* body =
      "name_tr = \"a\"\nname_en = \"b\"\nbase_height_m = 1\nheight_amp_m = 2\nroughness = 0.5\n"
      "fog_density = 1\nmoth_density = 1\nvein_density = 1\nrelic_density = 1\ndecor = []\n"
      "palette = [\"#000000\"]\n";
  // ç is two bytes and the emoji further down is four, yet each is one character: the limit on a
  // glyph counts characters, not bytes.
  const auto two_byte = read_v_ok<BiomeDef>(std::string("[v]\nglyph = \"ç\"\n") + body);
  EXPECT_EQ(two_byte.glyph.utf8, "ç");
  EXPECT_FALSE(two_byte.impassable);
  EXPECT_TRUE(two_byte.decor.empty());
  EXPECT_EQ(two_byte.height_amp_m, 2.0f);
  EXPECT_EQ(read_v_ok<BiomeDef>(std::string("[v]\nglyph = \"😀\"\n") + body).glyph.utf8, "😀");
  // Quoting a key does not change it in TOML, so this names the same field as a bare glyph.
  EXPECT_EQ(read_v_ok<BiomeDef>(std::string("[v]\n\"glyph\" = \"k\"\n") + body).glyph.utf8, "k");
  // Fourteen elements for thirteen fields: the trailing 9 is dropped. The eleventh element, true,
  // is impassable, and the integer -4 is taken as a float.
  const auto arr =
      read_v_ok<BiomeDef>("v = [\"~\", \"a\", \"b\", -4, 1, 0.2, 2.5, 0, 0, 0, true, [], [\"#1\"], 9]");
  EXPECT_TRUE(arr.impassable);
  EXPECT_EQ(arr.base_height_m, -4.0f);
  EXPECT_EQ(arr.palette, std::vector<std::string>{"#1"});
}

TEST(ContentReading, AnchorRuleForms) {
  // name_tr, name_en, kind, biome, elevation_min_m, elevation_max_m, near,
  // min_distance_from_beacon_m, scope, per_region, drop
  const auto ten = read_v_ok<AnchorRule>(
      "v = [\"a\", \"b\", \"wonder\", [\"kiyi\"], 120, 8, { feature = \"kiyi\", max_distance_m = 200 }, "
      "600, \"personal\", 0.8]");
  EXPECT_EQ(ten.kind, AnchorKind::Wonder);
  EXPECT_EQ(ten.scope, AnchorScope::Personal);
  // The minimum of 120 lies above the maximum of 8 and the rule is still read: the reader does not
  // compare the two limits.
  EXPECT_EQ(ten.elevation_min_m, std::optional<float>(120.0f));
  // near was given as a table here and is given as an array in the next rule; both forms produce a
  // NearRule.
  EXPECT_EQ(ten.near, (std::optional<NearRule>(NearRule{"kiyi", 200.0f})));
  // The ten elements end at per_region. drop is the one field left over, and as an optional it
  // stays empty instead of making the array too short.
  EXPECT_FALSE(ten.drop);
  const auto eleven = read_v_ok<AnchorRule>(
      "v = [\"a\", \"b\", \"anchor\", [], 1, 2, [\"kiyi\", 50], 3, \"global\", 1, \"kisisel_yazit\"]");
  EXPECT_EQ(eleven.near, (std::optional<NearRule>(NearRule{"kiyi", 50.0f})));
  EXPECT_EQ(eleven.drop, std::optional<std::string>("kisisel_yazit"));
  // A date is added as a twelfth element, past the last field. It is dropped without being
  // examined, so the result equals that of eleven.
  const auto twelve = read_v_ok<AnchorRule>(
      "v = [\"a\", \"b\", \"anchor\", [], 1, 2, [\"kiyi\", 50], 3, \"global\", 1, \"kisisel_yazit\", "
      "1979-05-27]");
  EXPECT_EQ(twelve, eleven);

  // The enumerations are spelled as one-key tables here, with an empty table for wonder and an
  // empty array for personal; both mean the same as the plain strings.
  const auto table = read_v_ok<AnchorRule>(
      "[v]\nname_tr = \"a\"\nname_en = \"b\"\nkind = { wonder = {} }\nbiome = []\n"
      "min_distance_from_beacon_m = 1\nscope = { personal = [] }\nper_region = 1\n");
  EXPECT_EQ(table.kind, AnchorKind::Wonder);
  EXPECT_EQ(table.scope, AnchorScope::Personal);
  EXPECT_FALSE(table.elevation_min_m || table.elevation_max_m || table.near || table.drop);
}

TEST(ContentReading, TheArrayFormOfARelicSeriesEqualsItsTableForm) {
  // Array elements go by declaration order, name_tr, name_en, items, so the two spellings must
  // give equal records.
  EXPECT_EQ(read_v_ok<RelicSeries>(
                "v = [\"Eski Fenerciler\", \"The Old Lamplighters\", [\"relic.kul_kandili\"]]"),
            read_v_ok<RelicSeries>("[v]\nname_tr = \"Eski Fenerciler\"\nname_en = \"The Old Lamplighters\"\n"
                                   "items = [\"relic.kul_kandili\"]\n"));
}

TEST(ContentReading, InscriptionSeasonBounds) {
  // The rest of the inscription, without season, which the document puts first. Empty texts and an
  // empty fragments list are accepted.
  const char* rest = "name_tr = \"a\"\nname_en = \"b\"\nfragments = []\ntext_tr = \"\"\ntext_en = \"\"\n";
  // This is the upper bound itself; 4294967296 is among the refusals above.
  EXPECT_EQ(read_v_ok<Inscription>(std::string("[v]\nseason = 4294967295\n") + rest).season, 4294967295u);
}

TEST(ContentReading, MacroPlanListsDefaultToEmptyAndPairsReadTwoElements) {
  // route, sector and story_axis are left out, which the plan allows, while cell_chunks and map
  // are required, as the refusals show. The third number of origin_cell, 99, is dropped.
  const auto plan = read_document<MacroPlan>(
      "cell_chunks = 8\norigin_cell = [11, 12, 99]\nharbor_glyph = \"L\"\nharbor_biome = \"kiyi\"\n"
      "procedural_biomes = []\nmap = [\"L\"]\n");
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->origin_cell, (ChunkPair{11, 12}));
  EXPECT_TRUE(plan->route.empty() && plan->sector.empty() && plan->story_axis.empty());

  // The corners are signed pairs, unlike the count of a drop entry, whose two numbers are u32. The
  // third number of min is dropped.
  const auto sector = read_v_ok<Sector>("v = { id = \"s\", name_tr = \"n\", min = [-24, -64, 5], max = [24, -24], season = 1 }");
  EXPECT_EQ(sector.min, (ChunkPair{-24, -64}));
  EXPECT_EQ(read_v_ok<Route>("v = [\"r\", \"n\", 14, [[0, 0], [2, -20]]]").width_m, 14.0f);
  EXPECT_EQ(read_v_ok<StoryAxis>("v = [\"a\", \"n\", [0, -1], \"note\"]").direction, (ChunkPair{0, -1}));
}

TEST(ContentReading, ADateTimeWhereTextsAreMappedIsOneEntry) {
  // The biome_drops key must stand before the [drop] header, or it would belong to that table. The
  // header alone satisfies the required drop field with an empty map.
  const auto drops = read_document<DropsFile>("biome_drops = 1979-05-27\n[drop]\n");
  ASSERT_TRUE(drops) << drops.error().message;
  EXPECT_EQ(drops->biome_drops,
            (std::map<std::string, std::string>{{"$__toml_private_datetime", "1979-05-27"}}));
}

TEST(ContentReading, AnEmptyInlineBiomeTableIsAnEmptyMap) {
  // An empty table is a present value. The empty document, by contrast, is refused for lacking
  // biome.
  const auto biomes = read_document<BiomesFile>("biome = {}\n");
  ASSERT_TRUE(biomes);
  EXPECT_TRUE(biomes->biome.empty());
}

TEST(ContentReading, IntegersBeyondSixtyFourBitsAreNamedByTheirRange) {
  struct Case {
    const char* field;  // of a manifest: season (u32) or season_name (text)
    const char* literal;
    const char* message;
  };
  // The size of the literal decides the wording. 2^63 still fits u64, so it is a value out of
  // range for u32. 2^64 needs more than 64 bits and is named as an i128 of the wrong type, as is
  // -2^63 - 1. 2^128 - 1 fits only u128, and the last literal, longer still, is refused by the
  // TOML reader before a record is read.
  const Case cases[] = {
      {"season", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32"},
      {"season", "18446744073709551616",
       "invalid type: integer `18446744073709551616` as i128, expected u32"},
      {"season", "340282366920938463463374607431768211455",
       "invalid type: integer `340282366920938463463374607431768211455` as u128, expected u32"},
      {"season_name", "-9223372036854775809",
       "invalid type: integer `-9223372036854775809` as i128, expected a string"},
      {"season", "3402823669209384634633746074317682114560", "integer number overflowed"},
  };
  for (const auto& c : cases) {
    // Built anew on each pass, because the replacement below overwrites part of it.
    std::string doc = "version = 1\nseason = 2\nseason_name = \"x\"\n";
    // The blank and equals sign keep the two fields apart: without them, season would also match
    // the start of season_name.
    const std::string line = std::string(c.field) + " = ";
    // Offset just past the equals sign and blank: for season this is 12 + 9 = 21, where the 2
    // stands.
    const auto at = doc.find(line) + line.size();
    // Replaces the old value up to the end of its line: one byte for season, three for
    // season_name, whose quotes go too, leaving a bare integer where a string is expected.
    doc.replace(at, doc.find('\n', at) - at, c.literal);
    const auto r = read_document<Manifest>(doc);
    ASSERT_FALSE(r) << c.literal;
    EXPECT_EQ(r.error().message, c.message);
    ASSERT_TRUE(r.error().span);
    // The span covers the whole literal, including the minus sign of the negative one.
    EXPECT_EQ(doc.substr(r.error().span->begin, r.error().span->end - r.error().span->begin), c.literal);
  }
  // A float field takes an integer of the unsigned 64-bit range; a record names a wider one.
  EXPECT_EQ(read_v_ok<float>("v = 18446744073709551615"), 18446744073709551615.0f);
  // One more than the largest u64, which was accepted just above. From here on the integer is
  // named as an i128 and a float field refuses its type, although a float could hold the
  // magnitude.
  const auto wide_float = read_v<float>("v = 18446744073709551616");
  ASSERT_FALSE(wide_float);
  EXPECT_EQ(wide_float.error().message,
            "invalid type: integer `18446744073709551616` as i128, expected f32");
  // The lowest i128, -2^127. An integer is the wrong type for a record in any case; the message
  // must still spell out all its digits.
  const auto anchor = read_v<AnchorRule>("v = -170141183460469231731687303715884105728");
  ASSERT_FALSE(anchor);
  EXPECT_EQ(anchor.error().message,
            "invalid type: integer `-170141183460469231731687303715884105728` as i128, expected "
            "struct AnchorRule");
}

TEST(ContentReading, ATableNamedTwiceIsASyntaxFault) {
  // The quoted and the bare kiyi are the same key, so the second header defines one table twice,
  // which TOML forbids. Only the refusal is checked, not its text.
  EXPECT_FALSE(read_document<BiomesFile>("[biome.kiyi]\nglyph = \"k\"\n[biome.\"kiyi\"]\nname_tr = \"x\"\n"));
}

// The result is a view into doc or of a literal, so it is valid only as long as doc's text is; the
// helpers below copy it into a string before returning.
std::string_view slice(std::string_view doc, const ReadError& e) {
  if (!e.span) return "(no position)";
  return doc.substr(e.span->begin, e.span->end - e.span->begin);
}

TEST(ContentReading, ErrorsArePlacedAtTheValueAtFault) {
  struct Case {
    const char* what;
    // A captureless lambda converts to this pointer type, so the three helpers below fit one
    // table.
    std::string (*place)(std::string_view);
    const char* doc;
    const char* placed_at;
  };
  // Reads the whole document as the file record, so the cases using it begin at the anchor table
  // instead of a key v.
  auto anchors = [](std::string_view doc) {
    auto r = read_document<AnchorsFile>(doc);
    return r ? std::string("(read)") : std::string(slice(doc, r.error()));
  };
  // Reads the value under v but slices the full text, since the span counts from its start.
  auto plan_sector = [](std::string_view doc) {
    auto r = read_v<Sector>(doc);
    return r ? std::string("(read)") : std::string(slice(doc, r.error()));
  };
  auto route = [](std::string_view doc) {
    auto r = read_v<Route>(doc);
    return r ? std::string("(read)") : std::string(slice(doc, r.error()));
  };
  // The blamed place depends on the fault: a missing field marks the enclosing table and a short
  // array the array itself, while a wrong element or an unknown key is marked on its own.
  const Case cases[] = {
      {"a wrong kind at the value", anchors, "[anchor]\nbatik = \"kiyi\"\n", "\"kiyi\""},
      {"a missing key at its table", route, "v = { id = \"a\" }", "{ id = \"a\" }"},
      {"a short array at the array", route, "v = [\"a\"]", "[\"a\"]"},
      {"an element's fault at that element, not the array", plan_sector,
       "v = [\"s\", \"n\", \"x\", [0, 0], 0]", "\"x\""},
      {"an unknown key at the key", anchors, "[anchor.a]\nwidth = 1\n", "width"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.place(c.doc), c.placed_at) << c.what;
}

TEST(ContentReading, OfTwoFaultyKeysTheSmallerIsReported) {
  // Both refusals read "wanted string or table"; the key path tells which key was judged.
  const auto anchor = read_v<AnchorRule>("[v]\nscope = 1\nkind = 2\n");
  ASSERT_FALSE(anchor);
  EXPECT_EQ(anchor.error().key_path, std::vector<std::string>{"kind"});
  // The same order holds between map entries. b comes first in the document and has a faulty kind,
  // but a is read first. Inside a, the present tint is judged before the missing kind is noticed.
  const auto item = read_document<ItemsFile>("[item.b]\nkind = 1\n[item.a]\ntint = 2\n");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().key_path, (std::vector<std::string>{"item", "a", "tint"}));
}

TEST(ContentReading, IdentifyFieldAndVariantMatchExactly) {
  // The result is the zero-based position in the descriptor, so the first of the thirteen biome
  // fields gives 0 and the last gives 12.
  EXPECT_EQ(identify_field<BiomeDef>("glyph"), 0u);
  EXPECT_EQ(identify_field<BiomeDef>("palette"), 12u);
  // A near match is still unknown, and a record with one field lists its key without "one of".
  EXPECT_EQ(identify_field<DropTable>("entry").error().message,
            "unknown field `entry`, expected `entries`");
  EXPECT_EQ(identify_variant<ItemKind>("inscription_fragment"), ItemKind::InscriptionFragment);
  // Neither blanks nor letter case are forgiven: the trailing blank here and the capital W below
  // each make an unknown variant.
  EXPECT_FALSE(identify_variant<AnchorScope>("global "));
  EXPECT_EQ(identify_variant<AnchorKind>("Wonder").error().message,
            "unknown variant `Wonder`, expected `anchor` or `wonder`");
}

}  // namespace
}  // namespace ves::content
