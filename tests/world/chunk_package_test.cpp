/*
 * Builds valid chunk packages, spoils them in one place at a time and checks which PacketError
 * open_chunk_packet reports. Together the cases pin the order of its checks: outer layout, then
 * decryption with its tag, then decompression and decoding of the body, and last whether the
 * header agrees with the body. Faults meant for the later stages are sealed with the right key,
 * since otherwise the tag check would refuse them first. GoogleTest builds a new fixture for each
 * test, so changes to its members do not carry over.
 */
#include "world/chunk_package.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_package_builder.hpp"

namespace {

using namespace ves::world;
using namespace ves::testing;

class ChunkPackage : public ::testing::Test {
 protected:
  ChunkKey key = test_key();
  ChunkData data = sample_chunk(-3, 12);
  // Member initialisers run in declaration order. This line and the two below read data, and
  // package also reads key, so both must stay declared above them.
  Bytes header_bytes = encode_chunk_header(data.header);
  Bytes body = encode_chunk_data(data);
  Bytes package = build_chunk_package(data, key);

  std::expected<ChunkData, PacketError> open(const Bytes& p) { return open_chunk_packet(p, key); }
  // Seals any plaintext under the genuine header and key, so the plaintext is the one thing that
  // can be wrong. The caller supplies it in final form: stated size first, then the compressed
  // block.
  Bytes sealed_plaintext(const Bytes& plaintext) {
    return seal_package(header_bytes, plaintext, key);
  }
};

TEST_F(ChunkPackage, ValidPackageOpensToTheSameChunk) {
  const auto opened = open(package);
  ASSERT_TRUE(opened.has_value()) << text(opened.error());
  EXPECT_EQ(*opened, data);
  EXPECT_EQ(opened->heights.size(), kHeightCount);
}

TEST_F(ChunkPackage, HeaderAndBodyDecodersInvertTheirEncoders) {
  const auto header = decode_chunk_header(header_bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, data.header);
  const auto decoded = decode_chunk_data(body);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, data);
  // Exactly one record: a byte more or less is refused.
  for (const Bytes* bytes : {&header_bytes, &body}) {
    Bytes longer = *bytes;
    longer.push_back(0);
    const Bytes shorter(bytes->begin(), bytes->end() - 1);
    // The loop walks over pointers, so comparing addresses tells which of the two records this is
    // and which decoder has to refuse it.
    const bool is_header = bytes == &header_bytes;
    EXPECT_FALSE(is_header ? decode_chunk_header(longer).has_value()
                           : decode_chunk_data(longer).has_value());
    EXPECT_FALSE(is_header ? decode_chunk_header(shorter).has_value()
                           : decode_chunk_data(shorter).has_value());
  }
}

TEST(PacketErrorText, IsTheDisplayText) {
  EXPECT_EQ(text(PacketError::Format), "paket biçimi geçersiz");
  EXPECT_EQ(text(PacketError::Decrypt),
            "paket şifresi çözülemedi (yanlış anahtar ya da bozuk veri)");
  EXPECT_EQ(text(PacketError::Decode), "paket kod çözme hatası");
}

