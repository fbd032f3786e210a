#pragma once
// The strict engine with the extension entered and initialised up to the scene level, made
// once per benchmark process and kept for its life.

#include "engine.hpp"
#include "extension/entry.hpp"

namespace ves::bench {

inline host::Engine& running_engine() {
  static host::Engine* engine = [] {
    auto* en = new host::Engine();
    en->enter(&ves_extension_init);
    en->initialize(host::level_scene);
    return en;
  }();
  return *engine;
}

}  // namespace ves::bench
