// Chunk package opening under arbitrary bytes. The first input byte picks the form:
//  even: the rest is a whole package, opened with the test key;
//  odd:  the rest is [flip offset u16 LE][mask][body]: the body is sealed into a package with
//        the test key (under its own header when it decodes as a chunk), opened whole, then
//        opened again with one byte flipped.
// Besides never reading out of bounds, the results must follow the package rules; a breach
// traps.

#include <cstddef>
#include <cstdint>
#include <span>

#include "chunk_package_builder.hpp"
#include "protocol/codec.hpp"
#include "world/chunk_package.hpp"

namespace {

using namespace ves::world;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void open_whole(std::span<const std::uint8_t> package, const ChunkKey& key) {
  const auto r = open_chunk_packet(package, key);
  if (r) require(r->heights.size() == kHeightCount);
}

void seal_flip_open(std::span<const std::uint8_t> rest, const ChunkKey& key) {
  if (rest.size() < 3) return;
  const std::size_t offset = std::size_t{rest[0]} | std::size_t{rest[1]} << 8;
  const std::uint8_t mask = rest[2] != 0 ? rest[2] : 1;
  const auto body = rest.subspan(3);

  const auto as_chunk = decode_chunk_data(body);
  const ChunkHeader header = as_chunk ? as_chunk->header : ChunkHeader{1, 2, 3, 4, 5, 6};
  const auto package = ves::testing::build_package_from_body(header, body, key);

  const auto whole = open_chunk_packet(package, key);
  const bool valid = as_chunk && as_chunk->heights.size() == kHeightCount;
  require(whole.has_value() == valid);
  if (!whole) require(whole.error() == PacketError::Decode);

  const std::size_t at = offset % package.size();
  const auto flipped = open_chunk_packet(ves::testing::flip_byte(package, at, mask), key);
  require(!flipped.has_value());
  if (at < kPackageMagic.size()) {
    require(flipped.error() == PacketError::Format);
  } else if (at >= kPackagePrefixSize) {
    require(flipped.error() == PacketError::Decrypt);
  } else {
    require(flipped.error() != PacketError::Decode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ChunkKey key = ves::testing::test_key();
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    open_whole(rest, key);
  } else {
    seal_flip_open(rest, key);
  }
  return 0;
}
