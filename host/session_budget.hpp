#pragma once
// Meshing within a frame budget, as a game's script does it: ready chunks wait in arrival order
// and each frame meshes as many as fit. The budget counts the library's whole share of the
// frame so far (process, poll and the queries before the meshing), so the frame stays inside
// it however fast meshing is. The first chunk of a frame is meshed whatever the frame has
// spent, so the queue always drains.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace ves::session {

class MeshBudget final {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit MeshBudget(Duration budget) : budget_(budget) {}

  void begin_frame() { meshed_this_frame_ = 0; }
  // Whether one more mesh should be made this frame, with `spent` of the frame already gone.
  bool may_mesh(Duration spent) const { return meshed_this_frame_ == 0 || spent + likely() <= budget_; }
  void meshed(Duration took) {
    recent_[next_++ % recent_.size()] = took;
    ++meshed_this_frame_;
  }
  // What the next mesh will likely cost: the slowest of the last few, so that the usual spread
  // between chunks (and a slow first one) does not carry a frame over.
  Duration likely() const { return *std::max_element(recent_.begin(), recent_.end()); }
  std::size_t meshed_this_frame() const { return meshed_this_frame_; }
  Duration budget() const { return budget_; }

 private:
  Duration budget_;
  std::array<Duration, 8> recent_{};
  std::size_t next_ = 0;
  std::size_t meshed_this_frame_ = 0;
};

}  // namespace ves::session
