#include "protocol/datagrams.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "hex_bytes.hpp"

namespace ves::protocol {
namespace {

using ::testing::ElementsAreArray;
using ves::testing::hex;

InputFrame frame(std::uint32_t seq) { return InputFrame{seq, 0, 127, 16384, 1, 0, 1}; }

TEST(ClientDatagrams, EncodeExactly) {
  struct Case {
    std::string name;
    ClientDatagram datagram;
    Bytes wire;
  };
  const Case cases[] = {
      {"inputs_one_frame",
       {ClientDatagram::Inputs{0, {frame(1)}}},
       hex({0x00, 0x06, 0x00, 0x01, 0x04, 0x01, 0x00, 0x7F, 0x00, 0x40, 0x01, 0x00, 0x00, 0x01})},
      {"inputs_four_frames",
       {ClientDatagram::Inputs{0, {frame(10), frame(9), frame(8), frame(7)}}},
       hex({0x00, 0x06, 0x00, 0x04, 0x04, 0x02, 0x9A, 0x78, 0x0A, 0x00, 0x00, 0x7F, 0x7F,
            0x7F, 0x7F, 0x00, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x02, 0x0A,
            0x0F, 0x0A, 0x00, 0x0A, 0x0F})},
      {"ping", {ClientDatagram::Ping{500}}, hex({0x01, 0x04, 0xF4, 0x01})},
      {"voice",
       {ClientDatagram::Voice{3, {0xF8, 0xFF, 0xFE}}},
       hex({0x02, 0x04, 0x03, 0x03, 0x00, 0xF8, 0xFF, 0xFE})},
  };
  for (const Case& c : cases) {
    const Bytes wire = encode_datagram(c.datagram);
    EXPECT_THAT(wire, ElementsAreArray(c.wire)) << c.name;
    const auto back = decode_client_datagram(wire);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(*back, c.datagram) << c.name;
  }
}

TEST(ServerDatagrams, RoundTripAndRejects) {
  const ServerDatagram pong{ServerDatagram::Pong{500, 1ULL << 40}};
  EXPECT_EQ(decode_datagram(encode_server_datagram(pong)).value(), pong);
  const ServerDatagram frag{SnapshotFragment{77, 1, 3, {1, 2, 3, 4, 5}}};
  EXPECT_EQ(decode_datagram(encode_server_datagram(frag)).value(), frag);
  const ServerDatagram voice{ServerDatagram::Voice{9, 10, Bytes(300, 0x42)}};
  EXPECT_EQ(decode_datagram(encode_server_datagram(voice)).value(), voice);

  // A Pong tag with nothing after it, and a complete Pong with one trailing byte.
  EXPECT_FALSE(decode_datagram(hex({0x01})).has_value());
  EXPECT_FALSE(decode_datagram(hex({0x01, 0x04, 0xF4, 0x01, 0x06, 0x00, 0x00})).has_value());
}

TEST(Snapshots, AbsentPartsHaveNoColumns) {
  Snapshot s;
  s.tick = 5;
  EXPECT_THAT(encode_snapshot(s),
              ElementsAreArray(hex({0x06, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00})));

  // A player state without interaction or carried entity: the two optionals are single 0
  // bits; adding them adds their columns and nothing else moves.
  s.me = PlayerState{};
  const Bytes bare = encode_snapshot(s);
  s.me->interact = Interact{4, InteractKind::Carry, 0.5f};
  s.me->carrying = 4;
  const Bytes full = encode_snapshot(s);
  // Interact: u32 (2 bytes), nibble tag (1), f32 (4); carrying u32 (2).
  EXPECT_EQ(full.size(), bare.size() + 2 + 1 + 4 + 2);
  EXPECT_EQ(decode_snapshot(full).value(), s);
  s.me->interact.reset();
  s.me->carrying.reset();
  EXPECT_EQ(decode_snapshot(bare).value(), s);
}

TEST(Snapshots, NegativeCentimetresAndEveryKind) {
  Snapshot s;
  s.tick = 1000;
  for (std::uint32_t k = 0; k < 12; ++k) {
    s.entities.push_back(EntityState{k + 1, static_cast<EntityKind>(k),
                                     -static_cast<std::int32_t>(k * 1000), 250,
                                     static_cast<std::int32_t>(k) - 6,
                                     static_cast<std::uint16_t>(k * 5000),
                                     static_cast<std::uint8_t>(k), -1});
  }
  s.removed = {100, 200};
  const Bytes wire = encode_snapshot(s);
  const auto back = decode_snapshot(wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->entities[11].x, -11000);
  EXPECT_EQ(back->entities[0].z, -6);

  // An entity kind of 12 makes the whole snapshot fail.
  Snapshot one;
  one.tick = 1;
  one.entities.push_back(EntityState{1, EntityKind::Cache, 0, 0, 0, 0, 0, 0});
  Bytes bad = encode_snapshot(one);
  // tick 06 01, baseline 06 00, me 00, entities length 01, id 04 01, kind 0B.
  ASSERT_EQ(bad[8], 0x0B);
  bad[8] = 0x0C;
  EXPECT_FALSE(decode_snapshot(bad).has_value());
}

TEST(Names, FollowTheVariantOrder) {
  EXPECT_EQ(name(EntityKind::Player), "player");
  EXPECT_EQ(name(EntityKind::BeaconSite), "beacon_site");
  EXPECT_EQ(name(EntityKind::Cache), "cache");
  EXPECT_EQ(name(LifeState::Extracted), "extracted");
  EXPECT_EQ(name(InteractKind::PickPersonal), "pick_personal");
  EXPECT_EQ(name(InteractKind::Carry), "carry");
}

}  // namespace
}  // namespace ves::protocol
