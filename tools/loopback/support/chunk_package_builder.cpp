/*
 * Assembles chunk packages layer by layer. A chunk is encoded, compressed behind a four-byte size,
 * then sealed with XChaCha20-Poly1305 behind a readable prefix, header and nonce. The builders of
 * damaged packages alter one layer and pass the result through the remaining ones, so the package
 * still carries a matching tag and the damage is met only after decryption. flip_byte instead
 * changes finished bytes.
 */
#include "chunk_package_builder.hpp"

#include <lz4.h>
#include <sodium.h>

#include <stdexcept>

namespace ves::testing {
namespace {

// Lowest byte first: 0x00010203 is written as 03 02 01 00.
void put_u32_le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

world::ChunkKey test_key(std::uint8_t seed) {
  world::ChunkKey key{};
  // The cast keeps the low eight bits: with seed 1, byte 9 is 1 + 279 = 280, stored as 24. Two
  // different seeds differ in every byte.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 31 * i);
  return key;
}

world::PackageNonce test_nonce(std::uint8_t seed) {
  world::PackageNonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(seed * 13 + 5 * i);
  }
  return nonce;
}

world::ChunkData sample_chunk(std::int32_t cx, std::int32_t cz) {
  world::ChunkData data;
  data.header = world::ChunkHeader{cx, cz, 3, 1, -2, 70000};
  data.biome = "kiyi";
  data.fog = 0.25f;
  data.moth = 0.5f;
  data.flags = 2;
  data.heights.resize(world::kHeightCount);
  for (std::size_t z = 0; z < world::kHeightSide; ++z) {
    for (std::size_t x = 0; x < world::kHeightSide; ++x) {
      // The largest raw height is 2060 + 64 + 128 = 2252, at the far corner.
      data.heights[z * world::kHeightSide + x] = static_cast<std::uint16_t>(2060 + x + 2 * z);
    }
  }
  data.objects = {
      world::ChunkObject{"kaya", 20.0f, 30.0f, 4.0f, 0.25f, 1.0f, 1.5f},
      world::ChunkObject{"ot", 40.0f, 10.0f, 4.0f, 0.0f, 0.5f, 0.0f},
  };
  return data;
}

Bytes compress_body(std::span<const std::uint8_t> body, std::optional<std::uint32_t> stated) {
  Bytes out;
  // A given size changes only this prefix; the block after it still holds the whole body.
  put_u32_le(out, stated.value_or(static_cast<std::uint32_t>(body.size())));
  // The output is first sized for the worst case, since incompressible input grows, and cut to the
  // written length afterwards. LZ4 reports failure as 0.
  const int bound = LZ4_compressBound(static_cast<int>(body.size()));
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bound));
  const int written =
      LZ4_compress_default(reinterpret_cast<const char*>(body.data()),
                           reinterpret_cast<char*>(out.data() + at),
                           static_cast<int>(body.size()), bound);
  if (written <= 0) throw std::runtime_error("LZ4 compression failed");
  out.resize(at + static_cast<std::size_t>(written));
  return out;
}

// The size and the block need not agree, and nothing here checks that the block is valid LZ4.
Bytes raw_plaintext(std::uint32_t stated_size, std::span<const std::uint8_t> block) {
  Bytes out;
  put_u32_le(out, stated_size);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes seal_package(std::span<const std::uint8_t> header_bytes,
                   std::span<const std::uint8_t> plaintext, const world::ChunkKey& key,
                   const world::PackageNonce& nonce, std::optional<std::uint16_t> declared_len) {
  // A negative result means failure; calling it again after a successful start is harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  // An override changes only the two length bytes. The header written and the header authenticated
  // stay the same.
  const auto len = declared_len.value_or(static_cast<std::uint16_t>(header_bytes.size()));
  Bytes pkg(world::kPackageMagic.begin(), world::kPackageMagic.end());
  pkg.push_back(static_cast<std::uint8_t>(len & 0xff));
  pkg.push_back(static_cast<std::uint8_t>(len >> 8));
  pkg.insert(pkg.end(), header_bytes.begin(), header_bytes.end());
  pkg.insert(pkg.end(), nonce.begin(), nonce.end());

  // The tag covers the magic and the header as additional data, so changing either makes opening
  // fail although both are readable. A reader must rebuild these bytes in the same order; the
  // length field is not among them.
  Bytes ad(world::kPackageMagic.begin(), world::kPackageMagic.end());
  ad.insert(ad.end(), header_bytes.begin(), header_bytes.end());
  const std::size_t at = pkg.size();
  // Room is made for the ciphertext, which is as long as the plaintext, and the tag after it. The
  // output pointer is taken only after this resize, because growing the vector can move its
  // storage.
  pkg.resize(at + plaintext.size() + world::kPackageTagSize);
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(pkg.data() + at, &sealed_len, plaintext.data(),
                                             plaintext.size(), ad.data(), ad.size(), nullptr,
                                             nonce.data(), key.data());
  pkg.resize(at + static_cast<std::size_t>(sealed_len));
  return pkg;
}

Bytes build_chunk_package(const world::ChunkData& data, const world::ChunkKey& key,
                          const world::PackageNonce& nonce) {
  const Bytes header = world::encode_chunk_header(data.header);
  const Bytes body = world::encode_chunk_data(data);
  return seal_package(header, compress_body(body), key, nonce);
}

Bytes build_package_with_header(const world::ChunkData& data, const world::ChunkHeader& header,
                                const world::ChunkKey& key) {
  const Bytes header_bytes = world::encode_chunk_header(header);
  // The tag is valid for the replacement header, so the mismatch shows only when the decrypted
  // body is compared with it.
  return seal_package(header_bytes, compress_body(world::encode_chunk_data(data)), key);
}

Bytes build_package_from_body(const world::ChunkHeader& header,
                              std::span<const std::uint8_t> body, const world::ChunkKey& key) {
  return seal_package(world::encode_chunk_header(header), compress_body(body), key);
}

Bytes build_package_truncated_body(const world::ChunkData& data, std::size_t keep,
                                   const world::ChunkKey& key) {
  Bytes body = world::encode_chunk_data(data);
  // A keep at or beyond the encoded length leaves the body whole. Otherwise the stated size is
  // that of the cut body, so decompression succeeds and the shortage appears in decoding.
  if (keep < body.size()) body.resize(keep);
  return build_package_from_body(data.header, body, key);
}

Bytes build_package_short_heights(world::ChunkData data, const world::ChunkKey& key) {
  // Works on the by-value copy, so the caller's chunk is untouched. The height list must not be
  // empty.
  data.heights.pop_back();
  return build_chunk_package(data, key);
}

Bytes flip_byte(std::span<const std::uint8_t> package, std::size_t offset, std::uint8_t mask) {
  Bytes out(package.begin(), package.end());
  // An offset past the end throws std::out_of_range, and a mask of 0 returns an unchanged copy.
  out.at(offset) ^= mask;
  return out;
}

PackageLayout layout_of(std::span<const std::uint8_t> package) {
  PackageLayout l;
  // Reads the declared length, low byte first: bytes 2c 01 give 0x2c + 256 = 300. If seal_package
  // was given an override, the nonce and sealed offsets follow that value, not the real header.
  // The package must hold at least the prefix and the tag.
  l.header_len = std::size_t{package[4]} | std::size_t{package[5]} << 8;
  l.nonce_at = l.header_at + l.header_len;
  l.sealed_at = l.nonce_at + world::kPackageNonceSize;
  l.size = package.size();
  l.tag_at = l.size - world::kPackageTagSize;
  return l;
}

}  // namespace ves::testing
