#include "protocol/snapshot_assembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ves::protocol {
namespace {

EntityState entity(std::uint32_t id, std::int32_t x = 0) {
  return EntityState{id, EntityKind::Moth, x, 0, 0, 0, 0, 0};
}

Snapshot snap(std::uint64_t tick, std::uint64_t baseline, std::vector<EntityState> entities,
              std::vector<std::uint32_t> removed = {}) {
  Snapshot s;
  s.tick = tick;
  s.baseline = baseline;
  s.entities = std::move(entities);
  s.removed = std::move(removed);
  return s;
}

// The encoded snapshot cut into `count` fragments of nearly equal size.
std::vector<SnapshotFragment> fragments(const Snapshot& s, std::uint8_t count) {
  const Bytes wire = encode_snapshot(s);
  std::vector<SnapshotFragment> out;
  const std::size_t step = (wire.size() + count - 1) / count;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::size_t from = std::min(wire.size(), i * step);
    const std::size_t to = std::min(wire.size(), from + step);
    out.push_back(
        SnapshotFragment{s.tick, i, count, Bytes(wire.begin() + from, wire.begin() + to)});
  }
  return out;
}

std::vector<std::uint32_t> ids(const AppliedSnapshot& a) {
  std::vector<std::uint32_t> out;
  for (const auto& [id, e] : *a.entities) out.push_back(id);
  return out;
}

class Assembler : public ::testing::Test {
 protected:
  // Pushes a whole snapshot in one fragment and returns what applied.
  std::optional<AppliedSnapshot> apply(const Snapshot& s) {
    auto r = assembler.push(fragments(s, 1)[0]);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  SnapshotAssembler assembler;
};

TEST_F(Assembler, SingleFragmentAppliesAtOnce) {
  Snapshot s = snap(5, 0, {entity(2), entity(1)});
  s.me = PlayerState{};
  s.me->input_ack = 17;
  const auto a = apply(s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tick, 5u);
  EXPECT_EQ(ids(*a), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(a->me->input_ack, 17u);
  EXPECT_EQ(assembler.last_applied(), 5u);
  EXPECT_EQ(assembler.partial_count(), 0u);
}

TEST_F(Assembler, FragmentsThatCannotBelongAreDropped) {
  struct Case {
    const char* name;
    SnapshotFragment fragment;
  };
  const Bytes some = encode_snapshot(snap(9, 0, {}));
  const Case cases[] = {
      {"tick_zero", {0, 0, 1, encode_snapshot(snap(0, 0, {}))}},
      {"count_zero", {9, 0, 0, some}},
      {"index_past_count", {9, 2, 2, some}},
  };
  for (const Case& c : cases) {
    const auto r = assembler.push(c.fragment);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_FALSE(r->has_value()) << c.name;
    EXPECT_EQ(assembler.partial_count(), 0u) << c.name;
    EXPECT_EQ(assembler.last_applied(), 0u) << c.name;
  }
}

TEST_F(Assembler, OutOfOrderAndDuplicatedFragments) {
  const Snapshot s = snap(7, 0, {entity(1, 100), entity(2, 200), entity(3, 300)});
  auto f = fragments(s, 3);
  // A wrong copy of fragment 0 first, then the right one replaces it before completion.
  SnapshotFragment wrong = f[0];
  wrong.bytes.assign(wrong.bytes.size(), 0xEE);
  EXPECT_FALSE(assembler.push(f[2])->has_value());
  EXPECT_FALSE(assembler.push(wrong)->has_value());
  // A fragment claiming another count for the same tick is ignored.
  EXPECT_FALSE(assembler.push(SnapshotFragment{7, 1, 4, f[1].bytes})->has_value());
  EXPECT_FALSE(assembler.push(f[0])->has_value());
  EXPECT_EQ(assembler.partial_count(), 1u);
  const auto r = assembler.push(f[1]);
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->entities->at(3).x, 300);
  // After completion a late copy is discarded.
  EXPECT_FALSE(assembler.push(f[1])->has_value());
  EXPECT_EQ(assembler.partial_count(), 0u);
}

TEST_F(Assembler, UndecodableSnapshotIsAnErrorAndLeavesStateAlone) {
  ASSERT_TRUE(apply(snap(3, 0, {entity(1)})));
  Bytes wire = encode_snapshot(snap(4, 0, {entity(1)}));
  wire.push_back(0);  // one trailing byte
  const auto r = assembler.push(SnapshotFragment{4, 0, 1, wire});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ProtocolError::decode());
  EXPECT_EQ(assembler.last_applied(), 3u);
  EXPECT_EQ(assembler.partial_count(), 0u);
}

