#pragma once
// The built-in content, loaded once per test binary; tests copy it to break it.

#include <stdexcept>

#include "content/loader.hpp"

namespace ves::testing {

inline const content::Content& builtin_content() {
  static const content::Content c = [] {
    auto r = content::load_embedded();
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
  }();
  return c;
}

}  // namespace ves::testing
