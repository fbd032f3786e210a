/*
 * Checks that hub and session messages, in both directions, turn into exact bytes and that those
 * bytes decode to the same values. Some tests compare encoder output with hand-written hex, some
 * feed hex to the decoders, and others compare the sizes of two encodings that differ in one
 * optional field. A column's bytes depend on the values in it, so the test data is chosen to force
 * a given packing, and changing a value usually means working out its bytes again. The remaining
 * checks cover the texts for refusals and protocol errors, and the names of variants.
 */
#include "protocol/messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hex_bytes.hpp"

#include <string>
#include <vector>

#include "protocol/codec.hpp"

namespace ves::protocol {
namespace {

using ::testing::ElementsAreArray;

using ves::testing::hex;

using ves::testing::cat;

// Consecutive bytes, so no two positions match and a reordered byte shows up in a comparison. Seed
// 1 gives 1 to 16; the cast wraps past 255.
Uuid uuid_of(std::uint8_t seed) {
  Uuid u;
  for (std::size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return u;
}

// Covers encoding only. Each row starts with the tag, and the two message sets number their tags
// separately: Leave is 4 for the hub but 3 for a session, and Numeric is 3 against 2.
TEST(ClientMessages, EncodeExactly) {
  struct Case {
    std::string name;
    Bytes got;
    Bytes wire;
  };
  // The two Numeric rows show a u32 column at two widths. 5 fits one byte, giving header 04 and
  // then 05; 70000 is 0x11170, so header 00 is followed by four little-endian bytes, 70 11 01 00.
  const Case cases[] = {
      {"hub_leave", encode_hub_message({HubClientMsg::Leave{}}), hex({0x04})},
      {"session_leave", encode_session_message({SessionClientMsg::Leave{}}), hex({0x03})},
      {"session_chat", encode_session_message({SessionClientMsg::Chat{"abc"}}),
       hex({0x01, 0x03, 0x61, 0x62, 0x63})},
      {"session_numeric", encode_session_message({SessionClientMsg::Numeric{5}}),
       hex({0x02, 0x04, 0x05})},
      // Channel and text are separate columns, each its length column then its bytes.
      {"hub_chat", encode_hub_message({HubClientMsg::Chat{"g", "hi"}}),
       hex({0x01, 0x01, 0x67, 0x02, 0x68, 0x69})},
      {"hub_emote", encode_hub_message({HubClientMsg::Emote{"wave"}}),
       hex({0x02, 0x04, 0x77, 0x61, 0x76, 0x65})},
      {"hub_numeric", encode_hub_message({HubClientMsg::Numeric{70000}}),
       hex({0x03, 0x00, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) EXPECT_THAT(c.got, ElementsAreArray(c.wire)) << c.name;
}

// Only the hash and content version are set on the identity; the protocol, sim and worldgen
// numbers checked below are never passed in by the test.
TEST(ClientMessages, HelloFromIdentity) {
  ContentIdentity id;
  for (std::uint8_t i = 0; i < 32; ++i) id.content_hash[i] = i;
  id.content_version = 1;
  // The expected bytes spell this version out as length 05 and the characters 0.1.0, so a change
  // to kClientVersion must be matched there.
  const Hello hello = Hello::make(id, std::string(kClientVersion), "t");
  EXPECT_EQ(hello.protocol, 2);
  EXPECT_EQ(hello.sim, 1u);
  EXPECT_EQ(hello.worldgen, 1);

  // Tag 00, protocol 2 as two plain bytes without a header, sim as 04 01, then header 00, which
  // announces the hash as raw bytes. The values 0 to 31 follow unpacked.
  Bytes expected = hex({0x00, 0x02, 0x00, 0x04, 0x01, 0x00});
  for (int i = 0; i < 32; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  expected = cat(expected, hex({0x01, 0x00, 0x04, 0x01, 0x05, 0x30, 0x2E, 0x31, 0x2E, 0x30,
                                0x01, 0x74}));
  EXPECT_THAT(encode_hub_message({hello}), ElementsAreArray(expected));
  // Hello has tag 0 in both client message sets, so one expected array serves both encoders.
  EXPECT_THAT(encode_session_message({hello}), ElementsAreArray(expected));

  const auto back = decode_session_client_message(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<Hello>(back->value), hello);

  // An all-zero hash packs into bits with its own header; the server must still read it.
  Hello zero = Hello::make(ContentIdentity{}, "0.1.0", "");
  const Bytes wire = encode_hub_message({zero});
  // Offset 5 skips the tag (1 byte), the protocol (2) and the sim column (2). The hash then takes
  // header 0A and 32 one-bit items, which is 4 bytes instead of 32.
  EXPECT_THAT(std::vector<std::uint8_t>(wire.begin() + 5, wire.begin() + 10),
              ElementsAreArray(hex({0x0A, 0x00, 0x00, 0x00, 0x00})));
  EXPECT_EQ(std::get<Hello>(decode_hub_client_message(wire).value().value), zero);
}

TEST(RejectReasonText, MatchesEveryVariant) {
  using R = RejectReason;
  struct Case {
    RejectReason reason;
    std::string text;
  };
  // One row for each of the eight reasons, tags 0 to 7. The braces in the ServerError detail must
  // come out unchanged, so the detail may not be treated as a format string. An empty detail still
  // leaves the prefix with its trailing space.
  const Case cases[] = {
      {{R::UpdateRequired{9, 8, 7}}, "güncelleme gerekli"},
      {{R::InvalidTicket{}}, "geçersiz bilet"},
      {{R::TicketExpired{}}, "biletin süresi doldu"},
      {{R::WrongServer{}}, "bilet bu sunucu için değil"},
      {{R::ServerFull{}}, "sunucu dolu"},
      {{R::ExpeditionNotFound{}}, "sefer bulunamadı"},
      {{R::ExpeditionEnded{}}, "sefer sona erdi"},
      {{R::ServerError{"disk {} dolu"}}, "sunucu hatası: disk {} dolu"},
      {{R::ServerError{""}}, "sunucu hatası: "},
  };
  for (const Case& c : cases) {
    // The three numbers in UpdateRequired don't appear in its text; only the round trip below
    // shows that they are kept.
    EXPECT_EQ(text(c.reason), c.text);
    // Every reason survives the trip inside a refusal.
    const Bytes wire = encode_hub_server_message({HubServerMsg::Rejected{c.reason}});
    const auto back = decode_hub_message(wire);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(std::get<HubServerMsg::Rejected>(back->value).reason, c.reason);
  }
  EXPECT_EQ(text(ProtocolError::decode()), "mesaj kod çözme hatası");
  // The size is printed as plain digits, without grouping separators.
  EXPECT_EQ(text(ProtocolError::frame_too_large(4194305)), "çerçeve çok büyük: 4194305 bayt");
}

TEST(ServerMessages, TagsBeyondTheLastVariantFail) {
  struct Case {
    std::string name;
    Bytes wire;
    bool hub;
  };
  // Bad tags are tried at the outer level and nested. In the last row 02 selects the session
  // message, 04 05 is a u32 column holding 5, and 0B is the inner tag 11 that must make the whole
  // decode fail.
  const Case cases[] = {
      {"hub_tag_7", hex({0x07}), true},
      {"session_tag_9", hex({0x09}), false},
      {"reject_tag_8", hex({0x01, 0x08}), true},
      {"event_tag_11", hex({0x03, 0x0B}), false},
      {"entity_info_tag_11", hex({0x02, 0x04, 0x05, 0x0B}), false},
  };
  for (const Case& c : cases) {
    const bool ok = c.hub ? decode_hub_message(c.wire).has_value()
                          : decode_session_message(c.wire).has_value();
    EXPECT_FALSE(ok) << c.name;
  }
  // The last valid tags decode: a Closed with an empty reason, a field-less entity kind.
  EXPECT_TRUE(decode_hub_message(hex({0x06, 0x00})).has_value());
  EXPECT_TRUE(decode_session_message(hex({0x02, 0x04, 0x05, 0x09})).has_value());
  EXPECT_TRUE(decode_session_message(hex({0x01, 0x06})).has_value());
}

TEST(ServerMessages, OptionalKeysTakeBytesOnlyWhenPresent) {
  SessionWelcome w;
  w.world.chunk_base = "https://c/";
  Digest key{};
  key.fill(0x5A);
  // x runs from -3 to 2 and z from 0 to -5, so signed values are covered. Only indices 0, 2 and 4
  // get a key.
  for (int i = 0; i < 6; ++i) {
    ChunkRef r;
    r.x = i - 3;
    r.z = -i;
    r.kind = static_cast<ChunkKind>(i);
    r.id = std::string(64, 'a');
    if (i % 2 == 0) r.key = key;
    w.world.chunks.push_back(r);
  }
  // Must be encoded before the loop below clears the keys. The presence flags are written in both
  // encodings, so the size difference is the key column alone.
  const Bytes with_keys = encode_session_server_message({w});
  for (auto& r : w.world.chunks) r.key.reset();
  const Bytes without = encode_session_server_message({w});
  // Three keys of 32 equal bytes: one column, header, minimum and 96 zero bits.
  EXPECT_EQ(with_keys.size(), without.size() + 1 + 1 + 12);

  // Puts the keys back so that w matches what with_keys was made from. Choosing by kind instead of
  // index also ties Kind0, Kind2 and Kind4 to the values 0, 2 and 4.
  for (auto& r : w.world.chunks) {
    if (r.kind == ChunkKind::Kind0 || r.kind == ChunkKind::Kind2 || r.kind == ChunkKind::Kind4) {
      r.key = key;
    }
  }
  const auto back = decode_session_message(with_keys);
  ASSERT_TRUE(back.has_value());
  // A reference into back, valid only while back lives; the ASSERT above leaves the test before an
  // empty optional could be read.
  const auto& got = std::get<SessionWelcome>(back->value);
  EXPECT_EQ(got, w);
  EXPECT_EQ(got.world.chunks[5].kind, ChunkKind::Kind5);
  EXPECT_EQ(got.world.chunks[3].x, 0);
  EXPECT_EQ(got.world.chunks[5].z, -5);
}

TEST(ServerMessages, ProfileWithoutCrewHasNoUuidForIt) {
  // The other optional stays empty in both encodings, so any difference in size comes from crew.
  Profile p{uuid_of(1), "Ada", {"hat", "scarf"}, std::nullopt, std::nullopt};
  const Bytes without = encode_hub_server_message({HubServerMsg::Avatar{3, p}});
  Uuid crew;
  // Steps of 16 run from 0 to 240, too wide a range to pack into fewer bits. Equal or close bytes
  // would shrink the column and break the count of 17.
  for (std::size_t i = 0; i < 16; ++i) crew.bytes[i] = static_cast<std::uint8_t>(i * 16);
  p.crew = crew;
  const Bytes with = encode_hub_server_message({HubServerMsg::Avatar{3, p}});
  // The crew Uuid adds one byte column of 16 spread-out items: header 0 and 16 raw bytes.
  EXPECT_EQ(with.size(), without.size() + 17);
  EXPECT_EQ(std::get<HubServerMsg::Avatar>(decode_hub_message(with).value().value).profile, p);
  p.crew.reset();
  EXPECT_EQ(std::get<HubServerMsg::Avatar>(decode_hub_message(without).value().value).profile, p);
}

// Equal bytes pack into a short column that is easy to write by hand: filled(0x11) becomes header
// 09, minimum 11 and sixteen zero bits, 4 bytes in all. The value 1 is the exception, stored
// directly as bits under header 0A.
Uuid filled(std::uint8_t b) {
  Uuid u;
  u.bytes.fill(b);
  return u;
}

// Round trips cannot tell two swapped fields of one width apart, nor a field decoded at the
// wrong width by both sides; these bytes are worked out by hand from the column rules, with a
// distinct value in every field.
TEST(ServerMessages, FieldsTravelInOrderAtTheirWidths) {
  // 1ULL << 33 doesn't fit in 32 bits, so tick needs all eight bytes; the 02 lands in the fifth,
  // as the value is 2 times 2^32.
  hub_server::HubWelcome hub_welcome{"s1", 42, filled(0x11), 1ULL << 33, 30};

  SessionWelcome welcome;
  welcome.expedition_id = filled(0x01);
  welcome.crew_id = filled(0x02);
  welcome.crew_name = "c";
  welcome.net_id = 7;
  welcome.account = filled(0x03);
  // A u64 column, where header 04 means two bytes: 1000 is 0x03E8, written 04 E8 03. In a u32
  // column such as tick_hz the same header means one byte.
  welcome.tick = 1000;
  welcome.tick_hz = 30;
  welcome.world.origin_x = -2;
  welcome.world.origin_z = 3;
  welcome.world.radius = 12;
  welcome.world.extra = 0;
  welcome.world.chunk_base = "u/";
  Digest key{};
  key.fill(0x5A);
  welcome.world.chunks.push_back(ChunkRef{-1, 5, 6, ChunkKind::Kind4, "ab", key});
  welcome.tide = true;
  welcome.start_beacon = filled(0x04);
  welcome.crew.push_back(CrewMember{filled(0x05), "n", 2});
  // The opposite of tide, so swapping the two bools would change the bytes.
  welcome.resumed = false;

  Ended ended;
  ended.outcome = EndOutcome::Lost;
  ended.duration_s = 1.0f;
  ended.fuel_home = 2.0f;
  ended.fuel_delivered = 3.0f;
  // Holding the second variant costs one tag byte, 01, and then its own five fields. The last, 12,
  // is a u16 and is written as 0C 00 with no header.
  ended.items.push_back(ItemRecord{"i", 2, filled(0x06), filled(0x07), 8,
                                   ItemRecordExtra{ItemRecordExtra::Second{9, -3, 10, 11, 12}}});
  ended.discoveries.push_back(filled(0x08));
  ended.charted_chunks = 13;
  ended.extra = true;

  const GameEvent discovery{GameEvent::Discovery{filled(0x09), DiscoveryKind::Wonder, "a",
                                                 filled(0x0A), "b", true}};

  struct Case {
    std::string name;
    Bytes got;
    Bytes wire;
  };
  // The decode checks after the loop pick rows by index, so new rows belong at the end. The
  // discovery row is checked for encoding only.
  const Case cases[] = {
      {"hub_welcome", encode_hub_server_message({hub_welcome}),
       hex({0x00,                                            // tag
            0x02, 0x73, 0x31,                                // shard
            0x04, 0x2A,                                      // net_id
            0x09, 0x11, 0x00, 0x00,                          // account
            0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // tick, full width
            0x04, 0x1E})},                                   // tick_hz
      {"session_welcome", encode_session_server_message({welcome}),
       hex({0x00,                          // tag
            0x0A, 0xFF, 0xFF,              // expedition_id: sixteen 1s as bits
            0x09, 0x02, 0x00, 0x00,        // crew_id
            0x01, 0x63,                    // crew_name
            0x04, 0x07,                    // net_id
            0x09, 0x03, 0x00, 0x00,        // account
            0x04, 0xE8, 0x03,              // tick
            0x04, 0x1E,                    // tick_hz
            0x00, 0xFE, 0xFF, 0xFF, 0xFF,  // origin_x, negative: full width
            0x04, 0x03,                    // origin_z
            0x04, 0x0C,                    // radius
            0x06, 0x00,                    // the u64 not interpreted
            0x02, 0x75, 0x2F,              // chunk_base
            0x01,                          // chunks length
            0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // x
            0x04, 0x05,                    // z
            0x04, 0x06,                    // the u32 not interpreted
            0x04,                          // kind, base 6
            0x02, 0x61, 0x62,              // id
            0x01,                          // key present
            0x09, 0x5A, 0x00, 0x00, 0x00, 0x00,  // key
            0x01,                          // tide
            0x09, 0x04, 0x00, 0x00,        // start_beacon
            0x01,                          // crew length
            0x09, 0x05, 0x00, 0x00,        // member account
            0x01, 0x6E,                    // member name
            0x02,                          // member slot
            0x00})},                       // resumed
      {"ended", encode_session_server_message({ended}),
       hex({0x06,                          // tag
            0x01,                          // outcome lost
            0x00, 0x00, 0x80, 0x3F,        // duration_s, a column of its own
            0x00, 0x00, 0x00, 0x40,        // fuel_home
            0x00, 0x00, 0x40, 0x40,        // fuel_delivered
            0x01,                          // items length
            0x01, 0x69,                    // item
            0x04, 0x02,                    // count
            0x09, 0x06, 0x00, 0x00,        // first Uuid
            0x09, 0x07, 0x00, 0x00,        // second Uuid
            0x06, 0x08,                    // the u64
            0x01,                          // extra: second variant; the first's columns are empty
            0x06, 0x09,                    // u64
            0x00, 0xFD, 0xFF, 0xFF, 0xFF,  // i32 -3
            0x04, 0x0A,                    // i32
            0x04, 0x0B,                    // u32
            0x0C, 0x00,                    // u16
            0x01,                          // discoveries length
            0x09, 0x08, 0x00, 0x00,        // discovery
            0x04, 0x0D,                    // charted_chunks
            0x01})},                       // the bool not interpreted
      {"discovery_event", encode_session_server_message({SessionServerMsg::Event{discovery}}),
       hex({0x03,                          // tag
            0x00,                          // event tag
            0x09, 0x09, 0x00, 0x00,        // discovery
            0x02,                          // discovery_kind wonder, base 3
            0x01,                          // anchor present
            0x01, 0x61,                    // anchor
            0x09, 0x0A, 0x00, 0x00,        // by
            0x01, 0x62,                    // by_name
            0x01})},                       // already_claimed
  };
  for (const Case& c : cases) EXPECT_THAT(c.got, ElementsAreArray(c.wire)) << c.name;
  // Decodes the hand-written bytes rather than the encoder's output, so the decoder is tested on
  // its own. A failed decode or a different variant throws here and fails the test.
  EXPECT_EQ(std::get<hub_server::HubWelcome>(decode_hub_message(cases[0].wire).value().value),
            hub_welcome);
  EXPECT_EQ(std::get<SessionWelcome>(decode_session_message(cases[1].wire).value().value), welcome);
  EXPECT_EQ(std::get<Ended>(decode_session_message(cases[2].wire).value().value), ended);
}

// Default-built values are enough, since the name comes from which variant is held. Variants go
// through script_name, plain enums through name.
TEST(ScriptNames, FollowTheVariantOrder) {
  EXPECT_EQ(script_name(GameEvent{GameEvent::Discovery{}}), "discovery");
  EXPECT_EQ(script_name(GameEvent{GameEvent::LanternOut{}}), "lantern_out");
  EXPECT_EQ(script_name(GameEvent{GameEvent::Notice{}}), "notice");
  EXPECT_EQ(script_name(EntityInfo{EntityInfo::BeaconSite{}}), "beacon_site");
  EXPECT_EQ(script_name(EntityInfo{EntityInfo::FuelPickup{}}), "fuel_pickup");
  EXPECT_EQ(name(DiscoveryKind::FirstFire), "first_fire");
  EXPECT_EQ(name(EndOutcome::Lost), "lost");
}

}  // namespace
}  // namespace ves::protocol
