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

Uuid uuid_of(std::uint8_t seed) {
  Uuid u;
  for (std::size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return u;
}

TEST(ClientMessages, EncodeExactly) {
  struct Case {
    std::string name;
    Bytes got;
    Bytes wire;
  };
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

TEST(ClientMessages, HelloFromIdentity) {
  ContentIdentity id;
  for (std::uint8_t i = 0; i < 32; ++i) id.content_hash[i] = i;
  id.content_version = 1;
  const Hello hello = Hello::make(id, std::string(kClientVersion), "t");
  EXPECT_EQ(hello.protocol, 2);
  EXPECT_EQ(hello.sim, 1u);
  EXPECT_EQ(hello.worldgen, 1);

  Bytes expected = hex({0x00, 0x02, 0x00, 0x04, 0x01, 0x00});
  for (int i = 0; i < 32; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  expected = cat(expected, hex({0x01, 0x00, 0x04, 0x01, 0x05, 0x30, 0x2E, 0x31, 0x2E, 0x30,
                                0x01, 0x74}));
  EXPECT_THAT(encode_hub_message({hello}), ElementsAreArray(expected));
  EXPECT_THAT(encode_session_message({hello}), ElementsAreArray(expected));

  const auto back = decode_session_client_message(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<Hello>(back->value), hello);

  // An all-zero hash packs into bits with its own header; the server must still read it.
  Hello zero = Hello::make(ContentIdentity{}, "0.1.0", "");
  const Bytes wire = encode_hub_message({zero});
  EXPECT_THAT(std::vector<std::uint8_t>(wire.begin() + 5, wire.begin() + 10),
              ElementsAreArray(hex({0x0A, 0x00, 0x00, 0x00, 0x00})));
  EXPECT_EQ(std::get<Hello>(decode_hub_client_message(wire)->value), zero);
}

TEST(RejectReasonText, MatchesEveryVariant) {
  using R = RejectReason;
  struct Case {
    RejectReason reason;
    std::string text;
  };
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
    EXPECT_EQ(text(c.reason), c.text);
    // Every reason survives the trip inside a refusal.
    const Bytes wire = encode_hub_server_message({HubServerMsg::Rejected{c.reason}});
    const auto back = decode_hub_message(wire);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(std::get<HubServerMsg::Rejected>(back->value).reason, c.reason);
  }
  EXPECT_EQ(text(ProtocolError::decode()), "mesaj kod çözme hatası");
  EXPECT_EQ(text(ProtocolError::frame_too_large(4194305)), "çerçeve çok büyük: 4194305 bayt");
}

TEST(ServerMessages, TagsBeyondTheLastVariantFail) {
  struct Case {
    std::string name;
    Bytes wire;
    bool hub;
  };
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
  for (int i = 0; i < 6; ++i) {
    ChunkRef r;
    r.x = i - 3;
    r.z = -i;
    r.kind = static_cast<ChunkKind>(i);
    r.id = std::string(64, 'a');
    if (i % 2 == 0) r.key = key;
    w.world.chunks.push_back(r);
  }
  const Bytes with_keys = encode_session_server_message({w});
  for (auto& r : w.world.chunks) r.key.reset();
  const Bytes without = encode_session_server_message({w});
  // Three keys of 32 equal bytes: one column, header, minimum and 96 zero bits.
  EXPECT_EQ(with_keys.size(), without.size() + 1 + 1 + 12);

  for (auto& r : w.world.chunks) {
    if (r.kind == ChunkKind::Kind0 || r.kind == ChunkKind::Kind2 || r.kind == ChunkKind::Kind4) {
      r.key = key;
    }
  }
  const auto back = decode_session_message(with_keys);
  ASSERT_TRUE(back.has_value());
  const auto& got = std::get<SessionWelcome>(back->value);
  EXPECT_EQ(got, w);
  EXPECT_EQ(got.world.chunks[5].kind, ChunkKind::Kind5);
  EXPECT_EQ(got.world.chunks[3].x, 0);
  EXPECT_EQ(got.world.chunks[5].z, -5);
}

TEST(ServerMessages, ProfileWithoutCrewHasNoUuidForIt) {
  Profile p{uuid_of(1), "Ada", {"hat", "scarf"}, std::nullopt, std::nullopt};
  const Bytes without = encode_hub_server_message({HubServerMsg::Avatar{3, p}});
  Uuid crew;
  for (std::size_t i = 0; i < 16; ++i) crew.bytes[i] = static_cast<std::uint8_t>(i * 16);
  p.crew = crew;
  const Bytes with = encode_hub_server_message({HubServerMsg::Avatar{3, p}});
  // The crew Uuid adds one byte column of 16 spread-out items: header 0 and 16 raw bytes.
  EXPECT_EQ(with.size(), without.size() + 17);
  EXPECT_EQ(std::get<HubServerMsg::Avatar>(decode_hub_message(with)->value).profile, p);
  p.crew.reset();
  EXPECT_EQ(std::get<HubServerMsg::Avatar>(decode_hub_message(without)->value).profile, p);
}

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
