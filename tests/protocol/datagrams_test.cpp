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

// Every field distinct, bytes worked out by hand: a swapped pair of same-width fields or a
// field read at the wrong width on both sides would still round-trip, but not match these.
TEST(Snapshots, FieldsTravelInOrderAtTheirWidths) {
  Snapshot s;
  s.tick = 300;
  s.baseline = 299;
  PlayerState me;
  me.state = LifeState::Downed;
  me.exposure = 1.0f;
  me.protection = 2.0f;
  me.fog = 3.0f;
  me.fuel = 4.0f;
  me.crew_fuel = 0.5f;
  me.carry_kg = 0.25f;
  me.items = 3;
  me.lantern_tier = 2;
  me.lantern_lit = true;
  me.dim = 8.0f;
  me.burst_cd = -2.5f;
  me.interact = Interact{7, InteractKind::Revive, 1.5f};
  me.extract_progress = -1.0f;
  me.carrying = 9;
  me.input_ack = 70000;
  s.me = me;
  s.entities.push_back(EntityState{5, EntityKind::Beacon, -1, 2, 300, 16384, 3, -100});
  s.removed = {4};

  const Bytes expected = hex({
      0x04, 0x2C, 0x01,              // tick
      0x04, 0x2B, 0x01,              // baseline
      0x01,                          // me present
      0x01,                          // state downed, base 3
      0x00, 0x00, 0x80, 0x3F,        // exposure
      0x00, 0x00, 0x00, 0x40,        // protection
      0x00, 0x00, 0x40, 0x40,        // fog
      0x00, 0x00, 0x80, 0x40,        // fuel
      0x00, 0x00, 0x00, 0x3F,        // crew_fuel
      0x00, 0x00, 0x80, 0x3E,        // carry_kg
      0x04, 0x03,                    // items
      0x02,                          // lantern_tier
      0x01,                          // lantern_lit
      0x00, 0x00, 0x00, 0x41,        // dim
      0x00, 0x00, 0x20, 0xC0,        // burst_cd
      0x01,                          // interact present
      0x04, 0x07,                    // target
      0x07,                          // kind revive, nibbles
      0x00, 0x00, 0xC0, 0x3F,        // progress
      0x00, 0x00, 0x80, 0xBF,        // extract_progress
      0x01,                          // carrying present
      0x04, 0x09,                    // carrying
      0x00, 0x70, 0x11, 0x01, 0x00,  // input_ack
      0x01,                          // entities length
      0x04, 0x05,                    // id
      0x06,                          // kind beacon, nibbles
      0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // x, negative: full width
      0x04, 0x02,                    // y
      0x02, 0x2C, 0x01,              // z
      0x00, 0x40,                    // yaw
      0x03,                          // state
      0x00, 0x9C, 0xFF, 0xFF, 0xFF,  // value
      0x01,                          // removed length
      0x04, 0x04,                    // removed id
  });
  EXPECT_THAT(encode_snapshot(s), ElementsAreArray(expected));
  EXPECT_EQ(decode_snapshot(expected).value(), s);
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