// The outer layout: everything before the ciphertext.
TEST_F(ChunkPackage, LayoutFaultsAreFormatAndAMissingTagIsDecrypt) {
  const PackageLayout l = layout_of(package);
  auto prefix = [&](std::size_t n) { return Bytes(package.begin(), package.begin() + n); };
  struct Case {
    const char* name;
    Bytes bytes;
    PacketError expected;
  };
  Bytes long_l = package;
  // L one byte longer than the bytes that follow leave room for (L + 24 > size - 6).
  const std::size_t too_long = package.size() - kPackagePrefixSize - kPackageNonceSize + 1;
  // L is stored low byte first in bytes 4 and 5. The largest L that fits is size - 30: in a
  // package of 100 bytes, 70 leaves no room for a tag but passes the layout check, while 71 is
  // refused as Format.
  long_l[4] = static_cast<std::uint8_t>(too_long & 0xff);
  long_l[5] = static_cast<std::uint8_t>(too_long >> 8);
  // The border between the two errors lies where the nonce ends. Up to there a cut package has no
  // complete layout; from there on the layout is whole and it is the missing or short tag that
  // fails.
  const Case cases[] = {
      {"empty", {}, PacketError::Format},
      {"magic only", prefix(4), PacketError::Format},
      {"five bytes", prefix(5), PacketError::Format},
      {"prefix without header", prefix(6), PacketError::Format},
      {"nonce cut short", prefix(l.nonce_at + kPackageNonceSize - 1), PacketError::Format},
      {"L runs past the end", long_l, PacketError::Format},
      {"exactly 30 + L bytes: no tag", prefix(l.sealed_at), PacketError::Decrypt},
      {"tag cut short", prefix(l.sealed_at + kPackageTagSize - 1), PacketError::Decrypt},
      {"wrong magic", flip_byte(package, 3, 0x20), PacketError::Format},
  };
  for (const auto& c : cases) {
    const auto r = open(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << text(r.error());
  }
}

TEST_F(ChunkPackage, EveryFlippedByteIsRefused) {
  const PackageLayout l = layout_of(package);
  // Covers the readable header as well as the ciphertext. A spoiled header must come back as
  // Decrypt and not as Format, which shows that its content is not judged before the tag has been
  // checked.
  for (std::size_t i = 0; i < package.size(); ++i) {
    const auto r = open(flip_byte(package, i));
    ASSERT_FALSE(r.has_value()) << "byte " << i;
    if (i < 4) {
      EXPECT_EQ(r.error(), PacketError::Format) << "magic byte " << i;
    } else if (i < l.header_at) {
      // A changed length moves the header/nonce boundary: refused either way.
      EXPECT_NE(r.error(), PacketError::Decode) << "length byte " << i;
    } else {
      // Header, nonce, ciphertext and tag are all authenticated.
      EXPECT_EQ(r.error(), PacketError::Decrypt) << "byte " << i;
    }
  }
}

// Authenticated decryption cannot tell a wrong key from damaged data, so both share one error.
TEST_F(ChunkPackage, WrongKeyIsDecrypt) {
  const auto r = open_chunk_packet(package, test_key(2));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PacketError::Decrypt);
}

TEST_F(ChunkPackage, PlaintextFaultsAreDecode) {
  const Bytes block = compress_body(body);  // stated size + block
  // Drops the four bytes of stated size, so that the rows below can put a false size before a
  // genuine block.
  const Bytes only_block(block.begin() + 4, block.end());
  const auto n = static_cast<std::uint32_t>(body.size());
  // An LZ4 block cannot grow to more than about 255 times its own length, so a stated size above
  // this bound cannot be true.
  const auto bound = static_cast<std::uint32_t>(255 * only_block.size());
  // Compressed as a whole further down, so its stated size is right and decompression succeeds;
  // the extra byte is left for the body decoder to refuse.
  Bytes extended = body;
  extended.push_back(0);
  // A block whose match points before the start of the output: one literal, then offset 2.
  const Bytes bad_offset = {0x14, 0x41, 0x02, 0x00, 0x50, 1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    Bytes plaintext;
  };
  const Case cases[] = {
      {"empty plaintext", {}},
      {"three bytes", {1, 0, 0}},
      {"size prefix and an empty block", raw_plaintext(0, {})},
      {"largest stated size with a short block", raw_plaintext(0xffffffffu, only_block)},
      {"stated size just above 255 times the block", raw_plaintext(bound + 1, only_block)},
      {"stated size smaller than the body", raw_plaintext(n - 1, only_block)},
      {"not an LZ4 block", raw_plaintext(100, Bytes{0xf0, 0xff, 0xff})},
      {"match before the start of the output", raw_plaintext(64, bad_offset)},
      {"a body with one byte after it", compress_body(extended)},
      {"truncated body", compress_body(Bytes(body.begin(), body.end() - 10))},
      {"empty body", raw_plaintext(0, Bytes{0x00})},
  };
  // Each plaintext is sealed correctly, so Decode shows that the package got past layout and tag
  // and failed on its content.
  for (const auto& c : cases) {
    const auto r = open(sealed_plaintext(c.plaintext));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), PacketError::Decode) << c.name << ": " << text(r.error());
  }
}

