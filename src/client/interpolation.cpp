/*
 * Stores snapshots in tick order and turns them into a drawable list for one render tick. Sampling
 * picks the last snapshot at or before that tick and the first one after it, then blends each
 * entity between the two. The newest snapshot decides which entities appear at all, so one that
 * has left it vanishes at once, even if the older pair still holds it. Positions are never
 * extrapolated: past the newest tick, entities rest where that snapshot put them.
 */
#include "client/interpolation.hpp"

#include <cmath>
#include <utility>

#include "base/float_math.hpp"

namespace ves::client {
namespace {

// One shared empty map stands in for a missing one, so readers of the buffer can dereference
// `entities` unchecked.
const std::shared_ptr<const protocol::EntityMap>& empty_map() {
  static const auto map = std::make_shared<const protocol::EntityMap>();
  return map;
}

// Walks one snapshot's map alongside the ascending ids of the newest one, so each lookup costs
// a step or two instead of a tree search.
class Cursor final {
 public:
  // With a null snapshot both iterators stay value-initialised and compare equal, so find reports
  // nothing.
  explicit Cursor(const BufferedSnapshot* snapshot) {
    if (snapshot != nullptr) {
      it_ = snapshot->entities->begin();
      end_ = snapshot->entities->end();
    }
  }
  // Ids must be asked for in ascending order, as the cursor never moves back. If 5 is absent it
  // stops at 7, say, and is still there when 7 is asked for.
  const protocol::EntityState* find(std::uint32_t id) {
    while (it_ != end_ && it_->first < id) ++it_;
    return it_ != end_ && it_->first == id ? &it_->second : nullptr;
  }

 private:
  protocol::EntityMap::const_iterator it_{};
  protocol::EntityMap::const_iterator end_{};
};

void place(InterpolatedEntity& out, const protocol::EntityState& record) noexcept {
  out.x = metres(record.x);
  out.y = metres(record.y);
  out.z = metres(record.z);
  out.yaw = radians(record.yaw);
}

}  // namespace

bool SnapshotBuffer::append(std::uint64_t tick,
                            std::shared_ptr<const protocol::EntityMap> entities) {
  // Strictly rising ticks also keep the divisor nt - pt above zero when neighbouring entries are
  // blended.
  if (!entries_.empty() && entries_.back().tick >= tick) return false;
  entries_.push_back(BufferedSnapshot{tick, entities ? std::move(entities) : empty_map()});
  while (entries_.size() > kSnapshotBufferLength) entries_.pop_front();
  return true;
}

float blend_yaw(float yp, float yn, float a) noexcept {
  // fmod leaves less than one turn either way, so a single correction is enough. From 6.0 to 0.2
  // the difference is -5.8, which becomes about 0.483; halfway gives about 6.24 rather than
  // swinging back through 3.1.
  float d = std::fmod(yn - yp, kTurn);
  if (d > kHalfTurn) {
    d = d - kTurn;
  } else if (d < -kHalfTurn) {
    d = d + kTurn;
  }
  return yp + d * a;
}

void interpolate_snapshots(const protocol::EntityMap& newest, const BufferedSnapshot* prev,
                           const BufferedSnapshot* next, double t,
                           std::vector<InterpolatedEntity>& out) {
  out.clear();
  out.reserve(newest.size());

  float a = 0.0f;
  if (prev != nullptr && next != nullptr) {
    const double pt = static_cast<double>(prev->tick);
    const double nt = static_cast<double>(next->tick);
    // With ticks 100 and 102 and t = 100.5 this is 0.25, so an entity going from 2 m to 3 m is
    // drawn at 2.25 m.
    a = static_cast<float>(base::clamp_defined((t - pt) / (nt - pt), 0.0, 1.0));
  }

  Cursor prev_cursor(prev);
  Cursor next_cursor(next);
  for (const auto& [id, record] : newest) {
    InterpolatedEntity e;
    e.id = id;
    e.state = record.state;
    e.kind = static_cast<std::uint8_t>(record.kind);
    e.value = static_cast<float>(record.value) / 100.0f;

    const protocol::EntityState* p = prev != nullptr ? prev_cursor.find(id) : nullptr;
    const protocol::EntityState* n = next != nullptr ? next_cursor.find(id) : nullptr;
    // The render tick lies before the oldest entry, so there is no pair to blend and the newest
    // record is used.
    if (prev == nullptr) {
      place(e, record);
    } else if (p != nullptr && n != nullptr) {
      const float px = metres(p->x), py = metres(p->y), pz = metres(p->z);
      e.x = px + a * (metres(n->x) - px);
      e.y = py + a * (metres(n->y) - py);
      e.z = pz + a * (metres(n->z) - pz);
      e.yaw = blend_yaw(radians(p->yaw), radians(n->yaw), a);
    } else if (p != nullptr) {
      place(e, *p);
    } else if (n != nullptr) {
      // Present in the later snapshot but not the earlier: it is shown at its first known place
      // instead of sliding in from elsewhere.
      place(e, *n);
    } else {
      place(e, record);
    }
    out.push_back(e);
  }
}

std::vector<InterpolatedEntity> interpolate_snapshots(const protocol::EntityMap& newest,
                                                      const BufferedSnapshot* prev,
                                                      const BufferedSnapshot* next, double t) {
  std::vector<InterpolatedEntity> out;
  interpolate_snapshots(newest, prev, next, t, out);
  return out;
}

void sample_snapshots(const SnapshotBuffer& buffer, double t,
                      std::vector<InterpolatedEntity>& out) {
  out.clear();
  if (buffer.empty()) return;
  const BufferedSnapshot* prev = nullptr;
  const BufferedSnapshot* next = nullptr;
  // Ticks ascend, so the scan can stop at the first later one. Ticks 10, 11 and 13 with t = 11.5
  // give 11 as prev and 13 as next.
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // Written so that a NaN render tick fails the test and ends the scan at the oldest entry.
    if (t >= static_cast<double>(buffer[i].tick)) {
      prev = &buffer[i];
    } else {
      next = &buffer[i];
      break;
    }
  }
  interpolate_snapshots(*buffer.newest().entities, prev, next, t, out);
}

std::vector<InterpolatedEntity> sample_snapshots(const SnapshotBuffer& buffer, double t) {
  std::vector<InterpolatedEntity> out;
  sample_snapshots(buffer, t, out);
  return out;
}

}  // namespace ves::client
