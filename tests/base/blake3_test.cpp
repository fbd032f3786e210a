/*
 * Checks the BLAKE3 hasher against outside answers and against itself. Stored vectors and the
 * b3sum tool supply independent digests, the portable backend then serves as the reference for the
 * others, and further tests cover input in pieces, finalizing midway, input types and backend
 * choice. The vector test needs VES_SOURCE_DIR set to the source root, and the b3sum comparison
 * needs that tool on the PATH; without them those tests fail rather than skip. On x86 the last
 * test bypasses the hasher and calls the kernels directly.
 */
#include "base/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/blake3_kernels.hpp"
#include "base/hex.hpp"

namespace {
using ves::base::blake3;
using ves::base::blake3_backend_name;
using ves::base::Blake3Backend;
using ves::base::Blake3Digest;
using ves::base::Blake3Hasher;
using ves::base::hash_hex;
using ves::base::hex_encode;

// The period 251 is prime, so neighbouring blocks and chunks get different bytes: chunk 1 starts
// with 1024 % 251 = 20, not 0.
std::vector<std::uint8_t> pattern251(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

// Bytes with no period, so a misplaced block or chunk cannot hash the same by accident.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

std::string hex_with(Blake3Backend b, const std::vector<std::uint8_t>& data) {
  return hex_encode(Blake3Hasher(b).update(data).finalize());
}

struct Vector {
  std::size_t len;
  std::string hash;
};

// Each data line is a length and its hex digest; an unset variable or unreadable file gives an
// empty list, which the caller must reject.
std::vector<Vector> load_vectors() {
  const char* root = std::getenv("VES_SOURCE_DIR");
  if (root == nullptr) return {};
  std::ifstream in(std::filesystem::path(root) / "tests/base/data/blake3_vectors.txt");
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Vector v;
    fields >> v.len >> v.hash;
    out.push_back(v);
  }
  return out;
}

TEST(Blake3, PublishedVectorsOnEveryBackend) {
  const auto vectors = load_vectors();
  // Without this floor an empty list would run the loop zero times and pass.
  ASSERT_GE(vectors.size(), 30u) << "vector file missing or unreadable (VES_SOURCE_DIR)";
  for (const auto& v : vectors) {
    const auto input = pattern251(v.len);
    EXPECT_EQ(hash_hex(input), v.hash) << "length " << v.len;
    for (const auto backend : ves::base::blake3_available_backends())
      EXPECT_EQ(hex_with(backend, input), v.hash)
          << "length " << v.len << " on " << blake3_backend_name(backend);
  }
}

// Runs the b3sum tool on a file holding `data` and returns the hex digest it prints.
std::string b3sum_of(const std::vector<std::uint8_t>& data) {
  static std::atomic<int> serial{0};
  const auto path = std::filesystem::temp_directory_path() /
                    ("ves_b3_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
  {
    // This scope closes the stream, which flushes the data before b3sum opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  // If the tool is absent the shell still starts but writes nothing to the pipe, so the result is
  // empty and the caller's size check reports it.
  const std::string cmd = "b3sum --no-names --num-threads 1 '" + path.string() + "'";
  std::string result;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) result += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

TEST(Blake3, AgreesWithB3sumAroundBlockAndChunkEdges) {
  const std::size_t lengths[] = {0,    1,    63,   64,   65,    1023,          1024,
                                 1025, 2048, 2049, 3072, 65536, (1u << 20) + 1};
  for (const std::size_t len : lengths) {
    const auto data = noise(len, static_cast<std::uint32_t>(len) + 7);
    const std::string want = b3sum_of(data);
    ASSERT_EQ(want.size(), 64u) << "b3sum gave no digest for length " << len;
    EXPECT_EQ(hash_hex(data), want) << "length " << len;
  }
}

// Lengths that put the end of the input on and beside each boundary the tree has: block,
// chunk, the vector batches (4 and 8 chunks) and the largest subtree hashed at once (64).
std::vector<std::size_t> edge_lengths() {
  std::vector<std::size_t> out;
  // 7, 67 and 129 chunks split unevenly, as 4 + 2 + 1, 64 + 2 + 1 and 128 + 1, so subtrees of
  // different sizes must be joined.
  for (const std::size_t base :
       {64u, 1024u, 4096u, 8192u, 65536u, 7u * 1024, 67u * 1024, 129u * 1024}) {
    // -1 converts to the largest size_t and the unsigned sum wraps back, so base 64 gives 63.
    for (const std::size_t off : {-1, 0, 1}) out.push_back(base + off);
  }
  // 1205 full chunks and a last one of 647 bytes.
  out.push_back(1234567);
  return out;
}

TEST(Blake3, BackendsAgreeWithPortable) {
  for (const std::size_t len : edge_lengths()) {
    const auto data = noise(len, static_cast<std::uint32_t>(len));
    const std::string want = hex_with(Blake3Backend::portable, data);
    for (const auto backend : ves::base::blake3_available_backends())
      EXPECT_EQ(hex_with(backend, data), want)
          << "length " << len << " on " << blake3_backend_name(backend);
  }
}

TEST(Blake3, PiecesOfAnySizeGiveTheOneShotDigest) {
  // Piece sizes cycle through the list: single bytes, sizes beside the block and chunk, and
  // sizes that land whole chunks right at the end of a piece.
  const std::vector<std::vector<std::size_t>> splits = {
      {1},       {63},   {64},      {65},        {1023, 1},           {1024}, {1025}, {7, 1000},
      {4097, 3}, {0, 5}, {2048, 0}, {64 * 1024}, {65 * 1024 + 1, 17},
  };
  const auto data = noise(300 * 1024 + 77, 99);
  for (const auto backend : ves::base::blake3_available_backends()) {
    // The reference comes from the same backend, so a mismatch points at the handling of pieces,
    // not at the backend's digest as such.
    const std::string want = hex_with(backend, data);
    for (const auto& split : splits) {
      Blake3Hasher h(backend);
      std::size_t pos = 0;
      // The loop ends only because every split has a nonzero size; the zeros in two lists check
      // that an empty update changes nothing.
      for (std::size_t i = 0; pos < data.size(); ++i) {
        const std::size_t n = std::min(split[i % split.size()], data.size() - pos);
        h.update(std::span(data).subspan(pos, n));
        pos += n;
      }
      EXPECT_EQ(hex_encode(h.finalize()), want)
          << "first piece " << split[0] << " on " << blake3_backend_name(backend);
    }
  }
}

TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  const auto data = noise(5000, 3);
  Blake3Hasher h;
  // Each cut finalizes midway, then appends the rest: the first digest must cover just the prefix,
  // and the second the whole input, as if the first finalize had not happened. Cuts of 1024 and
  // 1025 stop at a full chunk and one byte into the next.
  for (const std::size_t cut : {0u, 1u, 64u, 1024u, 1025u, 3000u}) {
    h.reset();
    h.update(std::span(data).first(cut));
    EXPECT_EQ(h.finalize(), blake3(std::span(data).first(cut))) << "cut " << cut;
    h.update(std::span(data).subspan(cut));
    EXPECT_EQ(h.finalize(), blake3(data)) << "cut " << cut;
  }
  h.reset();
  EXPECT_EQ(hex_encode(h.finalize()), hash_hex(std::string_view{}));
}

// The same characters go in as text, std::byte and uint8_t, so the overloads must hash size()
// bytes alone, without a terminating zero.
TEST(Blake3, ByteTextAndOctetInputsHashAlike) {
  const std::string text = "{\"manifest\":{\"version\":\"0.1.0\"}}";
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(blake3(text), blake3(bytes));
  EXPECT_EQ(blake3(std::span(p, text.size())), blake3(bytes));
  EXPECT_EQ(hash_hex(text), hash_hex(bytes));
  EXPECT_EQ(hash_hex(std::span(p, text.size())), hash_hex(bytes));
}

TEST(Blake3, HashHexIsSixtyFourLowerCaseDigitsOfTheDigest) {
  for (const std::size_t len : {0u, 1u, 100u, 5000u}) {
    const auto data = noise(len, 11);
    const std::string h = hash_hex(data);
    ASSERT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    EXPECT_EQ(h, hex_encode(blake3(data)));
  }
}

TEST(Blake3, UnknownOrMissingBackendFallsBackToAUsableOne) {
  const auto backends = ves::base::blake3_available_backends();
  ASSERT_FALSE(backends.empty());
  // Order matters: portable comes first and the best backend last.
  EXPECT_EQ(backends.front(), Blake3Backend::portable);
  EXPECT_EQ(ves::base::blake3_best_backend(), backends.back());
  // Names all three whether or not this CPU has them; a hasher asked for one it cannot use must
  // report one from the list.
  for (const auto b : {Blake3Backend::portable, Blake3Backend::sse41, Blake3Backend::avx2}) {
    const Blake3Hasher h(b);
    EXPECT_NE(std::find(backends.begin(), backends.end(), h.backend()), backends.end());
  }
}

#if VES_B3_X86
// The vector kernels split the 64-bit chunk counter into two 32-bit lanes; inputs far beyond
// what a test can feed exercise the carry between them, so the kernels are driven directly.
TEST(Blake3Kernels, ChunkCounterCarriesAcrossThirtyTwoBits) {
  namespace d = ves::base::blake3_detail;
  const auto data = noise(16 * 1024, 5);
  const std::uint8_t* inputs[16];
  for (std::size_t i = 0; i < 16; ++i) inputs[i] = data.data() + i * 1024;
  struct Kernel {
    const char* name;
    bool usable;
    d::HashManyFn fn;
  };
  const Kernel kernels[] = {{"sse41", d::cpu_has_sse41(), d::hash_many_sse41},
                            {"avx2", d::cpu_has_sse41() && d::cpu_has_avx2(), d::hash_many_avx2}};
  // 0xFFFFFFFB + 5 is 2^32, so the low word wraps inside a batch of eight; 0x1FFFFFFFF wraps at
  // the second chunk, taking the high word from 1 to 2. The last value plus 15 is the 64-bit
  // maximum, so even sixteen chunks do not overflow.
  for (const std::uint64_t counter : {0ull, 0xFFFFFFFBull, 0x1FFFFFFFFull, 0xFFFFFFFFFFFFFFF0ull}) {
    for (const std::size_t count : {1u, 3u, 4u, 5u, 8u, 11u, 16u}) {
      std::uint8_t chunks[16 * 32], parents[16 * 32], got[16 * 32];
      // Sixteen 64-byte blocks make one 1024-byte chunk, and the counter rises by one per input.
      d::hash_many_portable(inputs, count, 16, d::kIv.data(), counter, true, 0, d::kChunkStart,
                            d::kChunkEnd, chunks);
      d::hash_many_portable(inputs, count, 1, d::kIv.data(), 0, false, d::kParent, 0, 0, parents);
      for (const auto& k : kernels) {
        if (!k.usable) continue;
        k.fn(inputs, count, 16, d::kIv.data(), counter, true, 0, d::kChunkStart, d::kChunkEnd, got);
        EXPECT_EQ(0, std::memcmp(chunks, got, count * 32))
            << k.name << " counter " << counter << " count " << count;
        // Parents: one block each under a fixed counter.
        k.fn(inputs, count, 1, d::kIv.data(), 0, false, d::kParent, 0, 0, got);
        EXPECT_EQ(0, std::memcmp(parents, got, count * 32)) << k.name << " parents " << count;
      }
    }
  }
}
#endif

}  // namespace
