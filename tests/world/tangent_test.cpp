#include "world/tangent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ves::world::tan_f32;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

constexpr float kDegToRad = 0.017453292f;

struct Vector {
  const char* name;
  float input;
  std::uint32_t expected;
};

// Slope limits of the shipped balance and the climb cap, plus inputs where the platform tangent
// is one unit in the last place off (30 degrees) and the branch points of the reduction.
TEST(Tangent, MatchesTheReferenceOnKnownInputs) {
  const Vector cases[] = {
      {"walk limit 38 deg", 38.0f * kDegToRad, 0x3F480256},
      {"climb limit 62 deg", 62.0f * kDegToRad, 0x3FF0BBA3},
      {"climb cap 80 deg", 80.0f * kDegToRad, 0x40B57B21},
      {"30 deg, where the platform differs", 30.0f * kDegToRad, 0x3F13CD3A},
      {"zero", 0.0f, 0x00000000},
      {"negative zero", -0.0f, 0x80000000},
      {"tiny returns itself", from_bits(0x397fffff), 0x397fffff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bits(tan_f32(c.input)), c.expected) << c.name;
  }
}

TEST(Tangent, NonFiniteInputsGiveNan) {
  for (const float x : {INFINITY, -INFINITY, NAN}) {
    EXPECT_TRUE(std::isnan(tan_f32(x))) << x;
  }
}

TEST(Tangent, IsOddInEveryBranch) {
  // One input in each branch of the reduction, near each branch point.
  const std::uint32_t probes[] = {0x39800000, 0x3f490fda, 0x3f490fdb, 0x4016cbe3, 0x4016cbe4,
                                  0x407b53d1, 0x407b53d2, 0x40afeddf, 0x40afede0, 0x40e231d5,
                                  0x40e231d6, 0x4dc90fda, 0x4dc90fdb, 0x621996b8, 0x7f7fffff};
  for (const std::uint32_t p : probes) {
    const float x = from_bits(p);
    EXPECT_EQ(bits(tan_f32(-x)), bits(tan_f32(x)) ^ 0x80000000u) << std::hex << p;
  }
}

// --- Comparison with musl's tanf, which implements the same algorithm -----------------------

#ifdef VES_TANF_ORACLE

constexpr std::uint64_t kBlock = 65536;  // inputs per hashed block; the oracle uses the same

std::uint64_t block_hash(std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                         std::uint64_t block) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const std::uint64_t start = first + block * kBlock * stride;
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    const std::uint64_t b = start + i * stride;
    if (b > last) break;
    h = (h ^ bits(tan_f32(from_bits(static_cast<std::uint32_t>(b))))) * 0x100000001b3ull;
  }
  return h;
}

std::vector<std::string> run_oracle(const std::string& args) {
  const std::string cmd = std::string(VES_TANF_ORACLE) + " " + args;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  char buf[64];
  while (std::fgets(buf, sizeof buf, pipe.get()) != nullptr) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct SweepRange {
  const char* name;
  std::uint32_t first;
  std::uint32_t last;  // inclusive
  std::uint32_t stride;
};

// Every float the movement step hands the tangent for slope limits of 0 to 90 degrees (either
// sign: a negative climb bonus can push the sum below zero), and a thinned sweep of every other
// bit pattern, which reaches the large-argument reduction.
TEST(Tangent, AgreesWithMuslOverTheSlopeRange) {
  const SweepRange ranges[] = {
      {"every float in [0, pi/2]", 0x00000000u, 0x3fc90fdbu, 1},
      {"every float in [-pi/2, -2^-12]", 0xb9800000u, 0xbfc90fdbu, 1},
      {"every 4099th bit pattern", 0x00000000u, 0xffffffffu, 4099},
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (const auto& r : ranges) {
    char args[96];
    std::snprintf(args, sizeof args, "hash %u %u %u", r.first, r.last, r.stride);
    const std::vector<std::string> expected = run_oracle(args);
    const std::uint64_t count = (std::uint64_t{r.last} - r.first) / r.stride + 1;
    const std::uint64_t blocks = (count + kBlock - 1) / kBlock;
    ASSERT_EQ(expected.size(), blocks) << r.name << ": the musl oracle did not answer";

    std::vector<std::uint64_t> ours(blocks);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::uint64_t b = t; b < blocks; b += threads) {
          ours[b] = block_hash(r.first, r.last, r.stride, b);
        }
      });
    }
    for (auto& th : pool) th.join();

    int reported = 0;
    for (std::uint64_t b = 0; b < blocks && reported < 3; ++b) {
      if (std::stoull(expected[b], nullptr, 16) == ours[b]) continue;
      ++reported;
      // Name the first differing inputs of the block.
      const std::uint64_t start = r.first + b * kBlock * r.stride;
      std::snprintf(args, sizeof args, "dump %llu %llu %u",
                    static_cast<unsigned long long>(start),
                    static_cast<unsigned long long>(kBlock), r.stride);
      int shown = 0;
      for (const std::string& line : run_oracle(args)) {
        const auto in = static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
        const auto want = static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16));
        const std::uint32_t got = bits(tan_f32(from_bits(in)));
        if (got != want && shown++ < 4) {
          ADD_FAILURE() << r.name << ": tan(0x" << std::hex << in << ") = 0x" << got
                        << ", musl 0x" << want;
        }
      }
      if (shown == 0) ADD_FAILURE() << r.name << ": block " << b << " differs";
    }
  }
}

#else

TEST(Tangent, AgreesWithMuslOverTheSlopeRange) {
  GTEST_SKIP() << "musl-gcc was not found at configure time; the oracle is not built";
}

#endif

}  // namespace
