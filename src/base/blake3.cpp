#include "base/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/blake3_kernels.hpp"
#include "base/hex.hpp"

namespace ves::base {
namespace blake3_detail {
namespace {

VES_B3_INLINE void g(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                     std::uint32_t x, std::uint32_t y) noexcept {
  a = a + b + x;
  d = std::rotr(d ^ a, 16);
  c = c + d;
  b = std::rotr(b ^ c, 12);
  a = a + b + y;
  d = std::rotr(d ^ a, 8);
  c = c + d;
  b = std::rotr(b ^ c, 7);
}

VES_B3_INLINE void round(std::uint32_t v[16], const std::uint32_t m[16], std::size_t r) noexcept {
  const auto& s = kSchedule[r];
  g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

VES_B3_INLINE void load_block(const std::uint8_t* p, std::uint32_t m[16]) noexcept {
  for (std::size_t i = 0; i < 16; ++i) m[i] = load32_le(p + 4 * i);
}

}  // namespace

void compress_portable(std::uint32_t cv[8], const std::uint32_t block[16], std::uint64_t counter,
                       std::uint32_t block_len, std::uint32_t flags) noexcept {
  const auto lo = static_cast<std::uint32_t>(counter);
  const auto hi = static_cast<std::uint32_t>(counter >> 32);
  std::uint32_t v[16] = {cv[0],  cv[1],  cv[2],  cv[3],  cv[4], cv[5], cv[6],     cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3], lo,    hi,    block_len, flags};
  round(v, block, 0);
  round(v, block, 1);
  round(v, block, 2);
  round(v, block, 3);
  round(v, block, 4);
  round(v, block, 5);
  round(v, block, 6);
  for (std::size_t i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment,
                        std::uint8_t flags, std::uint8_t flag_start, std::uint8_t flag_end,
                        std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    const std::uint8_t* p = inputs[i];
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint32_t m[16];
      load_block(p + b * kBlockLen, m);
      compress_portable(cv, m, counter, kBlockLen,
                        block_flags(b, blocks, flags, flag_start, flag_end));
    }
    for (std::size_t w = 0; w < 8; ++w) store32_le(out + 32 * i + 4 * w, cv[w]);
    if (increment) ++counter;
  }
}

}  // namespace blake3_detail

namespace {
namespace d = blake3_detail;

// Chunks hashed side by side before they are folded into one subtree: enough to keep the widest
// kernel's lanes full through several tree levels, small enough for the stack.
constexpr std::size_t kMaxSubtreeChunks = 64;
// The widest kernel's lane count: runs shorter than this are not worth folding in lanes.
constexpr std::size_t kBatchChunks = 8;

struct BackendTable {
  std::array<Blake3Backend, 3> list{};
  std::size_t size = 0;
};

const BackendTable& backends() noexcept {
  static const BackendTable table = [] {
    BackendTable t;
    t.list[t.size++] = Blake3Backend::portable;
#if VES_B3_X86
    if (d::cpu_has_sse41()) t.list[t.size++] = Blake3Backend::sse41;
    // The eight-lane kernel hands short batches to the four-lane one.
    if (d::cpu_has_sse41() && d::cpu_has_avx2()) t.list[t.size++] = Blake3Backend::avx2;
#endif
    return t;
  }();
  return table;
}

bool available(Blake3Backend b) noexcept {
  const auto& t = backends();
  return std::find(t.list.begin(), t.list.begin() + t.size, b) != t.list.begin() + t.size;
}

d::HashManyFn kernel(Blake3Backend b) noexcept {
  switch (b) {
#if VES_B3_X86
    case Blake3Backend::avx2:
      return d::hash_many_avx2;
    case Blake3Backend::sse41:
      return d::hash_many_sse41;
#endif
    default:
      return d::hash_many_portable;
  }
}

// The last node of the tree still open: its input chaining value, block and parameters.
struct Node {
  std::uint32_t cv[8];
  std::uint32_t block[16];
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  void chaining_value(std::uint32_t out[8]) const noexcept {
    std::memcpy(out, cv, sizeof cv);
    d::compress_portable(out, block, counter, block_len, flags);
  }
  Blake3Digest root_digest() const noexcept {
    std::uint32_t out[8];
    std::memcpy(out, cv, sizeof cv);
    // The root's counter numbers output blocks, and only the first is asked for.
    d::compress_portable(out, block, 0, block_len, flags | d::kRoot);
    Blake3Digest digest;
    for (std::size_t w = 0; w < 8; ++w) d::store32_le(digest.data() + 4 * w, out[w]);
    return digest;
  }
};

Node parent_node(const std::uint32_t left[8], const std::uint32_t right[8]) noexcept {
  Node n{};
  std::memcpy(n.cv, d::kIv.data(), sizeof n.cv);
  std::memcpy(n.block, left, 32);
  std::memcpy(n.block + 8, right, 32);
  n.counter = 0;
  n.block_len = d::kBlockLen;
  n.flags = d::kParent;
  return n;
}

void load_words(const std::uint8_t* p, std::size_t n, std::uint32_t* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = d::load32_le(p + 4 * i);
}

}  // namespace

