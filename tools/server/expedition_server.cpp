/*
 * Answers the stream messages of an expedition client and supplies the scripted entities, private
 * state and voice packets that GameServer::pump sends out. A valid Hello makes on_message create a
 * Peer; every later message is answered from that entry, and the other hooks read the same map.
 * GameServer calls these hooks with mutex_ already held, so none of them locks. The voice loop is
 * encoded once during construction, after which extras only picks packets from it by time.
 */
#include "expedition_server.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "content/content_hash.hpp"
#include "voice/voice_encoder.hpp"

namespace ves::local {
namespace {

// These ids must stay below the 201 and up that on_message gives to later connections, or an
// entity lookup would find the wrong one.
constexpr std::uint32_t kPlayerId = 101;
constexpr std::uint32_t kMateId = 102;
constexpr std::uint32_t kMothId = 103;
// The fixed seeds lie outside 0x30 to 0x6f, the range on_message uses for the accounts of later
// clients.
const protocol::Uuid kPlayerAccount = seeded_uuid(0x21);
const protocol::Uuid kMateAccount = seeded_uuid(0xa1);
const protocol::Uuid kServerAccount = seeded_uuid(0x00);
constexpr const char* kPlayerName = "Gezgin";
constexpr const char* kMateName = "Ayla";

// The tone: one second at 330 Hz with soft edges, then 0.5 s of silence, over and over.
constexpr std::size_t kToneFrames = 50;
// Must not be smaller than kToneFrames, because encode_tone writes that many entries into a vector
// of this length.
constexpr std::size_t kLoopFrames = 75;
constexpr auto kVoiceFrame = std::chrono::milliseconds(20);
// Frames sent at most in one pump after a stall; older ones are skipped, as a live voice would.
constexpr std::int64_t kVoiceCatchUp = 5;

using Msg = protocol::SessionServerMsg;

template <class M>
Bytes encode(M m) {
  return protocol::encode_session_server_message(Msg{std::move(m)});
}

// The result has kLoopFrames entries in every case. Without an encoder they are all empty, and
// extras then sends no voice at all.
std::vector<std::optional<Bytes>> encode_tone() {
  auto encoder = voice::VoiceEncoder::create(voice::VoiceConfig{});
  std::vector<std::optional<Bytes>> out(kLoopFrames);
  if (!encoder) return out;
  std::vector<float> frame(voice::kFrameSamples);
  const std::size_t total = kToneFrames * voice::kFrameSamples;
  for (std::size_t f = 0; f < kToneFrames; ++f) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
      // Counting samples across frames keeps the sine's phase continuous; restarting at each frame
      // would click at the joins.
      const std::size_t n = f * voice::kFrameSamples + i;
      const double t = double(n) / 48000.0;
      // Ramps over 2000 samples at both ends, about 42 ms at 48 kHz: n = 0 gives 0, n = 1000 gives
      // 0.5, and from 2000 on the 1.0 caps it until the tail.
      const double edge = std::min({1.0, double(n) / 2000.0, double(total - n) / 2000.0});
      frame[i] = float(0.35 * edge * std::sin(2.0 * std::numbers::pi * 330.0 * t));
    }
    // Tests both layers, the call's success and the presence of a packet; if either is missing the
    // entry stays empty, just like silence.
    if (auto packet = encoder->encode_frame(frame); packet && *packet) out[f] = std::move(**packet);
  }
  return out;
}

}  // namespace

// The content pointer is handed to the base by copy because the same argument list also reads
// tick_hz through it, and argument evaluation order is not fixed.
ExpeditionServer::ExpeditionServer(const testing::TestCertificate& certificate,
                                   std::shared_ptr<const content::Content> content, const Terrain& terrain,
                                   std::string chunk_base, std::string ticket)
    : GameServer(certificate, "veskaran-session/1", content->balance.expedition.tick_hz, terrain_region(terrain),
                 content),
      ticket_(std::move(ticket)),
      tone_(encode_tone()) {
  // world_ and content_hash_ are complete before start() lets messages in; on_message afterwards
  // only reads them.
  world_.origin_x = terrain.origin_x;
  world_.origin_z = terrain.origin_z;
  world_.radius = terrain.radius;
  world_.chunk_base = std::move(chunk_base);
  for (const auto& c : terrain.chunks) world_.chunks.push_back(c.ref);
  const auto hash = content::content_hash(*content_);
  std::copy(hash.begin(), hash.end(), content_hash_.begin());
  start();
}

