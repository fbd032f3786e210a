/*
 * Turns the loaded content records into engine values and binds the functions that do so as static
 * script methods. Each function takes its own handle from shared(), tests it before any use and
 * builds a fresh result from the records. A lookup that finds nothing raises no error: depending
 * on the function it answers an empty container, the id it was given, a reduced record or nil. The
 * one state kept between calls is the digest cache behind versions(), guarded by a mutex.
 * register_content_methods() ties each function to its script name and parameter names.
 */
#include "extension/ves_content.hpp"

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "base/hex.hpp"
#include "content/content_hash.hpp"
#include "extension/binding.hpp"
#include "extension/classes.hpp"
#include "extension/shared_content.hpp"

namespace ves::ext {

namespace ves_content {

namespace {

using e::Dictionary;
using e::String;
using e::Variant;

String text(const std::string& utf8) { return String(utf8); }

// An absent text still becomes a String, so every known item carries the same set of keys and
// scripts need no has() test.
String optional_text(const std::optional<std::string>& t) { return String(t ? *t : ""); }

// Engine floats are 64-bit. The widening is exact, so a float 0.1f reaches scripts as about
// 0.100000001, not 0.1; compare with a tolerance.
double widened(float f) { return double(f); }

std::string icon_path(const std::string& id) {
  std::string name = id;
  for (char& c : name)
    if (c == '.') c = '_';
  return std::string(icon_prefix) + name + icon_suffix;
}

// A code that does not parse still yields a colour, so a biome's palette keeps its length and each
// colour its index.
e::Color palette_colour(const std::string& code) {
  const String s(code);
  if (!e::color_html_is_valid(s)) return e::Color{fallback_grey, fallback_grey, fallback_grey, 1.0f};
  return e::color_html(s);
}

// The digest walks every record (about a millisecond, a frame's budget for a script that asks
// each frame); the content never changes once loaded, so it is worked out once for it.
std::string content_hash_text(const ContentHandle& c) {
  // Needs a non-null handle, which versions() checks first. The lock covers the comparison, the
  // refill and the copy made for the return value, so no caller reads the text while another
  // rewrites it.
  static std::mutex m;
  static const content::Content* hashed = nullptr;
  static std::string text;
  std::lock_guard lock(m);
  if (hashed != c.get()) {
    text = base::hex_encode(content::content_hash(*c));
    // Set after the text: if hashing throws, the old key stays and the next call tries again.
    hashed = c.get();
  }
  return text;
}

// The lowest and highest lantern tier a script can ask for.
constexpr int64_t first_tier = 0;
// Inclusive, so the tiers are 0, 1 and 2.
constexpr int64_t last_tier = 2;

}  // namespace

e::Dictionary versions() {
  ContentHandle c = shared();
  Dictionary d;
  if (!c) return d;
  d.set("client", String(client_version));
  d.set("protocol", protocol_version);
  d.set("content_version", int64_t{c->manifest.version});
  d.set("content_hash", String(content_hash_text(c)));
  d.set("worldgen", worldgen_version);
  d.set("sim", sim_version);
  d.set("season", int64_t{c->manifest.season});
  d.set("season_name", text(c->manifest.season_name));
  return d;
}

// Has three outcomes: an empty Dictionary without content, three keys for an unknown id, the full
// record otherwise.
e::Dictionary item(const e::String& id) {
  ContentHandle c = shared();
  Dictionary d;
  if (!c) return d;
  auto it = c->items.find(id.utf8());
  // An unknown id can still be displayed under its own text, but has no mass_kg, icon or other
  // keys; scripts should look at kind before reading those.
  if (it == c->items.end()) {
    d.set("id", id);
    d.set("name", id);
    d.set("kind", String("unknown"));
    return d;
  }
  const content::ItemDef& def = it->second;
  d.set("id", id);
  d.set("kind", String(content::variant_text(def.kind)));
  d.set("name", text(def.name_tr));
  d.set("name_en", text(def.name_en));
  d.set("mass_kg", widened(def.mass_kg));
  d.set("bound", def.bound);
  d.set("stackable", def.stackable);
  d.set("slot", optional_text(def.slot));
  d.set("tint", optional_text(def.tint));
  d.set("series", optional_text(def.series));
  d.set("inscription", optional_text(def.inscription));
  d.set("icon", String(icon_path(id.utf8())));
  return d;
}

e::Array recipes() {
  ContentHandle c = shared();
  e::Array out;
  if (!c) return out;
  for (const auto& [id, recipe] : c->recipes) {
    // Created anew for each recipe: engine Dictionaries are shared by reference, so one reused
    // across passes would leave every entry showing the same inputs.
    Dictionary inputs;
    for (const auto& [item_id, count] : recipe.inputs) inputs.set(text(item_id), int64_t{count});
    Dictionary r;
    r.set("id", text(id));
    r.set("output", text(recipe.output));
    r.set("inputs", inputs);
    out.push_back(r);
  }
  return out;
}

e::String anchor_name(const e::String& id) {
  ContentHandle c = shared();
  if (!c) return id;
  auto it = c->anchors.find(id.utf8());
  return it == c->anchors.end() ? id : text(it->second.name_tr);
}

e::Dictionary biome(const e::String& id) {
  ContentHandle c = shared();
  Dictionary d;
  if (!c) return d;
  auto it = c->biomes.find(id.utf8());
  // Unlike item(), an unknown id gives an empty Dictionary here.
  if (it == c->biomes.end()) return d;
  e::Array palette;
  for (const auto& code : it->second.palette) palette.push_back(palette_colour(code));
  d.set("name", text(it->second.name_tr));
  d.set("fog", widened(it->second.fog_density));
  d.set("palette", palette);
  return d;
}

e::Dictionary inscription(const e::String& id) {
  ContentHandle c = shared();
  Dictionary d;
  if (!c) return d;
  auto it = c->inscriptions.find(id.utf8());
  if (it == c->inscriptions.end()) return d;
  d.set("name", text(it->second.name_tr));
  d.set("text", text(it->second.text_tr));
  return d;
}

e::Dictionary lantern_tier(int64_t tier) {
  ContentHandle c = shared();
  Dictionary d;
  if (!c) return d;
  // Clamps before the cast to size_t, where a negative tier would turn into a huge index: -5 gives
  // 0, 1 stays 1, 7 gives 2.
  int64_t index = tier < first_tier + 1 ? first_tier : (tier > last_tier ? last_tier : tier);
  const auto& tiers = c->balance.lantern.tiers;
  // The content may define fewer tiers than the clamp allows; with two defined, asking for 2 gives
  // an empty Dictionary.
  if (size_t(index) >= tiers.size()) return d;
  const content::LanternTier& t = tiers[size_t(index)];
  d.set("name", text(t.name));
  d.set("radius", widened(t.radius_m));
  d.set("intensity", widened(t.intensity));
  d.set("burn_per_s", widened(t.burn_per_s));
  return d;
}

// Grows with the square root of the fuel up to a cap. With base 10, factor 2 and cap 15, fuel 4
// gives 14 and fuel 25 would give 20, so 15.
Float32 beacon_radius(double fuel) {
  ContentHandle c = shared();
  // A NaN fuel fails this comparison and goes on; its root is NaN too, and the result is the cap.
  if (!c || fuel <= 0.0) return {};
  const content::BeaconBalance& b = c->balance.beacon;
  double r = widened(b.radius_base_m) + widened(b.radius_per_sqrt_fuel) * std::sqrt(fuel);
  // fmin answers the other operand when exactly one is not a number.
  return {float(std::fmin(r, widened(b.radius_max_m)))};
}

e::Variant balance_value(const e::String& section, const e::String& key) {
  ContentHandle c = shared();
  if (!c) return {};
  const content::Balance& b = c->balance;
  const std::string s = section.utf8();
  const std::string k = key.utf8();
  auto value = [&]() -> std::optional<double> {
    // Whole numbers leave as floats as well, so scripts get a float for every known pair.
    if (s == "crew" && k == "max_size") return double(b.crew.max_size);
    if (s == "fuel" && k == "light_beacon_cost") return widened(b.fuel.light_beacon_cost);
    if (s == "lantern" && k == "burst_cost") return widened(b.lantern.burst_cost);
    if (s == "lantern" && k == "flare_cost") return widened(b.lantern.flare_cost);
    if (s == "lantern" && k == "decoy_cost") return widened(b.lantern.decoy_cost);
    if (s == "exposure" && k == "max") return widened(b.exposure.max);
    if (s == "expedition" && k == "starting_fuel_default")
      return widened(b.expedition.starting_fuel_default);
    if (s == "expedition" && k == "starting_fuel_max")
      return widened(b.expedition.starting_fuel_max);
    return std::nullopt;
  }();
  // Nil marks an unknown pair, which keeps it distinct from a balance value of 0.
  return value ? Variant(*value) : Variant();
}

}  // namespace ves_content

namespace {


// N is spelled out at each call: more names than N do not compile, while fewer would leave null
// pointers in the array.
template <auto F, size_t N>
void add(const MethodPlace& place, std::array<const char*, N> params) {
  StaticMethod<F>::register_as(place, GDEXTENSION_METHOD_FLAG_NORMAL, params);
}

constexpr MethodPlace p_versions{"VesContent", "versions"};
constexpr MethodPlace p_item{"VesContent", "item"};
constexpr MethodPlace p_recipes{"VesContent", "recipes"};
constexpr MethodPlace p_anchor_name{"VesContent", "anchor_name"};
constexpr MethodPlace p_biome{"VesContent", "biome"};
constexpr MethodPlace p_inscription{"VesContent", "inscription"};
constexpr MethodPlace p_lantern_tier{"VesContent", "lantern_tier"};
constexpr MethodPlace p_beacon_radius{"VesContent", "beacon_radius"};
constexpr MethodPlace p_balance_value{"VesContent", "balance_value"};

}  // namespace

// The names follow the order of the C++ parameters. The compiler cannot notice two swapped names,
// such as section and key.
void register_content_methods() {
  using namespace ves_content;
  add<&versions, 0>(p_versions, {});
  add<&item, 1>(p_item, {"id"});
  add<&recipes, 0>(p_recipes, {});
  add<&anchor_name, 1>(p_anchor_name, {"id"});
  add<&biome, 1>(p_biome, {"id"});
  add<&inscription, 1>(p_inscription, {"id"});
  add<&lantern_tier, 1>(p_lantern_tier, {"tier"});
  add<&beacon_radius, 1>(p_beacon_radius, {"fuel"});
  add<&balance_value, 2>(p_balance_value, {"section", "key"});
}

}  // namespace ves::ext
