// The record readers, the validator and the cell lookup over value trees built straight from the
// input, so every shape a TOML document can hand over is reached without going through the
// parser: each record type reads the same tree, the readings that succeed are assembled with the
// built-in content around them and validated, hashed and looked up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/content_hash.hpp"
#include "content/loader.hpp"
#include "content/plan.hpp"
#include "content/validate.hpp"

namespace {

using namespace ves::content;

// Keys and texts the records know, so the input reaches their fields and variants.
constexpr std::string_view words[] = {
    "biome", "item", "recipe", "drop", "biome_drops", "anchor", "relic_series", "inscription",
    "version", "season", "season_name", "kind", "name_tr", "name_en", "mass_kg", "stackable",
    "bound", "series", "slot", "tint", "modifiers", "exposure_gain_mult", "climb_slope_bonus_deg",
    "climb_speed_mult", "lantern_burn_mult", "carry_slow_mult", "output", "inputs", "weight",
    "count", "entries", "glyph", "base_height_m", "height_amp_m", "roughness", "fog_density",
    "moth_density", "vein_density", "relic_density", "impassable", "decor", "palette", "feature",
    "max_distance_m", "elevation_min_m", "elevation_max_m", "near", "min_distance_from_beacon_m",
    "scope", "per_region", "items", "fragments", "text_tr", "text_en", "cell_chunks",
    "origin_cell", "harbor_glyph", "harbor_biome", "procedural_biomes", "map", "route", "sector",
    "story_axis", "id", "width_m", "points", "min", "max", "direction", "note", "material",
    "relic", "cosmetic", "equipment", "inscription_fragment", "global", "personal", "wonder",
    "kiyi", "L", ".", "~", "ç", "$__toml_private_datetime", "",
};

// Reads past the end give 0, so text() then yields the first word and the loops below come to an
// end.
struct Input final {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string text() {
    // 200 is more than the number of words, so each of them can be picked. Higher bytes lead to
    // free text of at most seven bytes, which need not be valid UTF-8.
    const std::uint8_t b = byte();
    if (b < 200) return std::string(words[b % std::size(words)]);
    std::string s;
    for (std::size_t len = byte() % 8; len > 0 && n > 0; --len) s += static_cast<char>(byte());
    return s;
  }
};

// Builds one value and, for arrays and tables, its children. The low three bits of the first byte
// choose the kind, with 6 and 7 both giving a table; the higher bits steer the integer variants.
// Nesting stops at depth 5, where arrays and tables stay empty, so recursion is bounded whatever
// the input holds.
Value make(Input& in, int depth) {
  Value v;
  const std::uint8_t k = in.byte();
  // Made up from the kind byte; it points into no source text.
  v.span = Span{k, static_cast<std::size_t>(k) + 1};
  switch (k % 8) {
    case 0: v.kind = Kind::String; v.text = in.text(); break;
    case 1: {
      v.kind = Kind::Integer;
      std::uint64_t bits = 0;
      // The limit is drawn anew before each turn and is at most 8, so no more than eight bytes are
      // shifted in. Bytes 2, 0xAB, 0 run one turn: 0 < 2 takes 0xAB, then 1 < 0 stops with bits at
      // 171.
      for (int i = 0; i < (in.byte() % 9); ++i) bits = (bits << 8) | in.byte();
      v.integer = static_cast<std::int64_t>(bits) - (k & 0x80 ? 0 : 1000);
      // Now and then one the parser can only hand over beyond the signed 64-bit range.
      if ((k & 0x60) == 0x60) {
        // With both 0x60 bits set, 0x10 selects U64; without it, 0x80 selects U128 and its absence
        // I128. So 0x71 gives U64, 0xE1 U128 and 0x61 I128.
        v.range = (k & 0x10) ? IntegerRange::U64 : ((k & 0x80) ? IntegerRange::U128 : IntegerRange::I128);
        // Setting the top bit puts the value at 2^63 or more, just past what a signed 64-bit
        // integer can hold.
        v.wide = bits | (std::uint64_t{1} << 63);
        if (v.range != IntegerRange::U64) v.text = std::to_string(bits) + "0000000000000000000000";
      }
      break;
    }
    case 2: {
      v.kind = Kind::Float;
      // Chosen around the limits of a 32-bit float: 1e39 is finite as a double but too large for a
      // float, 3.4e38 still fits, and 1e-45 lies below the smallest subnormal and rounds to it.
      const double specials[] = {0.0, -0.0, 1.5, -2.5, 1e39, 1e-45, 3.4e38, 120.0};
      v.number = specials[in.byte() % 8];
      break;
    }
    case 3: v.kind = Kind::Boolean; v.boolean = in.byte() & 1; break;
    case 4: v.kind = Kind::DateTime; v.text = "1979-05-27"; break;
    case 5:
      v.kind = Kind::Array;
      if (depth < 5)
        for (int i = in.byte() % 14; i > 0 && in.n > 0; --i) v.elements.push_back(make(in, depth + 1));
      break;
    default:
      v.kind = Kind::Table;
      if (depth < 5) {
        for (int i = in.byte() % 14; i > 0 && in.n > 0; --i) {
          Entry e;
          e.key = in.text();
          bool taken = false;
          // TOML allows a key once per table, so the first entry wins. The value of a repeated key
          // is still built, and uses up its share of the input, before it is dropped.
          for (const Entry& have : v.entries) taken = taken || have.key == e.key;
          e.value = make(in, depth + 1);
          if (!taken) v.entries.push_back(std::move(e));
        }
        // Keys are unique by now, so the result depends only on which keys were taken, not on the
        // order the input named them.
        std::sort(v.entries.begin(), v.entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      }
      break;
  }
  return v;
}

// Loaded once and never altered; each run edits its own copy, so nothing carries over from one
// input to the next.
const Content& builtin() {
  static const Content c = *load_embedded();
  return c;
}

// Uses both outcomes: a value that was read is written out as JSON, a refusal has its error turned
// into text. The results are thrown away, since only reaching that code matters.
template <class T>
void read_and_write(const Value& v) {
  auto r = read_value<T>(v);
  if (r) (void)to_json(*r);
  else (void)text(r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const Value v = make(in, 0);

  // Every reader gets the same const tree, so the order of these calls does not matter.
  read_and_write<Modifiers>(v);
  read_and_write<ItemDef>(v);
  read_and_write<Recipe>(v);
  read_and_write<DropEntry>(v);
  read_and_write<DropTable>(v);
  read_and_write<BiomeDef>(v);
  read_and_write<NearRule>(v);
  read_and_write<AnchorRule>(v);
  read_and_write<RelicSeries>(v);
  read_and_write<Inscription>(v);
  read_and_write<Route>(v);
  read_and_write<Sector>(v);
  read_and_write<StoryAxis>(v);
  read_and_write<ItemKind>(v);
  read_and_write<AnchorScope>(v);
  read_and_write<AnchorKind>(v);

  // Only a tree that reads as some file record changes the content worth checking again.
  Content c = builtin();
  // Set when a reading succeeds, even if the values equal the built-in ones.
  bool changed = false;
  if (auto r = read_value<Manifest>(v)) {
    c.manifest = *r;
    changed = true;
  }
  // One tree may read as several file types, and each success replaces its own part of c. The
  // other parts stay built-in, so the validator can meet references whose target is gone.
  if (auto r = read_value<BiomesFile>(v)) {
    c.biomes = std::move(r->biome);
    changed = true;
  }
  if (auto r = read_value<ItemsFile>(v)) {
    c.items = std::move(r->item);
    changed = true;
  }
  if (auto r = read_value<RecipesFile>(v)) {
    c.recipes = std::move(r->recipe);
    changed = true;
  }
  // Both lists come from one file and are replaced together.
  if (auto r = read_value<DropsFile>(v)) {
    c.drop_tables = std::move(r->drop);
    c.biome_drops = std::move(r->biome_drops);
    changed = true;
  }
  if (auto r = read_value<AnchorsFile>(v)) {
    c.anchors = std::move(r->anchor);
    changed = true;
  }
  if (auto r = read_value<LoreFile>(v)) {
    c.relic_series = std::move(r->relic_series);
    c.inscriptions = std::move(r->inscription);
    changed = true;
  }
  if (auto r = read_value<MacroPlan>(v)) {
    c.macro_plan = std::move(*r);
    changed = true;
  }
  if (!changed) return 0;
  (void)validation_messages(c);
  (void)content_hash(c);
  // Starts at -1 on both axes so that negative coordinates are looked up too; 25 cells in all.
  for (std::int32_t row = -1; row < 4; ++row)
    for (std::int32_t col = -1; col < 4; ++col) (void)cell_at(c.macro_plan, {col, row});
  return 0;
}