std::string_view blake3_backend_name(Blake3Backend backend) noexcept {
  switch (backend) {
    case Blake3Backend::portable:
      return "portable";
    case Blake3Backend::sse41:
      return "sse41";
    case Blake3Backend::avx2:
      return "avx2";
  }
  return "unknown";
}

std::span<const Blake3Backend> blake3_available_backends() noexcept {
  const auto& t = backends();
  return {t.list.data(), t.size};
}

Blake3Backend blake3_best_backend() noexcept {
  const auto& t = backends();
  return t.list[t.size - 1];
}

Blake3Hasher::Blake3Hasher() noexcept : Blake3Hasher(blake3_best_backend()) {}

Blake3Hasher::Blake3Hasher(Blake3Backend backend) noexcept
    : backend_(available(backend) ? backend : blake3_best_backend()) {
  reset();
}

void Blake3Hasher::reset() noexcept {
  std::copy(d::kIv.begin(), d::kIv.end(), chunk_cv_.begin());
  block_.fill(0);
  chunk_counter_ = 0;
  block_len_ = 0;
  blocks_compressed_ = 0;
  stack_len_ = 0;
}

Blake3Hasher& Blake3Hasher::update(std::span<const std::uint8_t> bytes) noexcept {
  update_bytes(bytes.data(), bytes.size());
  return *this;
}

Blake3Hasher& Blake3Hasher::update(std::span<const std::byte> bytes) noexcept {
  update_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return *this;
}

Blake3Hasher& Blake3Hasher::update(std::string_view text) noexcept {
  update_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return *this;
}

// A finished subtree of 2^level chunks joins the stack. The stack holds one chaining value per
// set bit of the chunk count, so merging follows the carries of adding 2^level. Merged parents
// are never the root: a subtree is only finished once more input is known to follow.
void Blake3Hasher::push_subtree(const Words& cv, unsigned level) noexcept {
  Words node = cv;
  std::uint64_t total = (chunk_counter_ >> level) + 1;
  while ((total & 1) == 0) {
    --stack_len_;
    parent_node(stack_[stack_len_].data(), node.data()).chaining_value(node.data());
    total >>= 1;
  }
  stack_[stack_len_++] = node;
}