// The stated size is an upper limit for the output, not its exact length; the body is what
// decompression really yields. A size one below the body is refused in the test above, because the
// output would not fit.
TEST_F(ChunkPackage, StatedSizeAboveTheBodyWithinTheBoundIsAccepted) {
  const Bytes block = compress_body(body);
  const Bytes only_block(block.begin() + 4, block.end());
  // The last value is the bound itself, one less than the size refused above, so the two tests fix
  // the limit from both sides.
  for (const std::uint64_t stated :
       {std::uint64_t{body.size()}, std::uint64_t{body.size() + 1},
        std::uint64_t{255 * only_block.size()}}) {
    const auto r = open(sealed_plaintext(raw_plaintext(static_cast<std::uint32_t>(stated),
                                                       only_block)));
    ASSERT_TRUE(r.has_value()) << stated << ": " << text(r.error());
    EXPECT_EQ(*r, data);
  }
}

TEST_F(ChunkPackage, HeightCountMustBeExact) {
  for (const std::size_t count : {std::size_t{0}, kHeightCount - 1, kHeightCount + 1}) {
    ChunkData d = data;
    // resize cuts the list for the smaller counts and uses 2000 just for the element it adds, so
    // the remaining heights stay as they were.
    d.heights.resize(count, 2000);
    const auto r = open(build_chunk_package(d, key));
    ASSERT_FALSE(r.has_value()) << count;
    EXPECT_EQ(r.error(), PacketError::Decode) << count;
  }
  const auto r = open(build_package_short_heights(data, key));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PacketError::Decode);
}

TEST_F(ChunkPackage, HeaderThatDiffersFromTheBodyIsFormat) {
  struct Case {
    const char* name;
    void (*change)(ChunkHeader&);
  };
  // Each row changes one field, so a comparison that skips a field fails by name. The rows for
  // aux_a and aux_b assign fixed values and therefore need sample data that holds something else
  // there; equal values would leave the header matching and the package would open.
  const Case cases[] = {
      {"cx", [](ChunkHeader& h) { h.cx += 1; }},
      {"cz", [](ChunkHeader& h) { h.cz -= 1; }},
      {"epoch", [](ChunkHeader& h) { h.epoch += 1; }},
      {"aux_a", [](ChunkHeader& h) { h.aux_a = -1; }},
      {"aux_b", [](ChunkHeader& h) { h.aux_b = 9; }},
      {"aux_c alone", [](ChunkHeader& h) { h.aux_c += 1; }},
  };
  for (const auto& c : cases) {
    // Just the outer copy changes; the body keeps the original header. Both decode well and the
    // seal is genuine, which leaves the comparison between them as the one check that can fail.
    ChunkHeader h = data.header;
    c.change(h);
    const auto r = open(build_package_with_header(data, h, key));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), PacketError::Format) << c.name;
  }
}

TEST_F(ChunkPackage, AuthenticatedHeaderThatDoesNotDecodeIsFormat) {
  Bytes trailing = header_bytes;
  trailing.push_back(0);
  const Bytes cut(header_bytes.begin(), header_bytes.end() - 1);
  // One byte too many, one too few, and no header at all. The seal covers these very bytes, so the
  // tag holds and the fault appears when the header is decoded.
  for (const Bytes& h : {trailing, cut, Bytes{}}) {
    const auto r = open(seal_package(h, compress_body(body), key));
    ASSERT_FALSE(r.has_value()) << h.size();
    EXPECT_EQ(r.error(), PacketError::Format) << h.size();
  }
}

TEST_F(ChunkPackage, BodyIsJudgedBeforeTheHeader) {
  // A broken body under a mismatching header: the body's fault decides.
  ChunkData d = data;
  // One height too few is a Decode error by itself, and the changed cx by itself is a Format
  // error. With both present, Decode shows that the body is decoded before the headers are
  // compared.
  d.heights.pop_back();
  ChunkHeader other = data.header;
  other.cx += 5;
  const auto r = open(build_package_with_header(d, other, key));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PacketError::Decode);
}

}  // namespace
