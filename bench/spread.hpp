#pragma once
// The median and the range of repeated measurements, which the benchmarks print side by side.

#include <algorithm>
#include <vector>

namespace ves::bench {

struct Spread final {
  double median = 0, min = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return {median, v.front(), v.back()};
}

}  // namespace ves::bench
