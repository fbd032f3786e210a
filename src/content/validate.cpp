/*
 * Checks game content for dangling references and bad values, and collects every finding as a
 * message rather than stopping at the first. Checker begins with the balance messages and then
 * runs its checks one after another, each appending to the shared list, so the order of calls in
 * run is the order of the output. No check depends on the result of an earlier one. validate turns
 * an empty list into success and any other into one error that carries all the messages.
 */
#include "content/validate.hpp"

#include <map>
#include <string_view>

#include "content/plan.hpp"

namespace ves::content {

namespace {

// Placeholders are filled left to right with the plain text of each value.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> values) {
  // Inserted values are not scanned again, so a "{}" inside an id stays as it is. Placeholders
  // left without a value are copied literally. "{}: {}" with "a" and "b" gives "a: b".
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && next != values.end()) {
      out += *next++;
      // Skips the closing brace; the loop's own step skips the opening one.
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

template <class Map>
bool has(const Map& m, const std::string& key) {
  return m.find(key) != m.end();
}

// The pointer leads into the content's own map, and is null for an unknown id, so callers test it
// before reading the kind.
const ItemDef* find_item(const Content& c, const std::string& id) {
  const auto it = c.items.find(id);
  return it == c.items.end() ? nullptr : &it->second;
}

// Keeps a reference to the content, which must outlive the checker.
class Checker final {
 public:
  explicit Checker(const Content& c) : c_(c) {}

  // Callable only on an rvalue because it moves the messages out, leaving the checker spent.
  std::vector<std::string> run() && {
    // Has to come first: this assigns the list, and would discard anything added before it.
    messages_ = validate_balance(c_.balance);
    biomes();
    plan_grid();
    origin();
    harbor_biome();
    procedural_biomes();
    sectors();
    items();
    recipes();
    drop_tables();
    biome_drops();
    anchors();
    relic_series();
    inscriptions();
    return std::move(messages_);
  }

 private:
  // The views need to last only for this call, since fill copies their text into the message.
  void add(std::string_view templ, std::initializer_list<std::string_view> values = {}) {
    messages_.push_back(fill(templ, values));
  }

  void biomes() {
    std::map<std::string, std::string> register_;  // glyph -> the biome that last claimed it
    for (const auto& [id, b] : c_.biomes) {
      // Inserts only if the glyph is new; otherwise `it` is the earlier claim. Moving the claim on
      // to the current biome makes each message name neighbours: a, b and c sharing one glyph,
      // visited in that order, give "a, b" and "b, c".
      auto [it, fresh] = register_.try_emplace(b.glyph.utf8, id);
      if (!fresh) {
        add("glif '{}' iki biyomda: {}, {}", {b.glyph.utf8, it->second, id});
        it->second = id;
      }
      if (b.palette.size() != 3) add("biyom {}: palet 3 renk olmalı", {id});
    }
  }

  bool is_biome_glyph(std::string_view ch) const {
    for (const auto& [id, b] : c_.biomes)
      if (b.glyph.utf8 == ch) return true;
    return false;
  }

  void plan_grid() {
    const MacroPlan& p = c_.macro_plan;
    // An empty map has no front row to measure.
    if (p.map.empty()) return;
    // Counted in characters, not bytes, so glyphs of different byte lengths do not make rows look
    // uneven. The first row sets the width for the others.
    const std::size_t width = utf8_characters(p.map.front()).size();
    for (std::size_t r = 0; r < p.map.size(); ++r) {
      const auto chars = utf8_characters(p.map[r]);
      const std::string row = std::to_string(r);
      // A row of the wrong width is still searched for unknown glyphs below.
      if (chars.size() != width) add("makro plan satırı {} genişliği tutarsız", {row});
      for (std::string_view ch : chars) {
        if (ch == procedural_glyph || ch == p.harbor_glyph.utf8 || is_biome_glyph(ch)) continue;
        add("makro plan satırı {}: bilinmeyen glif '{}'", {row, ch});
      }
    }
  }

  void origin() {
    const auto cell = cell_at(c_.macro_plan, c_.macro_plan.origin_cell);
    // A missing cell and a cell of another kind get the same message; testing for the missing one
    // first keeps the access valid.
    if (!cell || cell->kind != PlanCell::Kind::Harbor) add("origin_cell Liman glifini göstermiyor");
  }

  void harbor_biome() {
    if (!has(c_.biomes, c_.macro_plan.harbor_biome))
      add("liman biyomu yok: {}", {c_.macro_plan.harbor_biome});
  }

  void procedural_biomes() {
    for (const std::string& p : c_.macro_plan.procedural_biomes) {
      const auto it = c_.biomes.find(p);
      // The impassable flag can be read only if the biome exists, so each name gives at most one
      // message.
      if (it == c_.biomes.end()) add("prosedürel biyom yok: {}", {p});
      else if (it->second.impassable) add("prosedürel biyom geçilmez olamaz: {}", {p});
    }
  }

  void sectors() {
    for (const Sector& s : c_.macro_plan.sector)
      if (s.min.first > s.max.first || s.min.second > s.max.second)
        add("sektör {} sınırları ters", {s.id});
  }

  void items() {
    for (const auto& [id, item] : c_.items) {
      // An absent series is fine; only a named one must exist. The inscription below follows the
      // same rule.
      if (item.series && !has(c_.relic_series, *item.series))
        add("eşya {}: seri yok {}", {id, *item.series});
      if (item.inscription && !has(c_.inscriptions, *item.inscription))
        add("eşya {}: yazıt yok {}", {id, *item.inscription});
      if (item.kind == ItemKind::Cosmetic && !item.slot) add("görünüm {}: slot gerekli", {id});
      // Lacking modifiers, slot or both gives a single message.
      if (item.kind == ItemKind::Equipment && (!item.modifiers || !item.slot))
        add("ekipman {}: modifiers ve slot gerekli", {id});
      if (item.mass_kg < 0.0f) add("eşya {}: negatif kütle", {id});
    }
  }

  void recipes() {
    for (const auto& [id, recipe] : c_.recipes) {
      const ItemDef* out = find_item(c_, recipe.output);
      // The null test must precede the kind test. The inputs are checked even when the output is
      // wrong.
      if (!out || out->kind != ItemKind::Equipment) add("tarif {}: çıktı ekipman değil ya da yok", {id});
      for (const auto& [input, count] : recipe.inputs) {
        const ItemDef* in = find_item(c_, input);
        if (!in || in->kind != ItemKind::Material || count == 0)
          add("tarif {}: geçersiz girdi {}", {id, input});
      }
    }
  }

  void drop_tables() {
    for (const auto& [id, table] : c_.drop_tables) {
      if (table.entries.empty()) add("düşüş tablosu {} boş", {id});
      for (const DropEntry& e : table.entries) {
        // Separate from the next test, so one entry can give two messages.
        if (!has(c_.items, e.item)) add("düşüş tablosu {}: eşya yok {}", {id, e.item});
        // The count range must start at 1 or more and not run backwards: 1 to 1 passes, 0 to 2 and
        // 3 to 2 do not.
        if (e.weight == 0 || e.count.first == 0 || e.count.first > e.count.second)
          add("düşüş tablosu {}: geçersiz giriş {}", {id, e.item});
      }
    }
  }

  void biome_drops() {
    for (const auto& [biome, table] : c_.biome_drops) {
      // Both sides of the pair are looked up independently, so one pair can give two messages.
      if (!has(c_.biomes, biome)) add("biome_drops: biyom yok {}", {biome});
      if (!has(c_.drop_tables, table)) add("biome_drops: tablo yok {}", {table});
    }
  }

  void anchors() {
    for (const auto& [id, a] : c_.anchors) {
      for (const std::string& b : a.biome)
        if (!has(c_.biomes, b)) add("çapa {}: biyom yok {}", {id, b});
      // The nearby feature is looked up among the biomes, so it has to be a biome id.
      if (a.near && !has(c_.biomes, a.near->feature))
        add("çapa {}: yakınlık özelliği bilinmiyor {}", {id, a.near->feature});
      if (a.drop && !has(c_.drop_tables, *a.drop)) add("çapa {}: düşüş tablosu yok {}", {id, *a.drop});
      // Zero is refused too, unlike an item's mass, where only negative values are.
      if (a.per_region <= 0.0f) add("çapa {}: per_region pozitif olmalı", {id});
    }
  }

  void relic_series() {
    for (const auto& [id, series] : c_.relic_series) {
      for (const std::string& entry : series.items) {
        const ItemDef* item = find_item(c_, entry);
        // Listing an item is not enough: the item must name this series in return. An item without
        // a series compares unequal to every id and is reported as well.
        if (!item || item->kind != ItemKind::Relic || item->series != id)
          add("seri {}: eşya tutarsız {}", {id, entry});
      }
    }
  }

  void inscriptions() {
    for (const auto& [id, insc] : c_.inscriptions) {
      for (const std::string& entry : insc.fragments) {
        const ItemDef* item = find_item(c_, entry);
        // The same two-way agreement as for series, here between an inscription and its fragments.
        if (!item || item->kind != ItemKind::InscriptionFragment || item->inscription != id)
          add("yazıt {}: parça tutarsız {}", {id, entry});
      }
    }
  }

  const Content& c_;
  std::vector<std::string> messages_{};
};

}  // namespace

std::vector<std::string> validation_messages(const Content& content) {
  // The temporary checker is what lets run be called, and it ends before the content does.
  return Checker(content).run();
}

std::expected<void, ContentError> validate(const Content& content) {
  auto messages = validation_messages(content);
  if (messages.empty()) return {};
  // All messages move into one error, so the caller sees every problem at once.
  return std::unexpected(ContentError{ContentError::Validation{std::move(messages)}});
}

}  // namespace ves::content
