#pragma once
// The content records: items, recipes, drop tables, biomes, anchors, lore and the macro plan, the
// seven file records that carry them, and `Content`, the one root every other subsystem reads.
//
// Each record is described once (RecordInfo) and the reading kernel derives from that single
// description its table reader, its array form, its date-time refusal, its texts and its JSON
// form, so the key order of a record cannot differ between reading, messages and the hash.
// No record of an id-keyed map carries its own id: the id is the map key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "content/balance.hpp"
#include "content/record.hpp"

namespace ves::content {

// ---- enumerations ----------------------------------------------------------------------------

enum class ItemKind : std::uint8_t { Material, Relic, Cosmetic, Equipment, InscriptionFragment };
enum class AnchorScope : std::uint8_t { Global, Personal };
enum class AnchorKind : std::uint8_t { Anchor, Wonder };

// Per enumeration: its name and its variant texts in declaration order; a variant's value is its
// position in that list.
template <class E>
struct EnumInfo;

template <>
struct EnumInfo<ItemKind> {
  static constexpr std::string_view name = "ItemKind";
  static constexpr std::array<std::string_view, 5> variants = {
      "material", "relic", "cosmetic", "equipment", "inscription_fragment"};
};

template <>
struct EnumInfo<AnchorScope> {
  static constexpr std::string_view name = "AnchorScope";
  static constexpr std::array<std::string_view, 2> variants = {"global", "personal"};
};

template <>
struct EnumInfo<AnchorKind> {
  static constexpr std::string_view name = "AnchorKind";
  static constexpr std::array<std::string_view, 2> variants = {"anchor", "wonder"};
};

template <class E>
concept Enumerated = requires { EnumInfo<E>::variants; };

// The variant's text, as TOML and the hash's JSON write it.
template <Enumerated E>
constexpr std::string_view variant_text(E e) {
  return EnumInfo<E>::variants[static_cast<std::size_t>(e)];
}

// "`a` or `b`" / "one of `a`, ..." over an enumeration's variants.
template <Enumerated E>
const std::string& variant_list() {
  static const std::string s = key_list_text(
      std::vector<std::string_view>(EnumInfo<E>::variants.begin(), EnumInfo<E>::variants.end()));
  return s;
}

// Exact, case-sensitive match of a variant text; a text that names none is refused with
// "unknown variant `{}`, expected {}" (no position: the caller places it).
template <Enumerated E>
ReadResult<E> identify_variant(std::string_view text) {
  const auto& vs = EnumInfo<E>::variants;
  for (std::size_t i = 0; i < vs.size(); ++i)
    if (vs[i] == text) return static_cast<E>(i);
  return fail("unknown variant `" + std::string(text) + "`, expected " + variant_list<E>());
}

// Exact, case-sensitive match of a key against a record's fields, giving the field's position
// (counted from 0) or "unknown field `{}`, expected {}". The kernel's table reader applies the
// same rule to every key it visits.
template <Described R>
ReadResult<std::size_t> identify_field(std::string_view key) {
  static constexpr auto keys = field_keys<R>();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return fail(unknown_field(key, key_list<R>()));
}

namespace detail {
// The enumeration forms the reader accepts besides a plain string: a table of exactly one entry
// whose value is an empty table or array. `variant_of` identifies that entry's key. Errors carry
// the position of the value (or of the entry's key) at fault.
ReadResult<std::size_t> read_variant_index(const Value& v,
                                           ReadResult<std::size_t> (*variant_of)(std::string_view));
}  // namespace detail

template <Enumerated E>
struct Codec<E> {
  // Unreachable in messages (a value of the wrong kind is "wanted string or table"); kept so an
  // optional enumeration has an expectation text like every other type.
  static const std::string& expected() {
    static const std::string s = "enum " + std::string(EnumInfo<E>::name);
    return s;
  }
  static ReadResult<E> read(const Value& v) {
    auto index = detail::read_variant_index(v, &index_of);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static void write(std::string& out, E e) { write_json_string(out, variant_text(e)); }

 private:
  static ReadResult<std::size_t> index_of(std::string_view text) {
    auto e = identify_variant<E>(text);
    if (!e) return std::unexpected(std::move(e.error()));
    return static_cast<std::size_t>(*e);
  }
};

// ---- items, recipes, drop tables -------------------------------------------------------------

// Defaults of the equipment stat modifiers: multipliers that change nothing, no slope bonus.
inline constexpr float neutral_multiplier = 1.0f;
inline constexpr float no_slope_bonus_deg = 0.0f;

struct Modifiers final {
  float exposure_gain_mult{neutral_multiplier};
  float climb_slope_bonus_deg{no_slope_bonus_deg};
  float climb_speed_mult{neutral_multiplier};
  float lantern_burn_mult{neutral_multiplier};
  float carry_slow_mult{neutral_multiplier};
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct ItemDef final {
  ItemKind kind{ItemKind::Material};
  std::string name_tr{};
  std::string name_en{};
  float mass_kg{};
  bool stackable{};
  bool bound{};
  std::optional<std::string> series{};       // a relic series id
  std::optional<std::string> inscription{};  // an inscription id
  std::optional<std::string> slot{};         // an empty text is a present slot
  std::optional<std::string> tint{};
  std::optional<Modifiers> modifiers{};
  friend bool operator==(const ItemDef&, const ItemDef&) = default;
};

struct Recipe final {
  std::string output{};                            // an item id
  std::map<std::string, std::uint32_t> inputs{};   // item id -> units consumed
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

struct DropEntry final {
  std::string item{};
  std::uint32_t weight{};
  std::pair<std::uint32_t, std::uint32_t> count{};  // [min, max]
  friend bool operator==(const DropEntry&, const DropEntry&) = default;
};

struct DropTable final {
  std::vector<DropEntry> entries{};
  friend bool operator==(const DropTable&, const DropTable&) = default;
};

// ---- biomes, anchors, lore -------------------------------------------------------------------

struct BiomeDef final {
  Character glyph{};  // the biome's character in the macro plan's map
  std::string name_tr{};
  std::string name_en{};
  float base_height_m{};
  float height_amp_m{};
  float roughness{};
  float fog_density{};
  float moth_density{};
  float vein_density{};
  float relic_density{};
  bool impassable{};
  std::vector<std::string> decor{};
  std::vector<std::string> palette{};  // colour texts such as "#5b6b6e"
  friend bool operator==(const BiomeDef&, const BiomeDef&) = default;
};

struct NearRule final {
  std::string feature{};  // a biome id
  float max_distance_m{};
  friend bool operator==(const NearRule&, const NearRule&) = default;
};

struct AnchorRule final {
  std::string name_tr{};
  std::string name_en{};
  AnchorKind kind{AnchorKind::Anchor};
  std::vector<std::string> biome{};  // biome ids
  std::optional<float> elevation_min_m{};
  std::optional<float> elevation_max_m{};
  std::optional<NearRule> near{};
  float min_distance_from_beacon_m{};
  AnchorScope scope{AnchorScope::Global};
  float per_region{};
  std::optional<std::string> drop{};  // a drop table id
  friend bool operator==(const AnchorRule&, const AnchorRule&) = default;
};

struct RelicSeries final {
  std::string name_tr{};
  std::string name_en{};
  std::vector<std::string> items{};
  friend bool operator==(const RelicSeries&, const RelicSeries&) = default;
};

struct Inscription final {
  std::string name_tr{};
  std::string name_en{};
  std::uint32_t season{};
  std::vector<std::string> fragments{};  // item ids
  std::string text_tr{};
  std::string text_en{};
  friend bool operator==(const Inscription&, const Inscription&) = default;
};

// ---- macro plan ------------------------------------------------------------------------------

using ChunkPair = std::pair<std::int32_t, std::int32_t>;

struct Route final {
  std::string id{};
  std::string name_tr{};
  float width_m{};
  std::vector<ChunkPair> points{};  // chunk coordinates (x, z)
  friend bool operator==(const Route&, const Route&) = default;
};

struct Sector final {
  std::string id{};
  std::string name_tr{};
  ChunkPair min{};  // inclusive
  ChunkPair max{};  // inclusive
  std::uint32_t season{};
  friend bool operator==(const Sector&, const Sector&) = default;
};

struct StoryAxis final {
  std::string id{};
  std::string name_tr{};
  ChunkPair direction{};
  std::string note{};
  friend bool operator==(const StoryAxis&, const StoryAxis&) = default;
};

struct MacroPlan final {
  std::int32_t cell_chunks{};
  ChunkPair origin_cell{};  // (column, row) of the harbour cell
  Character harbor_glyph{};
  std::string harbor_biome{};
  std::vector<std::string> procedural_biomes{};
  std::vector<std::string> map{};  // rows north to south, characters west to east
  std::vector<Route> route{};
  std::vector<Sector> sector{};
  std::vector<StoryAxis> story_axis{};
  friend bool operator==(const MacroPlan&, const MacroPlan&) = default;
};

// ---- file records ----------------------------------------------------------------------------

struct Manifest final {
  std::uint32_t version{};
  std::uint32_t season{};
  std::string season_name{};
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct BiomesFile final {
  std::map<std::string, BiomeDef> biome{};
};
struct ItemsFile final {
  std::map<std::string, ItemDef> item{};
};
struct RecipesFile final {
  std::map<std::string, Recipe> recipe{};
};
struct DropsFile final {
  std::map<std::string, DropTable> drop{};
  std::map<std::string, std::string> biome_drops{};
};
struct AnchorsFile final {
  std::map<std::string, AnchorRule> anchor{};
};
struct LoreFile final {
  std::map<std::string, RelicSeries> relic_series{};
  std::map<std::string, Inscription> inscription{};
};

// ---- the root --------------------------------------------------------------------------------

// Built once by the loader, then read-only. The field order is the key order of the hash text.
struct Content final {
  Manifest manifest{};
  Balance balance{};
  std::map<std::string, BiomeDef> biomes{};
  std::map<std::string, ItemDef> items{};
  std::map<std::string, Recipe> recipes{};
  std::map<std::string, DropTable> drop_tables{};
  std::map<std::string, std::string> biome_drops{};  // biome id -> drop table id
  std::map<std::string, AnchorRule> anchors{};
  std::map<std::string, RelicSeries> relic_series{};
  std::map<std::string, Inscription> inscriptions{};
  MacroPlan macro_plan{};
};

// Moves the nine records into one `Content`; nothing is merged, filtered or checked.
Content assemble(Manifest manifest, Balance balance, BiomesFile biomes, ItemsFile items,
                 RecipesFile recipes, DropsFile drops, AnchorsFile anchors, LoreFile lore,
                 MacroPlan macro_plan);

// ---- descriptors -----------------------------------------------------------------------------

template <>
struct RecordInfo<Modifiers> {
  using R = Modifiers;
  static constexpr std::string_view name = "Modifiers";
  static constexpr auto fields = std::tuple{
      field("exposure_gain_mult", &R::exposure_gain_mult, or_default(neutral_multiplier)),
      field("climb_slope_bonus_deg", &R::climb_slope_bonus_deg, or_default(no_slope_bonus_deg)),
      field("climb_speed_mult", &R::climb_speed_mult, or_default(neutral_multiplier)),
      field("lantern_burn_mult", &R::lantern_burn_mult, or_default(neutral_multiplier)),
      field("carry_slow_mult", &R::carry_slow_mult, or_default(neutral_multiplier)),
  };
};

template <>
struct RecordInfo<ItemDef> {
  using R = ItemDef;
  static constexpr std::string_view name = "ItemDef";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("name_tr", &R::name_tr),
      field("name_en", &R::name_en),
      field("mass_kg", &R::mass_kg),
      field("stackable", &R::stackable, absent),
      field("bound", &R::bound, absent),
      field("series", &R::series, absent),
      field("inscription", &R::inscription, absent),
      field("slot", &R::slot, absent),
      field("tint", &R::tint, absent),
      field("modifiers", &R::modifiers, absent),
  };
};

template <>
struct RecordInfo<Recipe> {
  using R = Recipe;
  static constexpr std::string_view name = "Recipe";
  static constexpr auto fields = std::tuple{
      field("output", &R::output),
      field("inputs", &R::inputs),
  };
};

template <>
struct RecordInfo<DropEntry> {
  using R = DropEntry;
  static constexpr std::string_view name = "DropEntry";
  static constexpr auto fields = std::tuple{
      field("item", &R::item),
      field("weight", &R::weight),
      field("count", &R::count),
  };
};

template <>
struct RecordInfo<DropTable> {
  using R = DropTable;
  static constexpr std::string_view name = "DropTable";
  static constexpr auto fields = std::tuple{field("entries", &R::entries)};
};

template <>
struct RecordInfo<BiomeDef> {
  using R = BiomeDef;
  static constexpr std::string_view name = "BiomeDef";
  static constexpr auto fields = std::tuple{
      field("glyph", &R::glyph),
      field("name_tr", &R::name_tr),
      field("name_en", &R::name_en),
      field("base_height_m", &R::base_height_m),
      field("height_amp_m", &R::height_amp_m),
      field("roughness", &R::roughness),
      field("fog_density", &R::fog_density),
      field("moth_density", &R::moth_density),
      field("vein_density", &R::vein_density),
      field("relic_density", &R::relic_density),
      field("impassable", &R::impassable, absent),
      field("decor", &R::decor),
      field("palette", &R::palette),
  };
};

template <>
struct RecordInfo<NearRule> {
  using R = NearRule;
  static constexpr std::string_view name = "NearRule";
  static constexpr auto fields = std::tuple{
      field("feature", &R::feature),
      field("max_distance_m", &R::max_distance_m),
  };
};

template <>
struct RecordInfo<AnchorRule> {
  using R = AnchorRule;
  static constexpr std::string_view name = "AnchorRule";
  static constexpr auto fields = std::tuple{
      field("name_tr", &R::name_tr),
      field("name_en", &R::name_en),
      field("kind", &R::kind),
      field("biome", &R::biome),
      field("elevation_min_m", &R::elevation_min_m, absent),
      field("elevation_max_m", &R::elevation_max_m, absent),
      field("near", &R::near, absent),
      field("min_distance_from_beacon_m", &R::min_distance_from_beacon_m),
      field("scope", &R::scope),
      field("per_region", &R::per_region),
      field("drop", &R::drop, absent),
  };
};

template <>
struct RecordInfo<RelicSeries> {
  using R = RelicSeries;
  static constexpr std::string_view name = "RelicSeries";
  static constexpr auto fields = std::tuple{
      field("name_tr", &R::name_tr),
      field("name_en", &R::name_en),
      field("items", &R::items),
  };
};

template <>
struct RecordInfo<Inscription> {
  using R = Inscription;
  static constexpr std::string_view name = "Inscription";
  static constexpr auto fields = std::tuple{
      field("name_tr", &R::name_tr),
      field("name_en", &R::name_en),
      field("season", &R::season),
      field("fragments", &R::fragments),
      field("text_tr", &R::text_tr),
      field("text_en", &R::text_en),
  };
};

template <>
struct RecordInfo<Route> {
  using R = Route;
  static constexpr std::string_view name = "Route";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name_tr", &R::name_tr),
      field("width_m", &R::width_m),
      field("points", &R::points),
  };
};

template <>
struct RecordInfo<Sector> {
  using R = Sector;
  static constexpr std::string_view name = "Sector";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name_tr", &R::name_tr),
      field("min", &R::min),
      field("max", &R::max),
      field("season", &R::season),
  };
};

template <>
struct RecordInfo<StoryAxis> {
  using R = StoryAxis;
  static constexpr std::string_view name = "StoryAxis";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name_tr", &R::name_tr),
      field("direction", &R::direction),
      field("note", &R::note),
  };
};

template <>
struct RecordInfo<MacroPlan> {
  using R = MacroPlan;
  static constexpr std::string_view name = "MacroPlan";
  static constexpr auto fields = std::tuple{
      field("cell_chunks", &R::cell_chunks),
      field("origin_cell", &R::origin_cell),
      field("harbor_glyph", &R::harbor_glyph),
      field("harbor_biome", &R::harbor_biome),
      field("procedural_biomes", &R::procedural_biomes),
      field("map", &R::map),
      field("route", &R::route, absent),
      field("sector", &R::sector, absent),
      field("story_axis", &R::story_axis, absent),
  };
};

template <>
struct RecordInfo<Manifest> {
  using R = Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      field("version", &R::version),
      field("season", &R::season),
      field("season_name", &R::season_name),
  };
};