// Once this body ends, the members go and on_message is pure virtual again, so the callbacks have
// to be gone first.
ExpeditionServer::~ExpeditionServer() { stop(); }

std::vector<Bytes> ExpeditionServer::on_message(std::size_t conn, const Bytes& payload) {
  auto msg = protocol::decode_session_client_message(payload);
  if (!msg) return {};
  auto it = peers_.find(conn);
  if (auto* hello = std::get_if<protocol::Hello>(&msg->value)) {
    // A repeated Hello is ignored, so it cannot reset the walker or count a second session.
    if (it != peers_.end()) return {};
    using Reason = protocol::RejectReason;
    // Checked before the ticket, so an outdated client learns that it must update even if its
    // ticket is wrong too. A rejection leaves no Peer behind, and another Hello on the connection
    // is judged afresh.
    if (hello->content_hash != content_hash_ || hello->protocol != protocol::kProtocolVersion)
      return {encode(Msg::Rejected{Reason{Reason::UpdateRequired{protocol::kProtocolVersion,
                                                                 content_->manifest.version, protocol::kSimVersion}}})};
    if (hello->ticket != ticket_) return {encode(Msg::Rejected{Reason{Reason::InvalidTicket{}}})};
    Peer& p = peers_[conn];
    p.welcomed = true;
    // The first client is the one the transcript follows; later ones (a server left running)
    // get ids and accounts of their own.
    p.net_id = conn == 0 ? kPlayerId : static_cast<std::uint32_t>(200 + conn);
    // The remainder keeps the seed within 0x30 to 0x6f: connection 1 gets 0x31, connection 63 gets
    // 0x6f.
    p.account = conn == 0 ? kPlayerAccount : seeded_uuid(static_cast<std::uint8_t>(0x30 + conn % 64));
    p.name = kPlayerName;
    p.welcomed_at = Clock::now();
    place(p, 32.0f, 32.0f);
    ++stats_.sessions;
    protocol::SessionWelcome w;
    w.expedition_id = seeded_uuid(0xe1);
    w.crew_id = seeded_uuid(0xc1);
    w.crew_name = "Kül Yürüyüşçüleri";
    w.net_id = p.net_id;
    w.account = p.account;
    // Comes from the same clock as snapshot and pong ticks, so the client sees a single timeline.
    w.tick = tick_at(Clock::now());
    w.tick_hz = tick_hz_;
    w.world = world_;
    w.start_beacon = seeded_uuid(0xb1);
    // The last numbers, 0 for the client and 1 for the mate, match those in the entity
    // descriptions below.
    w.crew = {{p.account, p.name, 0}, {kMateAccount, kMateName, 1}};
    return {encode(std::move(w)), encode(Msg::SessionChat{kMateAccount, kMateName, "Fenerini yak, yola çıkıyoruz."})};
  }
  if (it == peers_.end()) return {};
  const Peer& p = it->second;
  if (auto* chat = std::get_if<protocol::SessionClientMsg::Chat>(&msg->value)) {
    if (chat->text == "/konum") {
      char text[160];
      // last_seq tells the reader which inputs the printed position already includes.
      std::snprintf(text, sizeof text, "konum %.4f %.4f %.4f girdi %u", double(p.walker.x), double(p.walker.y),
                    double(p.walker.z), p.last_seq);
      return {encode(Msg::SessionChat{kServerAccount, "sunucu", text})};
    }
    return {encode(Msg::SessionChat{p.account, p.name, chat->text})};
  }
  if (auto* ask = std::get_if<protocol::SessionClientMsg::Numeric>(&msg->value)) {
    protocol::EntityInfo info;
    const Peer* asked = nullptr;
    // peers_ is keyed by connection, so finding a net id takes a scan. The scripted ids are tried
    // only when no client matches, and an unknown id gets no answer.
    for (const auto& [c, other] : peers_)
      if (other.welcomed && other.net_id == ask->id) asked = &other;
    if (asked != nullptr)
      info.value = protocol::EntityInfo::Player{asked->account, asked->name, 0, {}};
    else if (ask->id == kMateId)
      info.value = protocol::EntityInfo::Player{kMateAccount, kMateName, 1, {"cos.kemik_maske"}};
    else if (ask->id == kMothId)
      info.value = protocol::EntityInfo::Moth{};
    else
      return {};
    return {encode(Msg::EntityInfoMsg{ask->id, std::move(info)})};
  }
  return {};
}

