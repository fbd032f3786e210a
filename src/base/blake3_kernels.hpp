#pragma once
// Internal to the BLAKE3 hasher: constants and the compression kernels it dispatches to.

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#define VES_B3_INLINE __forceinline
#else
#define VES_B3_INLINE inline __attribute__((always_inline))
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define VES_B3_X86 1
#else
#define VES_B3_X86 0
#endif

namespace ves::base::blake3_detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

inline constexpr std::array<std::uint32_t, 8> kIv = {
    0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
};

enum Flag : std::uint8_t {
  kChunkStart = 1,
  kChunkEnd = 2,
  kParent = 4,
  kRoot = 8,
};

// Which message word feeds each of the 16 G inputs in each of the 7 rounds: the message
// permutation applied round after round, worked out once at compile time.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> kSchedule = [] {
  constexpr std::array<std::uint8_t, 16> perm = {2, 6,  3,  10, 7, 0,  4,  13,
                                                 1, 11, 12, 5,  9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r)
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
  return s;
}();

VES_B3_INLINE std::uint32_t load32_le(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

VES_B3_INLINE void store32_le(std::uint8_t* p, std::uint32_t w) noexcept {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// The flags of block b of an input of `blocks` blocks.
VES_B3_INLINE std::uint32_t block_flags(std::size_t b, std::size_t blocks, std::uint8_t flags,
                                        std::uint8_t flag_start, std::uint8_t flag_end) noexcept {
  std::uint32_t f = flags;
  if (b == 0) f |= flag_start;
  if (b + 1 == blocks) f |= flag_end;
  return f;
}

// One compression, keeping only the first half of the output: the new chaining value, which is
// also the 32-byte digest when the root flag is set.
void compress_portable(std::uint32_t cv[8], const std::uint32_t block[16], std::uint64_t counter,
                       std::uint32_t block_len, std::uint32_t flags) noexcept;

// Hashes `count` inputs of `blocks` whole blocks each, all from `key`, writing one 32-byte
// chaining value per input (little-endian words) to `out`. Input i uses counter
// `counter + i` when `increment` is set, else `counter`. Every block gets `flags`; the first
// adds `flag_start`, the last `flag_end`. Chunks: 16 blocks with start/end flags; parents: one
// block (two chaining values) with the parent flag.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t count,
                            std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                            bool increment, std::uint8_t flags, std::uint8_t flag_start,
                            std::uint8_t flag_end, std::uint8_t* out);

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment,
                        std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                        std::uint8_t* out);

#if VES_B3_X86
bool cpu_has_sse41() noexcept;
bool cpu_has_avx2() noexcept;
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment,
                     std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                     std::uint8_t* out);
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment,
                    std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                    std::uint8_t* out);
#endif

}  // namespace ves::base::blake3_detail