TEST_F(Assembler, SnapshotsThatDoNotApplyLeaveOtherTicksPending) {
  ASSERT_TRUE(apply(snap(1, 0, {entity(1)})));
  auto pending = fragments(snap(2, 1, {entity(2)}), 2);
  EXPECT_FALSE(assembler.push(pending[0])->has_value());

  // A newer tick that does not decode, and one against a baseline never held: neither may
  // touch the incomplete tick below them, nor what was applied.
  Bytes broken = encode_snapshot(snap(3, 0, {}));
  broken.push_back(0);
  const SnapshotFragment cases[] = {
      {3, 0, 1, broken},
      fragments(snap(4, 77, {entity(9)}), 1)[0],
  };
  for (const SnapshotFragment& f : cases) {
    const auto r = assembler.push(f);
    EXPECT_FALSE(r.has_value() && r->has_value()) << f.tick;
    EXPECT_TRUE(assembler.has_partial(2)) << f.tick;
    EXPECT_EQ(assembler.last_applied(), 1u) << f.tick;
    EXPECT_EQ(assembler.history().size(), 1u) << f.tick;
  }
  const auto r = assembler.push(pending[1]);
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ(ids(**r), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(Assembler, IncompleteTicksAreBoundedBySmallestFirst) {
  const auto pending = [&](std::uint64_t tick) {
    auto f = fragments(snap(tick, 0, {entity(1), entity(2)}), 2);
    EXPECT_FALSE(assembler.push(f[0])->has_value());
    return f[1];
  };
  std::vector<SnapshotFragment> rest;
  for (std::uint64_t t = 10; t < 18; ++t) rest.push_back(pending(t));
  EXPECT_EQ(assembler.partial_count(), 8u);
  // A ninth, newer tick evicts the smallest.
  rest.push_back(pending(20));
  EXPECT_EQ(assembler.partial_count(), 8u);
  EXPECT_FALSE(assembler.has_partial(10));
  EXPECT_TRUE(assembler.has_partial(20));
  // A ninth tick below all eight is stored and evicted at once.
  pending(5);
  EXPECT_FALSE(assembler.has_partial(5));
  EXPECT_EQ(assembler.partial_count(), 8u);
  // Applying tick 14 removes every incomplete tick at or below it.
  const auto r = assembler.push(rest[4]);
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->tick, 14u);
  for (std::uint64_t t = 11; t <= 14; ++t) EXPECT_FALSE(assembler.has_partial(t)) << t;
  EXPECT_EQ(assembler.partial_count(), 4u);  // 15, 16, 17, 20
}

TEST_F(Assembler, DeltasApplyOnTheirBaseline) {
  ASSERT_TRUE(apply(snap(1, 0, {entity(1, 10), entity(2, 20), entity(3, 30)})));
  // Removed and listed again ends present with the listed state; the later of two wins;
  // unknown removed ids are ignored.
  const auto d = apply(snap(2, 1, {entity(2, 21), entity(4, 40), entity(4, 41)}, {2, 3, 99}));
  ASSERT_TRUE(d);
  EXPECT_EQ(ids(*d), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(d->entities->at(2).x, 21);
  EXPECT_EQ(d->entities->at(4).x, 41);
  // The baseline's own map is untouched.
  EXPECT_EQ(assembler.history().find(1)->at(3).x, 30);

  // A delta against a tick never applied changes nothing.
  EXPECT_FALSE(apply(snap(3, 77, {entity(9)})));
  EXPECT_EQ(assembler.last_applied(), 2u);
  EXPECT_EQ(assembler.history().size(), 2u);

  // A full snapshot replaces whatever was known.
  const auto full = apply(snap(4, 0, {entity(8)}));
  ASSERT_TRUE(full);
  EXPECT_EQ(ids(*full), (std::vector<std::uint32_t>{8}));
  // An older or equal tick never applies again.
  EXPECT_FALSE(apply(snap(4, 0, {entity(5)})));
  EXPECT_EQ(assembler.last_applied(), 4u);
}

TEST_F(Assembler, HistoryKeepsTheLast64Baselines) {
  for (std::uint64_t t = 1; t <= 65; ++t) ASSERT_TRUE(apply(snap(t, 0, {entity(1, int(t))})));
  EXPECT_EQ(assembler.history().size(), kSnapshotHistoryLength);
  // Tick 1 has been pushed out; tick 2 is the oldest held.
  EXPECT_FALSE(apply(snap(66, 1, {entity(2)})));
  const auto d = apply(snap(66, 2, {entity(2)}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->entities->at(1).x, 2);
  EXPECT_EQ(assembler.history().size(), kSnapshotHistoryLength);
}

}  // namespace
}  // namespace ves::protocol
