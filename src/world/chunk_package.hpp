#pragma once
// Chunk packages: the files in which the servers ship one terrain chunk each. Layout (integers
// little-endian): "VKC1", a u16 header length L, L bytes of the column-encoded ChunkHeader in the
// clear, a 24-byte nonce, then the XChaCha20-Poly1305 ciphertext with its 16-byte tag. The
// associated data is the magic followed by the header bytes; the plaintext is a u32 stated size
// followed by one LZ4 block holding exactly one column-encoded ChunkData.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "protocol/error.hpp"
#include "world/chunk.hpp"

namespace ves::world {

inline constexpr std::array<std::uint8_t, 4> kPackageMagic = {'V', 'K', 'C', '1'};
inline constexpr std::size_t kPackagePrefixSize = 6;  // magic and header length
inline constexpr std::size_t kPackageNonceSize = 24;
inline constexpr std::size_t kPackageTagSize = 16;
inline constexpr std::size_t kStatedSizeBytes = 4;
// No LZ4 block expands by more than this factor, so a larger stated size is a lie that must not
// reach the allocator.
inline constexpr std::uint64_t kMaxLz4Expansion = 255;

using ChunkKey = std::array<std::uint8_t, 32>;
using PackageNonce = std::array<std::uint8_t, kPackageNonceSize>;

enum class PacketError : std::uint8_t {
  Format,   // outer layout, or the authenticated header, is wrong
  Decrypt,  // authentication failed: wrong key or altered bytes
  Decode,   // the plaintext is not a size-prefixed LZ4 block of one valid ChunkData
};

// The display texts, as the chunk fetcher embeds them in its own.
std::string text(const PacketError& e);

// Opens one package with the chunk's key. Pure: no state, no I/O.
std::expected<ChunkData, PacketError> open_chunk_packet(std::span<const std::uint8_t> package,
                                                        const ChunkKey& key);

// The column encoding of the two chunk records (shared with the package builder of the tests
// and the servers' format), and its inverse: exactly one record from the whole input, no byte
// left over. The decoders check the encoding only; opening a package maps their failure to its
// own error and checks the heightmap's size.
std::vector<std::uint8_t> encode_chunk_header(const ChunkHeader& header);
std::vector<std::uint8_t> encode_chunk_data(const ChunkData& data);
std::expected<ChunkHeader, protocol::ProtocolError> decode_chunk_header(
    std::span<const std::uint8_t> bytes);
std::expected<ChunkData, protocol::ProtocolError> decode_chunk_data(
    std::span<const std::uint8_t> bytes);

}  // namespace ves::world
