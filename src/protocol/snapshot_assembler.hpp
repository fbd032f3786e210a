#pragma once
// Joins snapshot fragments, decodes the snapshot and applies it to the entity map of its
// baseline. Datagrams may be lost, duplicated or reordered; everything that cannot belong to a
// snapshot is dropped silently, and every bound below holds after each push.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/datagrams.hpp"
#include "protocol/error.hpp"

namespace ves::protocol {

// Incomplete snapshots kept at once; a server fragments at most a few ticks in flight.
inline constexpr std::size_t kMaxPartialSnapshots = 8;
// Applied snapshots kept as possible baselines; the server picks one the client acknowledged.
inline constexpr std::size_t kSnapshotHistoryLength = 64;

// The full set of entities known at one tick, by id ascending.
using EntityMap = std::map<std::uint32_t, EntityState>;

struct AppliedSnapshot final {
  std::uint64_t tick = 0;
  // Shared with the history entry of the same tick; never changed once made.
  std::shared_ptr<const EntityMap> entities;
  // As the snapshot carried it; never merged with a baseline.
  std::optional<PlayerState> me;
};

struct PartialSnapshot final {
  std::uint8_t count = 0;
  std::vector<std::optional<Bytes>> slots;
  std::size_t filled = 0;
};

class SnapshotHistory final {
 public:
  // Applies a decoded snapshot on top of its baseline. Nothing changes when the snapshot is not
  // newer than the last applied one or its baseline is not held.
  std::optional<AppliedSnapshot> apply(Snapshot snapshot);

  std::uint64_t last_applied() const noexcept { return last_applied_; }
  std::size_t size() const noexcept { return entries_.size(); }
  // The map stored for `tick`, or null.
  std::shared_ptr<const EntityMap> find(std::uint64_t tick) const;

 private:
  struct Entry {
    std::uint64_t tick = 0;
    std::shared_ptr<const EntityMap> entities;
  };
  std::deque<Entry> entries_;
  std::uint64_t last_applied_ = 0;
};

class SnapshotAssembler final {
 public:
  // No value: the fragment was stored or dropped. An error: the completed snapshot did not
  // decode (its fragments are gone). A snapshot: it completed and applied.
  using Result = std::expected<std::optional<AppliedSnapshot>, ProtocolError>;

  Result push(SnapshotFragment fragment);

  // The tick acknowledged in every Inputs datagram; 0 before any.
  std::uint64_t last_applied() const noexcept { return history_.last_applied(); }
  const SnapshotHistory& history() const noexcept { return history_; }
  std::size_t partial_count() const noexcept { return partial_.size(); }
  bool has_partial(std::uint64_t tick) const { return partial_.contains(tick); }

 private:
  std::map<std::uint64_t, PartialSnapshot> partial_;
  SnapshotHistory history_;
};

}  // namespace ves::protocol
