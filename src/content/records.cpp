/*
 * Turns a TOML value into the position of an enumeration variant, and gathers the separately read
 * file records into one `Content`. The enumeration codec passes in its own matching function, so
 * the accepted forms and their refusals are written once here for every enumeration. Assembly runs
 * after reading and only moves data.
 */
#include "content/records.hpp"

namespace ves::content {

namespace detail {

namespace {

// How the one-entry table form names a value that is neither a table nor an array.
std::string_view kind_word(Kind k) {
  switch (k) {
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Boolean: return "boolean";
    case Kind::DateTime: return "datetime";
    case Kind::Array: return "array";
    case Kind::Table: return "table";
  }
  return "value";
}

// Variant matching refuses without a position, so the caller's span is filled in here; a span
// already set is kept.
ReadError placed(ReadError e, Span span) {
  if (!e.span) e.span = span;
  return e;
}

}  // namespace

// For ItemKind, both "relic" and { relic = {} } give 1, the position of "relic" in its variant
// list.
ReadResult<std::size_t> read_variant_index(const Value& v,
                                           ReadResult<std::size_t> (*variant_of)(std::string_view)) {
  if (v.kind == Kind::String) {
    auto index = variant_of(v.text);
    if (!index) return std::unexpected(placed(std::move(index.error()), v.span));
    return index;
  }
  if (v.kind != Kind::Table) return fail("wanted string or table", v.span);
  if (v.entries.empty()) return fail("wanted exactly 1 element, found 0 elements", v.span);
  if (v.entries.size() > 1) return fail("wanted exactly 1 element, more than 1 element", v.span);
  // The two size checks above guarantee that this one entry exists.
  const Entry& only = v.entries.front();
  // The key is judged before its value: an unknown variant is the more telling fault.
  auto index = variant_of(only.key);
  if (!index) return std::unexpected(placed(std::move(index.error()), only.key_span));
  const Value& unit = only.value;
  switch (unit.kind) {
    case Kind::Table:
      if (!unit.entries.empty()) return fail("expected empty table", unit.span);
      return index;
    case Kind::Array:
      if (!unit.elements.empty()) return fail("expected empty array", unit.span);
      return index;
    default:
      // Tables and arrays have returned by now, so { relic = 3 } ends here with "expected table,
      // found integer".
      return fail("expected table, found " + std::string(kind_word(unit.kind)), unit.span);
  }
}

}  // namespace detail

Content assemble(Manifest manifest, Balance balance, BiomesFile biomes, ItemsFile items,
                 RecipesFile recipes, DropsFile drops, AnchorsFile anchors, LoreFile lore,
                 MacroPlan macro_plan) {
  Content c;
  c.manifest = std::move(manifest);
  c.balance = std::move(balance);
  c.biomes = std::move(biomes.biome);
  c.items = std::move(items.item);
  c.recipes = std::move(recipes.recipe);
  c.drop_tables = std::move(drops.drop);
  // `drops` fills two members; moving out `drop` left `biome_drops` intact.
  c.biome_drops = std::move(drops.biome_drops);
  c.anchors = std::move(anchors.anchor);
  c.relic_series = std::move(lore.relic_series);
  c.inscriptions = std::move(lore.inscription);
  c.macro_plan = std::move(macro_plan);
  return c;
}

}  // namespace ves::content
