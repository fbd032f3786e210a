#include "extension/shared_content.hpp"

#include <atomic>
#include <mutex>
#include <source_location>
#include <string>

#include "content/loader.hpp"
#include "extension/binding.hpp"

namespace ves::ext {

namespace {

enum class SlotState : int { empty, filled };

struct Slot final {
  std::atomic<SlotState> state{SlotState::empty};
  std::mutex init{};
  // Written once, under the lock, before `state` becomes filled; read-only afterwards.
  ContentHandle handle{};
  testing_seam::Loader loader = &content::load_embedded;
};

Slot& slot() {
  static Slot s;
  return s;
}

void fill(Slot& s) {
  std::lock_guard guard(s.init);
  if (s.state.load(std::memory_order_acquire) == SlotState::filled) return;
  // A fault thrown here leaves the slot empty: the next caller runs the load again.
  auto loaded = s.loader();
  if (loaded) {
    s.handle = std::make_shared<const content::Content>(std::move(*loaded));
  } else {
    std::string report = std::string(content_failed_prefix) + loaded.error().message();
    report_error(report, "content load", std::source_location::current());
  }
  s.state.store(SlotState::filled, std::memory_order_release);
}

}  // namespace

ContentHandle shared() {
  Slot& s = slot();
  if (s.state.load(std::memory_order_acquire) != SlotState::filled) fill(s);
  return s.handle;
}

void testing_seam::set_loader(Loader loader) {
  Slot& s = slot();
  std::lock_guard guard(s.init);
  s.loader = loader != nullptr ? loader : &content::load_embedded;
}

}  // namespace ves::ext
