#pragma once
// BLAKE3, the standard unkeyed hash with a 32-byte digest, for inputs of any length.
// Content identity, chunk package names and cache checks all rest on these bytes, so the digest
// must equal every other conforming implementation's (the servers compute it independently).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ves::base {

// Digest length of the default (non-extended) output.
inline constexpr std::size_t blake3_digest_size = 32;

using Blake3Digest = std::array<std::uint8_t, blake3_digest_size>;

// The compression kernels this build carries. `portable` runs everywhere; the others are used
// only when the processor reports the instructions, so every machine gets the same digest.
enum class Blake3Backend : std::uint8_t { portable, sse41, avx2 };

// "portable", "sse41" or "avx2", for reports and test names.
std::string_view blake3_backend_name(Blake3Backend backend) noexcept;

// The backends usable on this processor, fastest last; `portable` is always first.
std::span<const Blake3Backend> blake3_available_backends() noexcept;

// The backend the one-shot functions and a default-constructed hasher use.
Blake3Backend blake3_best_backend() noexcept;

// Incremental hasher: feed bytes in pieces of any size, read the digest at any point.
// Splitting the input differently never changes the digest.
class Blake3Hasher final {
 public:
  Blake3Hasher() noexcept;
  // Falls back to the best available backend if `backend` is not usable on this processor.
  explicit Blake3Hasher(Blake3Backend backend) noexcept;

  Blake3Hasher& update(std::span<const std::uint8_t> bytes) noexcept;
  Blake3Hasher& update(std::span<const std::byte> bytes) noexcept;
  Blake3Hasher& update(std::string_view text) noexcept;

  // The digest of everything fed so far; the hasher stays usable for more input.
  [[nodiscard]] Blake3Digest finalize() const noexcept;

  // Back to the empty input, keeping the backend.
  void reset() noexcept;

  [[nodiscard]] Blake3Backend backend() const noexcept { return backend_; }

 private:
  using Words = std::array<std::uint32_t, 8>;
  // Enough levels for 2^64 bytes: 2^54 chunks of 1024 bytes.
  static constexpr std::size_t max_depth = 54;

  void update_bytes(const std::uint8_t* data, std::size_t len) noexcept;
  void push_subtree(const Words& cv, unsigned level) noexcept;

  Blake3Backend backend_ = Blake3Backend::portable;
  Words chunk_cv_{};
  std::array<std::uint8_t, 64> block_{};
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t block_len_ = 0;
  std::uint8_t blocks_compressed_ = 0;
  std::uint8_t stack_len_ = 0;
  std::array<Words, max_depth> stack_{};
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes) noexcept;
Blake3Digest blake3(std::span<const std::byte> bytes) noexcept;
Blake3Digest blake3(std::string_view text) noexcept;

// The BLAKE3 digest of `bytes` as 64 lower-case hexadecimal digits, first byte first.
std::string hash_hex(std::span<const std::uint8_t> bytes);
std::string hash_hex(std::span<const std::byte> bytes);
std::string hash_hex(std::string_view text);

}  // namespace ves::base
