#include "world/chunk_package.hpp"

#include <lz4.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "protocol/codec.hpp"

namespace ves::world {
namespace {

static_assert(kPackageNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kPackageTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(std::tuple_size_v<ChunkKey> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// libsodium picks its implementations once; later calls return at once.
void ensure_sodium() noexcept {
  static const int ready = sodium_init();
  (void)ready;  // below 0 only when no random source exists, which the AEAD does not need
}

std::uint32_t read_u32_le(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Steps after authentication: the size-prefixed LZ4 block and the body it holds.
std::expected<ChunkData, PacketError> decode_plaintext(std::span<const std::uint8_t> plain) {
  if (plain.size() < kStatedSizeBytes) return std::unexpected(PacketError::Decode);
  const std::uint64_t stated = read_u32_le(plain.data());
  const std::uint64_t block_size = plain.size() - kStatedSizeBytes;
  if (stated > kMaxLz4Expansion * block_size) return std::unexpected(PacketError::Decode);
  // liblz4 counts in int; no package that large is real.
  if (block_size > static_cast<std::uint64_t>(INT_MAX)) {
    return std::unexpected(PacketError::Decode);
  }
  const auto capacity = static_cast<int>(std::min<std::uint64_t>(stated, INT_MAX));
  // Zero-filled: liblz4 accepts a match at offset 0, which copies bytes not yet written. At
  // least one byte, so that the output pointer is valid even for a stated size of 0.
  std::vector<std::uint8_t> body(std::max<std::size_t>(static_cast<std::size_t>(capacity), 1));
  const int produced =
      LZ4_decompress_safe(reinterpret_cast<const char*>(plain.data() + kStatedSizeBytes),
                          reinterpret_cast<char*>(body.data()), static_cast<int>(block_size),
                          capacity);
  // An empty block gives a negative result too.
  if (produced < 0) return std::unexpected(PacketError::Decode);
  auto data =
      decode_chunk_data(std::span<const std::uint8_t>(body.data(), static_cast<std::size_t>(produced)));
  if (!data) return std::unexpected(PacketError::Decode);
  if (data->heights.size() != kHeightCount) return std::unexpected(PacketError::Decode);
  return std::move(*data);
}

}  // namespace

std::string text(const PacketError& e) {
  switch (e) {
    case PacketError::Format:
      return "paket biçimi geçersiz";
    case PacketError::Decrypt:
      return "paket şifresi çözülemedi (yanlış anahtar ya da bozuk veri)";
    case PacketError::Decode:
      return "paket kod çözme hatası";
  }
  return "paket biçimi geçersiz";
}

std::vector<std::uint8_t> encode_chunk_header(const ChunkHeader& header) {
  return protocol::encode_value(header);
}

std::vector<std::uint8_t> encode_chunk_data(const ChunkData& data) {
  return protocol::encode_value(data);
}

std::expected<ChunkHeader, protocol::ProtocolError> decode_chunk_header(
    std::span<const std::uint8_t> bytes) {
  return protocol::decode_value<ChunkHeader>(bytes);
}

std::expected<ChunkData, protocol::ProtocolError> decode_chunk_data(
    std::span<const std::uint8_t> bytes) {
  return protocol::decode_value<ChunkData>(bytes);
}

std::expected<ChunkData, PacketError> open_chunk_packet(std::span<const std::uint8_t> package,
                                                        const ChunkKey& key) {
  if (package.size() < kPackagePrefixSize ||
      !std::equal(kPackageMagic.begin(), kPackageMagic.end(), package.begin())) {
    return std::unexpected(PacketError::Format);
  }
  const std::size_t header_len = std::size_t{package[4]} | std::size_t{package[5]} << 8;
  if (package.size() - kPackagePrefixSize < header_len + kPackageNonceSize) {
    return std::unexpected(PacketError::Format);
  }
  const auto header_bytes = package.subspan(kPackagePrefixSize, header_len);
  const auto nonce = package.subspan(kPackagePrefixSize + header_len, kPackageNonceSize);
  const auto sealed = package.subspan(kPackagePrefixSize + header_len + kPackageNonceSize);

  // Associated data: the magic and the header bytes, without the length field between them.
  std::vector<std::uint8_t> ad;
  ad.reserve(kPackageMagic.size() + header_len);
  ad.insert(ad.end(), kPackageMagic.begin(), kPackageMagic.end());
  ad.insert(ad.end(), header_bytes.begin(), header_bytes.end());

  if (sealed.size() < kPackageTagSize) return std::unexpected(PacketError::Decrypt);
  ensure_sodium();
  // The key is used in place: no copy of it is made here, and libsodium wipes the subkey it
  // derives before returning.
  // At least one byte, so that the output pointer is valid even for an empty plaintext.
  std::vector<std::uint8_t> plain(std::max<std::size_t>(sealed.size() - kPackageTagSize, 1));
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                 sealed.data(), sealed.size(), ad.data(),
                                                 ad.size(), nonce.data(), key.data()) != 0) {
    return std::unexpected(PacketError::Decrypt);
  }
  plain.resize(static_cast<std::size_t>(plain_len));

  auto data = decode_plaintext(plain);
  if (!data) return data;

  const auto header = decode_chunk_header(header_bytes);
  if (!header || *header != data->header) return std::unexpected(PacketError::Format);
  return data;
}

}  // namespace ves::world