template <>
struct RecordInfo<BiomesFile> {
  static constexpr std::string_view name = "BiomesFile";
  static constexpr auto fields = std::tuple{field("biome", &BiomesFile::biome)};
};

template <>
struct RecordInfo<ItemsFile> {
  static constexpr std::string_view name = "ItemsFile";
  static constexpr auto fields = std::tuple{field("item", &ItemsFile::item)};
};

template <>
struct RecordInfo<RecipesFile> {
  static constexpr std::string_view name = "RecipesFile";
  static constexpr auto fields = std::tuple{field("recipe", &RecipesFile::recipe)};
};

template <>
struct RecordInfo<DropsFile> {
  static constexpr std::string_view name = "DropsFile";
  static constexpr auto fields = std::tuple{
      field("drop", &DropsFile::drop),
      field("biome_drops", &DropsFile::biome_drops),
  };
};

template <>
struct RecordInfo<AnchorsFile> {
  static constexpr std::string_view name = "AnchorsFile";
  static constexpr auto fields = std::tuple{field("anchor", &AnchorsFile::anchor)};
};

template <>
struct RecordInfo<LoreFile> {
  static constexpr std::string_view name = "LoreFile";
  static constexpr auto fields = std::tuple{
      field("relic_series", &LoreFile::relic_series),
      field("inscription", &LoreFile::inscription),
  };
};

// Only its JSON form is used (the content hash); `Content` is never read from TOML as one value.
template <>
struct RecordInfo<Content> {
  using R = Content;
  static constexpr std::string_view name = "Content";
  static constexpr auto fields = std::tuple{
      field("manifest", &R::manifest),
      field("balance", &R::balance),
      field("biomes", &R::biomes),
      field("items", &R::items),
      field("recipes", &R::recipes),
      field("drop_tables", &R::drop_tables),
      field("biome_drops", &R::biome_drops),
      field("anchors", &R::anchors),
      field("relic_series", &R::relic_series),
      field("inscriptions", &R::inscriptions),
      field("macro_plan", &R::macro_plan),
  };
};

}  // namespace ves::content
