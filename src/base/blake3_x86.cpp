// Vector kernels for x86-64: several inputs hashed side by side, one input per vector lane.
// Each function carries its own instruction-set attribute, so the file builds without special
// flags and nothing here runs unless the processor reported the instructions at run time.

#include "base/blake3_kernels.hpp"

#if VES_B3_X86

#include <immintrin.h>

#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define VES_B3_SSE41
#define VES_B3_AVX2
#else
#define VES_B3_SSE41 __attribute__((target("sse4.1")))
#define VES_B3_AVX2 __attribute__((target("avx2")))
#endif

namespace ves::base::blake3_detail {

// ---- processor checks ----

#if defined(_MSC_VER) && !defined(__clang__)
namespace {
// Both flags start false, so a feature that read_cpu() cannot confirm stays reported as absent.
struct CpuFeatures {
  bool sse41 = false;
  bool avx2 = false;
};
CpuFeatures read_cpu() noexcept {
  CpuFeatures f;
  int r[4];
  // Leaf 0 returns the highest supported leaf in r[0]. It is kept because r is overwritten by the
  // next query and leaf 7 may be read only if the processor has it.
  __cpuid(r, 0);
  const int max_leaf = r[0];
  __cpuid(r, 1);
  // __cpuid fills r in the order EAX, EBX, ECX, EDX, so r[2] holds the ECX feature bits of leaf 1.
  f.sse41 = (r[2] & (1 << 19)) != 0;
  // _xgetbv is an illegal instruction unless OSXSAVE is set, so this bit has to be known first;
  // the && below then skips the call when it is clear.
  const bool osxsave = (r[2] & (1 << 27)) != 0;
  const bool avx = (r[2] & (1 << 28)) != 0;
  // The operating system must save the vector registers across switches, or AVX faults.
  const bool ymm_saved = osxsave && (_xgetbv(0) & 0x6) == 0x6;
  // All three conditions matter: a processor can have AVX2 while the operating system does not
  // preserve the wide registers, and a leaf above the maximum returns unrelated data.
  if (max_leaf >= 7 && avx && ymm_saved) {
    __cpuidex(r, 7, 0);
    f.avx2 = (r[1] & (1 << 5)) != 0;
  }
  return f;
}
const CpuFeatures& cpu() noexcept {
  // A function-local static runs the CPUID queries once, on first use, and its initialization is
  // thread-safe.
  static const CpuFeatures f = read_cpu();
  return f;
}
}  // namespace
bool cpu_has_sse41() noexcept { return cpu().sse41; }
bool cpu_has_avx2() noexcept { return cpu().avx2; }
#else
// The compiler's runtime checks include the operating system's register-saving support.
bool cpu_has_sse41() noexcept {
  // The feature data must be set up before it is queried, because a hash may be requested during
  // static initialization, ahead of the runtime's own constructor. Repeating the call is harmless.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1");
}
bool cpu_has_avx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

namespace {

// The lanes read short streams of one chunk each, too short for the hardware prefetcher to
// follow, so the kernels fetch a few blocks ahead by hand; near the end of the chunks the
// look-ahead moves on to the next batch's inputs, when there is one.
constexpr std::size_t kPrefetchBlocks = 4;

// With 16 blocks, b = 11 fetches block 15 of the current inputs, while b = 12 gives ahead = 16 and
// moves to block 0 of the next ones, up to block 3 at b = 15. Single-block parents give ahead = 4,
// which fails both tests, so nothing is fetched for them.
template <std::size_t Lanes>
VES_B3_INLINE void prefetch_ahead(const std::uint8_t* const* in, const std::uint8_t* const* next,
                                  std::size_t b, std::size_t blocks) {
  const std::size_t ahead = b + kPrefetchBlocks;
  if (ahead < blocks) {
    for (std::size_t i = 0; i < Lanes; ++i)
      _mm_prefetch(reinterpret_cast<const char*>(in[i] + ahead * kBlockLen), _MM_HINT_T0);
  } else if (next != nullptr && ahead - blocks < blocks) {
    // A non-null next must point to a full set of Lanes pointers, since every one is read here.
    for (std::size_t i = 0; i < Lanes; ++i)
      _mm_prefetch(reinterpret_cast<const char*>(next[i] + (ahead - blocks) * kBlockLen),
                   _MM_HINT_T0);
  }
}

// Each lane's 64-bit counter, split into the low and high words the state rows hold.
template <std::size_t Lanes>
VES_B3_INLINE void lane_counters(std::uint64_t counter, bool increment, std::uint32_t lo[Lanes],
                                 std::uint32_t hi[Lanes]) {
  for (std::size_t i = 0; i < Lanes; ++i) {
    // The sum is formed in 64 bits before it is split, so a carry reaches the high word: counter
    // 0xFFFFFFFF with increment gives lane 1 lo = 0 and hi = 1. Adding lane numbers to the low
    // words alone would lose it.
    const std::uint64_t c = counter + (increment ? i : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
}

// ---- four lanes, 128-bit ----

VES_B3_SSE41 VES_B3_INLINE __m128i add4(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
VES_B3_SSE41 VES_B3_INLINE __m128i xor4(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
// Rotations by whole bytes need one shuffle instead of two shifts and an OR. Index list 2, 3, 0, 1
// swaps the 16-bit halves of each word.
VES_B3_SSE41 VES_B3_INLINE __m128i rot16_4(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
// 12 is not a multiple of 8, so bytes cannot simply be moved; the two shift counts must add up to
// 32 for the halves to join into a rotation.
VES_B3_SSE41 VES_B3_INLINE __m128i rot12_4(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
// Each result byte takes the next higher source byte and the lowest wraps to the top: 0x44332211
// becomes 0x11443322, a right rotation by 8.
VES_B3_SSE41 VES_B3_INLINE __m128i rot8_4(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
VES_B3_SSE41 VES_B3_INLINE __m128i rot7_4(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// The same steps as the scalar g, applied to four unrelated inputs at once. Every lane must match
// the portable result bit for bit, so the order and the rotation counts 16, 12, 8, 7 have to stay
// in step with it.
VES_B3_SSE41 VES_B3_INLINE void g4(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x,
                                   __m128i y) {
  a = add4(add4(a, b), x);
  d = rot16_4(xor4(d, a));
  c = add4(c, d);
  b = rot12_4(xor4(b, c));
  a = add4(add4(a, b), y);
  d = rot8_4(xor4(d, a));
  c = add4(c, d);
  b = rot7_4(xor4(b, c));
}

// v[i] holds state word i of all four inputs, so the diagonal half of the round needs just
// different indices and no shuffling within a register. The first four calls mix columns, and the
// last four depend on their results.
VES_B3_SSE41 VES_B3_INLINE void round4(__m128i v[16], const __m128i m[16], std::size_t r) {
  const auto& s = kSchedule[r];
  g4(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  g4(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  g4(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  g4(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  g4(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  g4(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  g4(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  g4(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// Rows of four words in, columns out (and back: the transpose is its own inverse).
VES_B3_SSE41 VES_B3_INLINE void transpose4(__m128i r[4]) {
  // With rows a, b, c, d, t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1. Joining their low halves gives
  // a0 b0 c0 d0, the first column, and their high halves give the second.
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
  const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

// Reads one 64-byte block per input in four 16-byte quarters. After the transpose m[w] holds
// message word w of all four inputs; for example, q = 1 yields words 4 to 7. x86 is little-endian,
// so the words need no byte swap, and the unaligned loads accept any input address.
VES_B3_SSE41 VES_B3_INLINE void load_message4(const std::uint8_t* const* in, std::size_t off,
                                              __m128i m[16]) {
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t i = 0; i < 4; ++i)
      m[4 * q + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + off + 16 * q));
    transpose4(m + 4 * q);
  }
}

// Reads blocks * 64 bytes from each of exactly four inputs and writes 128 bytes to out, so shorter
// batches must come through hash_padded. next serves prefetching alone and may be null.
VES_B3_SSE41 void hash4(const std::uint8_t* const* in, const std::uint8_t* const* next,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment, std::uint8_t flags, std::uint8_t flag_start,
                        std::uint8_t flag_end, std::uint8_t* out) {
  __m128i h[8];
  // Every lane starts from the same key; from then on h carries each lane's chaining value from
  // block to block.
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  std::uint32_t lo[4], hi[4];
  lane_counters<4>(counter, increment, lo, hi);
  const __m128i ctr_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i ctr_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
  // The length is fixed at 64, so these kernels cannot take a partial block.
  const __m128i block_len = _mm_set1_epi32(static_cast<int>(kBlockLen));
  for (std::size_t b = 0; b < blocks; ++b) {
    // One flag word serves all lanes because the inputs have equal block counts and so reach their
    // first and last blocks together.
    const std::uint32_t f = block_flags(b, blocks, flags, flag_start, flag_end);
    prefetch_ahead<4>(in, next, b, blocks);
    __m128i m[16];
    load_message4(in, b * kBlockLen, m);
    const __m128i iv0 = _mm_set1_epi32(static_cast<int>(kIv[0])),
                  iv1 = _mm_set1_epi32(static_cast<int>(kIv[1]));
    const __m128i iv2 = _mm_set1_epi32(static_cast<int>(kIv[2])),
                  iv3 = _mm_set1_epi32(static_cast<int>(kIv[3]));
    // The row order matches the scalar state: chaining value, four IV words, counter low and high,
    // block length, flags. The counter stays the same for all blocks of an input.
    __m128i v[16] = {
        h[0], h[1], h[2], h[3], h[4],   h[5],   h[6],      h[7],
        iv0,  iv1,  iv2,  iv3,  ctr_lo, ctr_hi, block_len, _mm_set1_epi32(static_cast<int>(f))};
    round4(v, m, 0);
    round4(v, m, 1);
    round4(v, m, 2);
    round4(v, m, 3);
    round4(v, m, 4);
    round4(v, m, 5);
    round4(v, m, 6);
    for (std::size_t i = 0; i < 8; ++i) h[i] = xor4(v[i], v[i + 8]);
  }
  // Here h[w] holds word w of every lane. Two 4x4 transposes turn that round, leaving words 0 to 3
  // of lane i in h[i] and words 4 to 7 in h[4 + i].
  transpose4(h);
  transpose4(h + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    // Results are packed 32 bytes apart, so two neighbours form one 64-byte parent block that can
    // be hashed again without copying.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[4 + i]);
  }
}

// ---- eight lanes, 256-bit ----

VES_B3_AVX2 VES_B3_INLINE __m256i add8(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
VES_B3_AVX2 VES_B3_INLINE __m256i xor8(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
// The 256-bit byte shuffle works inside each 128-bit half separately, which is why the same 16
// indices appear twice.
VES_B3_AVX2 VES_B3_INLINE __m256i rot16_8(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                          5, 10, 11, 8, 9, 14, 15, 12, 13));
}
VES_B3_AVX2 VES_B3_INLINE __m256i rot12_8(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
VES_B3_AVX2 VES_B3_INLINE __m256i rot8_8(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7,
                          4, 9, 10, 11, 8, 13, 14, 15, 12));
}
VES_B3_AVX2 VES_B3_INLINE __m256i rot7_8(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// Must stay step for step equal to g4 and the scalar g, or digests would differ between backends.
VES_B3_AVX2 VES_B3_INLINE void g8(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x,
                                  __m256i y) {
  a = add8(add8(a, b), x);
  d = rot16_8(xor8(d, a));
  c = add8(c, d);
  b = rot12_8(xor8(b, c));
  a = add8(add8(a, b), y);
  d = rot8_8(xor8(d, a));
  c = add8(c, d);
  b = rot7_8(xor8(b, c));
}

VES_B3_AVX2 VES_B3_INLINE void round8(__m256i v[16], const __m256i m[16], std::size_t r) {
  const auto& s = kSchedule[r];
  g8(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  g8(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  g8(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  g8(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  g8(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  g8(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  g8(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  g8(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// 8x8 words: pairs interleave within 128-bit halves, then quads, then the halves swap across.
VES_B3_AVX2 VES_B3_INLINE void transpose8(__m256i r[8]) {
  // Unpacking stays within 128-bit halves. With rows a to h, t0 is a0 b0 a1 b1 | a4 b4 a5 b5, then
  // u0 is a0 b0 c0 d0 | a4 b4 c4 d4, and u4 holds the same columns for rows e to h.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // Selector 0x20 joins the two low halves and 0x31 the two high ones, so u0 and u4 yield columns
  // 0 and 4. That is why results are written in pairs four apart.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// A block is two 32-byte halves here: h = 0 supplies message words 0 to 7 and h = 1 words 8 to 15,
// each transposed on its own.
VES_B3_AVX2 VES_B3_INLINE void load_message8(const std::uint8_t* const* in, std::size_t off,
                                             __m256i m[16]) {
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::size_t i = 0; i < 8; ++i)
      m[8 * h + i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i] + off + 32 * h));
    transpose8(m + 8 * h);
  }
}

// The eight-lane counterpart of hash4: it needs eight valid input pointers and writes 256 bytes to
// out.
VES_B3_AVX2 void hash8(const std::uint8_t* const* in, const std::uint8_t* const* next,
                       std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                       bool increment, std::uint8_t flags, std::uint8_t flag_start,
                       std::uint8_t flag_end, std::uint8_t* out) {
  __m256i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  std::uint32_t lo[8], hi[8];
  lane_counters<8>(counter, increment, lo, hi);
  const __m256i ctr_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i ctr_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi));
  const __m256i block_len = _mm256_set1_epi32(static_cast<int>(kBlockLen));
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t f = block_flags(b, blocks, flags, flag_start, flag_end);
    prefetch_ahead<8>(in, next, b, blocks);
    __m256i m[16];
    load_message8(in, b * kBlockLen, m);
    const __m256i iv0 = _mm256_set1_epi32(static_cast<int>(kIv[0])),
                  iv1 = _mm256_set1_epi32(static_cast<int>(kIv[1]));
    const __m256i iv2 = _mm256_set1_epi32(static_cast<int>(kIv[2])),
                  iv3 = _mm256_set1_epi32(static_cast<int>(kIv[3]));
    __m256i v[16] = {
        h[0], h[1], h[2], h[3], h[4],   h[5],   h[6],      h[7],
        iv0,  iv1,  iv2,  iv3,  ctr_lo, ctr_hi, block_len, _mm256_set1_epi32(static_cast<int>(f))};
    round8(v, m, 0);
    round8(v, m, 1);
    round8(v, m, 2);
    round8(v, m, 3);
    round8(v, m, 4);
    round8(v, m, 5);
    round8(v, m, 6);
    for (std::size_t i = 0; i < 8; ++i) h[i] = xor8(v[i], v[i + 8]);
  }
  // Eight chaining words fill one register exactly, so a single transpose leaves lane i's whole
  // result in h[i].
  transpose8(h);
  for (std::size_t i = 0; i < 8; ++i)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
}

// Runs a short batch through a full-width kernel by repeating its last input in the spare
// lanes; their results are dropped.
template <std::size_t Lanes, typename Kernel>
void hash_padded(Kernel kernel, const std::uint8_t* const* inputs, std::size_t count,
                 std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                 bool increment, std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                 std::uint8_t* out) {
  const std::uint8_t* lanes[Lanes];
  // count must be at least 1, or count - 1 would wrap. With four lanes and three inputs the lanes
  // read inputs 0, 1, 2, 2; the spare lane may get a further counter value, which does not matter
  // as its result is discarded.
  for (std::size_t i = 0; i < Lanes; ++i) lanes[i] = inputs[i < count ? i : count - 1];
  // The kernel writes a result for every lane, while out has room promised for just count of them,
  // so the full set goes to a temporary first.
  std::uint8_t tmp[Lanes * 32];
  kernel(lanes, nullptr, blocks, key, counter, increment, flags, flag_start, flag_end, tmp);
  std::memcpy(out, tmp, count * 32);
}

}  // namespace

// Seven inputs take one full pass of four and one padded pass of three; five take one full pass
// and a portable call. A count of zero writes nothing.
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment,
                     std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                     std::uint8_t* out) {
  for (; count >= 4; count -= 4, inputs += 4, out += 4 * 32) {
    // The next batch is named only if it is full: with 4 to 7 inputs left, inputs + 4 would not
    // have four pointers to read.
    hash4(inputs, count >= 8 ? inputs + 4 : nullptr, blocks, key, counter, increment, flags,
          flag_start, flag_end, out);
    // hash4 numbers its lanes from the counter it is given, so the base must advance by four to
    // keep input i at counter + i across batches.
    if (increment) counter += 4;
  }
  if (count > 1) {
    hash_padded<4>(hash4, inputs, count, blocks, key, counter, increment, flags, flag_start,
                   flag_end, out);
  } else if (count == 1) {
    // A lone input gains nothing from the vector lanes, as three of the four would do discarded
    // work.
    hash_many_portable(inputs, 1, blocks, key, counter, increment, flags, flag_start, flag_end,
                       out);
  }
}

// Thirteen inputs take one full pass and a padded pass of five; twelve take one full pass and then
// a single four-lane pass.
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment,
                    std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                    std::uint8_t* out) {
  for (; count >= 8; count -= 8, inputs += 8, out += 8 * 32) {
    // As in the four-lane loop, look-ahead needs eight more pointers, hence the test for 16.
    hash8(inputs, count >= 16 ? inputs + 8 : nullptr, blocks, key, counter, increment, flags,
          flag_start, flag_end, out);
    if (increment) counter += 8;
  }
  // Five to seven inputs do not fit one four-lane pass, so a padded eight-lane pass handles them;
  // four or fewer do fit and go to the narrower kernel. The counter was already advanced past the
  // full batches, so both paths continue the numbering.
  if (count > 4) {
    hash_padded<8>(hash8, inputs, count, blocks, key, counter, increment, flags, flag_start,
                   flag_end, out);
  } else if (count > 0) {
    // AVX2 implies SSE4.1, and four lanes cost half as much as eight.
    hash_many_sse41(inputs, count, blocks, key, counter, increment, flags, flag_start, flag_end,
                    out);
  }
}

}  // namespace ves::base::blake3_detail

#endif  // VES_B3_X86
