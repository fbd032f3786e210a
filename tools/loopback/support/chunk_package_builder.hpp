#pragma once
// Builds chunk packages the way the servers write them, and the damaged forms that opening must
// refuse. Used by the world tests, the package fuzz target, the chunk-streaming tests and the
// local server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "world/chunk.hpp"
#include "world/chunk_package.hpp"

namespace ves::testing {

using Bytes = std::vector<std::uint8_t>;

// A fixed key and nonce, so that packages (and digests of them) are the same on every run.
world::ChunkKey test_key(std::uint8_t seed = 1);
world::PackageNonce test_nonce(std::uint8_t seed = 7);

// A chunk at (cx, cz) with a varied heightmap (rising 1 raw unit per sample along x and 2
// along z from raw 2060, that is 3.0 m at the minimum corner) and two obstacles.
world::ChunkData sample_chunk(std::int32_t cx = 0, std::int32_t cz = 0);

// The plaintext of a package: the stated size (the body's own size unless given), then the
// body compressed as one LZ4 block.
Bytes compress_body(std::span<const std::uint8_t> body,
                    std::optional<std::uint32_t> stated_size = std::nullopt);
// Stated size followed by the given bytes, taken as the LZ4 block as they are.
Bytes raw_plaintext(std::uint32_t stated_size, std::span<const std::uint8_t> block);

// Seals header bytes and a plaintext into a package. `declared_len` overrides the length field.
Bytes seal_package(std::span<const std::uint8_t> header_bytes,
                   std::span<const std::uint8_t> plaintext, const world::ChunkKey& key,
                   const world::PackageNonce& nonce = test_nonce(),
                   std::optional<std::uint16_t> declared_len = std::nullopt);

// A valid package of `data` under `key`.
Bytes build_chunk_package(const world::ChunkData& data, const world::ChunkKey& key,
                          const world::PackageNonce& nonce = test_nonce());

// Damaged forms.
// The authenticated header is `header`, the body still carries data.header.
Bytes build_package_with_header(const world::ChunkData& data, const world::ChunkHeader& header,
                                const world::ChunkKey& key);
// The body is the given bytes (for example a truncated or extended encoding of a chunk).
Bytes build_package_from_body(const world::ChunkHeader& header,
                              std::span<const std::uint8_t> body, const world::ChunkKey& key);
// The encoding of `data` cut to its first `keep` bytes.
Bytes build_package_truncated_body(const world::ChunkData& data, std::size_t keep,
                                   const world::ChunkKey& key);
// `data` with one height fewer (4224).
Bytes build_package_short_heights(world::ChunkData data, const world::ChunkKey& key);
// A copy with the byte at `offset` XORed with `mask`.
Bytes flip_byte(std::span<const std::uint8_t> package, std::size_t offset,
                std::uint8_t mask = 0x01);

// Offsets of the regions of a package with header length L.
struct PackageLayout final {
  std::size_t header_len = 0;
  std::size_t header_at = world::kPackagePrefixSize;
  std::size_t nonce_at = 0;
  std::size_t sealed_at = 0;
  std::size_t tag_at = 0;
  std::size_t size = 0;
};
PackageLayout layout_of(std::span<const std::uint8_t> package);

}  // namespace ves::testing