void Blake3Hasher::update_bytes(const std::uint8_t* data, std::size_t len) noexcept {
  const d::HashManyFn hash_many = kernel(backend_);
  while (len > 0) {
    const std::size_t chunk_len = blocks_compressed_ * d::kBlockLen + block_len_;

    if (chunk_len == d::kChunkLen) {
      // The chunk is full and more input follows, so it is not the root: close it.
      std::uint32_t m[16];
      load_words(block_.data(), 16, m);
      Words cv = chunk_cv_;
      d::compress_portable(cv.data(), m, chunk_counter_, d::kBlockLen, d::kChunkEnd);
      push_subtree(cv, 0);
      ++chunk_counter_;
      std::copy(d::kIv.begin(), d::kIv.end(), chunk_cv_.begin());
      block_.fill(0);
      block_len_ = 0;
      blocks_compressed_ = 0;
      continue;
    }

    if (chunk_len == 0 && len > d::kChunkLen) {
      // Whole chunks with more input after them, keeping at least one byte back for the chunk
      // that may turn out to be last. An aligned power-of-two run of them is folded into one
      // subtree with every tree level hashed side by side; a short run (fewer than a full
      // kernel batch, or misaligned) is hashed in one batch and joins the tree chunk by chunk.
      const std::size_t whole = std::min((len - 1) / d::kChunkLen, kMaxSubtreeChunks);
      std::size_t n = std::bit_floor(whole);
      while ((chunk_counter_ & (n - 1)) != 0) n >>= 1;
      const std::uint8_t* inputs[kMaxSubtreeChunks];
      alignas(64) std::uint8_t cvs[2][kMaxSubtreeChunks * 32];
      if (n < kBatchChunks) {
        n = std::min(whole, kBatchChunks - chunk_counter_ % kBatchChunks);
        for (std::size_t i = 0; i < n; ++i) inputs[i] = data + i * d::kChunkLen;
        hash_many(inputs, n, d::kBlocksPerChunk, d::kIv.data(), chunk_counter_, true, 0,
                  d::kChunkStart, d::kChunkEnd, cvs[0]);
        for (std::size_t i = 0; i < n; ++i) {
          Words cv;
          load_words(cvs[0] + 32 * i, 8, cv.data());
          push_subtree(cv, 0);
          ++chunk_counter_;
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) inputs[i] = data + i * d::kChunkLen;
        hash_many(inputs, n, d::kBlocksPerChunk, d::kIv.data(), chunk_counter_, true, 0,
                  d::kChunkStart, d::kChunkEnd, cvs[0]);
        unsigned level = 0;
        int cur = 0;
        for (std::size_t k = n; k > 1; k /= 2, ++level, cur ^= 1) {
          for (std::size_t i = 0; i < k / 2; ++i) inputs[i] = cvs[cur] + 64 * i;
          hash_many(inputs, k / 2, 1, d::kIv.data(), 0, false, d::kParent, 0, 0, cvs[cur ^ 1]);
        }
        Words cv;
        load_words(cvs[cur], 8, cv.data());
        push_subtree(cv, level);
        chunk_counter_ += n;
      }
      data += n * d::kChunkLen;
      len -= n * d::kChunkLen;
      continue;
    }

    if (block_len_ == d::kBlockLen) {
      // A full buffered block with more input behind it, inside the chunk: not its last block.
      std::uint32_t m[16];
      load_words(block_.data(), 16, m);
      d::compress_portable(chunk_cv_.data(), m, chunk_counter_, d::kBlockLen,
                           blocks_compressed_ == 0 ? d::kChunkStart : 0);
      ++blocks_compressed_;
      block_.fill(0);
      block_len_ = 0;
    }

    // Whole blocks straight from the input while another block of this chunk and more input
    // follow them.
    while (block_len_ == 0 && len > d::kBlockLen &&
           blocks_compressed_ + 1 < static_cast<std::uint8_t>(d::kBlocksPerChunk)) {
      std::uint32_t m[16];
      load_words(data, 16, m);
      d::compress_portable(chunk_cv_.data(), m, chunk_counter_, d::kBlockLen,
                           blocks_compressed_ == 0 ? d::kChunkStart : 0);
      ++blocks_compressed_;
      data += d::kBlockLen;
      len -= d::kBlockLen;
    }

    const std::size_t take = std::min(d::kBlockLen - block_len_, len);
    std::memcpy(block_.data() + block_len_, data, take);
    block_len_ = static_cast<std::uint8_t>(block_len_ + take);
    data += take;
    len -= take;
  }
}

Blake3Digest Blake3Hasher::finalize() const noexcept {
  Node node{};
  std::memcpy(node.cv, chunk_cv_.data(), sizeof node.cv);
  load_words(block_.data(), 16, node.block);  // bytes past block_len_ are kept zero
  node.counter = chunk_counter_;
  node.block_len = block_len_;
  node.flags = d::kChunkEnd | (blocks_compressed_ == 0 ? d::kChunkStart : 0);
  for (std::size_t i = stack_len_; i-- > 0;) {
    std::uint32_t right[8];
    node.chaining_value(right);
    node = parent_node(stack_[i].data(), right);
  }
  return node.root_digest();
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) noexcept {
  return Blake3Hasher().update(bytes).finalize();
}

Blake3Digest blake3(std::span<const std::byte> bytes) noexcept {
  return Blake3Hasher().update(bytes).finalize();
}

Blake3Digest blake3(std::string_view text) noexcept {
  return Blake3Hasher().update(text).finalize();
}

std::string hash_hex(std::span<const std::uint8_t> bytes) { return hex_encode(blake3(bytes)); }

std::string hash_hex(std::span<const std::byte> bytes) { return hex_encode(blake3(bytes)); }

std::string hash_hex(std::string_view text) { return hex_encode(blake3(text)); }

}  // namespace ves::base
