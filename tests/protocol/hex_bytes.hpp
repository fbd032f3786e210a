#pragma once
// Byte literals for the wire tests, written as the worked examples are: hex({0x01, 0x03}).

#include <cstdint>
#include <initializer_list>

#include "protocol/columns.hpp"

namespace ves::testing {

inline protocol::Bytes hex(std::initializer_list<int> v) {
  protocol::Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

inline protocol::Bytes cat(protocol::Bytes a, const protocol::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace ves::testing
