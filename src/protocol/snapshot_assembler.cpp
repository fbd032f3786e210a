/*
 * Collects fragments per tick until a snapshot is whole, then joins, decodes and applies it. The
 * history builds a new map from a copy of the baseline, so maps already handed out stay unchanged.
 * Applied ticks only rise, which lets older fragments be dropped on arrival.
 */
#include "protocol/snapshot_assembler.hpp"

#include <utility>

namespace ves::protocol {

std::shared_ptr<const EntityMap> SnapshotHistory::find(std::uint64_t tick) const {
  for (const Entry& e : entries_) {
    if (e.tick == tick) return e.entities;
  }
  return nullptr;
}

std::optional<AppliedSnapshot> SnapshotHistory::apply(Snapshot snapshot) {
  if (snapshot.tick <= last_applied_) return std::nullopt;
  auto map = std::make_shared<EntityMap>();
  // Baseline 0 means a full snapshot that starts from an empty map.
  if (snapshot.baseline != 0) {
    const auto base = find(snapshot.baseline);
    if (!base) return std::nullopt;
    *map = *base;
  }
  // Removals come first, so an id in both lists ends up present.
  for (const std::uint32_t id : snapshot.removed) map->erase(id);
  for (const EntityState& e : snapshot.entities) map->insert_or_assign(e.id, e);

  last_applied_ = snapshot.tick;
  std::shared_ptr<const EntityMap> shared = std::move(map);
  entries_.push_back(Entry{snapshot.tick, shared});
  while (entries_.size() > kSnapshotHistoryLength) entries_.pop_front();
  return AppliedSnapshot{snapshot.tick, std::move(shared), std::move(snapshot.me)};
}

SnapshotAssembler::Result SnapshotAssembler::push(SnapshotFragment fragment) {
  // Returning before the map is touched keeps useless fragments from creating an entry.
  if (fragment.count == 0 || fragment.tick <= last_applied()) return std::nullopt;
  if (fragment.index >= fragment.count) return std::nullopt;

  auto [it, inserted] = partial_.try_emplace(fragment.tick);
  PartialSnapshot& entry = it->second;
  if (inserted) {
    entry.count = fragment.count;
    entry.slots.resize(fragment.count);
  } else if (entry.count != fragment.count) {
    return std::nullopt;
  }
  std::optional<Bytes>& slot = entry.slots[fragment.index];
  // A duplicate replaces the bytes but is not counted again, or the snapshot would seem complete
  // with a slot still empty.
  if (!slot) ++entry.filled;
  slot = std::move(fragment.bytes);

  if (entry.filled < entry.count) {
    while (partial_.size() > kMaxPartialSnapshots) partial_.erase(partial_.begin());
    return std::nullopt;
  }

  Bytes joined;
  std::size_t total = 0;
  for (const auto& s : entry.slots) total += s->size();
  joined.reserve(total);
  for (const auto& s : entry.slots) joined.insert(joined.end(), s->begin(), s->end());
  // Erased before decoding, so a snapshot that fails leaves nothing behind; `entry` dangles from
  // here on.
  partial_.erase(it);

  auto snapshot = decode_snapshot(joined);
  if (!snapshot) return std::unexpected(snapshot.error());

  auto applied = history_.apply(std::move(*snapshot));
  if (applied) {
    // Whatever is still incomplete at or below the applied tick can never apply.
    partial_.erase(partial_.begin(), partial_.upper_bound(applied->tick));
  }
  return applied;
}

}  // namespace ves::protocol