// Positions depend on the elapsed time alone, so skipped ticks cause no drift.
std::vector<protocol::EntityState> ExpeditionServer::others(double seconds) {
  // The crew mate paces 24 m back and forth north of the start; the moth circles above.
  const double a = seconds * 0.4;
  // x swings between 20 and 44, one round trip taking 2π / 0.4, about 15.7 s. The cosine passed as
  // dx below is the sign of this motion, so the mate turns round at each end.
  const float mx = float(32.0 + 12.0 * std::sin(a)), mz = 46.0f;
  const float my = region_.height_at(mx, mz).value_or(0.0f);
  const double b = seconds * 0.7;
  // A circle of radius 10 around (32, 40). At b = 0 the moth is at (42, 40) heading along (0, 1),
  // the circle's tangent.
  const float fx = float(32.0 + 10.0 * std::cos(b)), fz = float(40.0 + 10.0 * std::sin(b));
  const float fy = region_.height_at(fx, fz).value_or(0.0f) + 3.0f;
  return {moving_entity(kMateId, protocol::EntityKind::Player, mx, my, mz, float(std::cos(a)), 0.0f, 100),
          moving_entity(kMothId, protocol::EntityKind::Moth, fx, fy, fz, float(-std::sin(b)), float(std::cos(b)), 0)};
}

std::optional<protocol::PlayerState> ExpeditionServer::private_state(const Peer& peer) {
  protocol::PlayerState m;
  m.state = protocol::LifeState::Active;
  m.fog = 0.3f;
  m.fuel = 80.0f;
  m.crew_fuel = 200.0f;
  m.lantern_tier = 1;
  m.lantern_lit = true;
  // Names the newest input included in the walker position of the same snapshot; both are read
  // under one lock.
  m.input_ack = peer.last_seq;
  return m;
}

std::vector<std::pair<std::size_t, Bytes>> ExpeditionServer::extras(Clock::time_point now) {
  std::vector<std::pair<std::size_t, Bytes>> out;
  // Integer division gives the index of the current 20 ms frame since the start; pumps within a
  // frame already handled return early.
  const std::int64_t frame = (now - start_) / kVoiceFrame;
  if (frame <= last_voice_frame_) return out;
  // With last_voice_frame_ at 10, frame 11 sends just itself, while a stall until frame 100 sends
  // 96 to 100.
  for (std::int64_t f = std::max(last_voice_frame_ + 1, frame - kVoiceCatchUp + 1); f <= frame; ++f) {
    const auto& packet = tone_[static_cast<std::size_t>(f) % kLoopFrames];
    // Silent frames send nothing, yet f still advances, so the sequence numbers show the gap.
    if (!packet) continue;
    for (const auto& [conn, peer] : peers_) {
      if (!peer.welcomed) continue;
      protocol::ServerDatagram::Voice v{kMateId, static_cast<std::uint32_t>(f), *packet};
      out.emplace_back(conn, protocol::encode_server_datagram(protocol::ServerDatagram{std::move(v)}));
      ++stats_.voice_out;
    }
  }
  // Advances even when nobody is connected, so a newcomer does not receive a backlog.
  last_voice_frame_ = frame;
  return out;
}

}  // namespace ves::local
