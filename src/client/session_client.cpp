/*
 * Runs an expedition session from the client's side, turning the player's actions into queued
 * commands and the transport's events into state the game reads. connect makes the local checks,
 * starts the session task and returns a client that is still connecting. Each poll then advances
 * the link, applies the delivered events in order and collects finished chunks last. The welcome
 * is the turning point: it builds the region, restarts the clock and starts the chunk download,
 * and inputs and voice are held back until it has come. Snapshots after it refresh own_entity, me
 * and the prediction, from which local_position and entities take what is shown.
 */
#include "client/session_client.hpp"

#include "content/content_hash.hpp"
#include "net/pin.hpp"
#include "net/runtime.hpp"
#include "net/session.hpp"

namespace ves::client {
namespace {

using Command = net::ExpeditionCommand;
using Event = net::ExpeditionEvent;

// The voice settings of an expedition: the built-in encoder and jitter settings.
voice::VoiceEngine make_voice() {
  // The constructor builds the voice member from this, so these values hold for clients made by
  // connect and for those made directly.
  voice::VoiceConfig config{};
  config.bitrate = 24000;
  config.complexity = 9;
  config.fec = true;
  config.dtx = true;
  voice::JitterConfig jitter{};
  jitter.min_depth = 3;
  jitter.max_depth = 8;
  jitter.max_gap = 3;
  return voice::VoiceEngine::with_config(config, jitter);
}

Vec3f position_of(const protocol::EntityState& e) noexcept { return {metres(e.x), metres(e.y), metres(e.z)}; }

// An absent entity counts as not suspended, so a caller that needs the entity has to test for it
// as well. A state of 0x13 has the bit set and gives true; 0x0f gives false.
bool suspended(const std::optional<protocol::EntityState>& own) noexcept {
  return own && (own->state & kPredictionSuspendedBit) != 0;
}

net::Receiver<chunks::ChunkResult> download_on_runtime(const chunks::ChunkFetcher& fetcher, std::string base,
                                                       std::vector<protocol::ChunkRef> missing,
                                                       std::int32_t centre_x, std::int32_t centre_z) {
  // Fills in the two arguments DownloadStarter leaves out, the process runtime and the download
  // limit; the rest passes straight through.
  return fetcher.spawn_download(net::runtime(), std::move(base), std::move(missing), centre_x, centre_z,
                                chunks::kDownloadLimit);
}

}  // namespace

// Coordinates alone decide. With (1, 0) held, descriptors (0, 0), (1, 0), (2, 0) give (0, 0) and
// (2, 0); a descriptor listed twice and not held comes back twice.
std::vector<protocol::ChunkRef> collect_missing_chunks(std::span<const protocol::ChunkRef> descriptors,
                                                       const SessionClient::ChunkMap& chunks) {
  std::vector<protocol::ChunkRef> missing;
  for (const auto& d : descriptors) {
    if (!chunks.contains({d.x, d.z})) missing.push_back(d);
  }
  return missing;
}

// `content` must not be null, as it is read at once. Success means only that the session task was
// started; whether the server was reached shows in a later poll.
std::expected<SessionClient, std::string> SessionClient::connect(std::string_view address, std::string_view pin_text,
                                                                 std::string ticket, SharedContent content,
                                                                 std::optional<std::filesystem::path> cache_dir,
                                                                 std::string client_version) {
  protocol::ContentIdentity identity{};
  identity.content_hash = content::content_hash(*content);
  identity.content_version = content->manifest.version;

  auto server = resolve_address(address);
  if (!server) return std::unexpected(std::move(server.error()));
  const auto pin = net::parse_pin(pin_text);
  if (!pin) return std::unexpected(std::string(kBadPin));
  // Every local step that can fail comes before the session task starts.
  auto fetcher = chunks::ChunkFetcher::create(std::move(cache_dir));
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));

  net::ensure_crypto_provider();
  auto& rt = net::runtime();
  // Read out now because the return statement moves `content` into the client.
  const std::uint32_t tick_hz = content->balance.expedition.tick_hz;
  protocol::SessionClientMsg hello{protocol::Hello::make(identity, std::move(client_version), std::move(ticket))};
  auto outcome = net::spawn_session<net::SessionProtocol>(rt, *server, *pin, std::string(kSessionAlpn),
                                                          std::move(hello), tick_hz);
  return SessionClient(std::move(content), std::move(*fetcher), std::move(outcome), std::chrono::steady_clock::now());
}

// Members are initialised in the order the class declares them, and clock is declared before
// content, so clock reads the tick rate before `content_` is moved from. Declaring content first
// would make that read go through a null pointer.
SessionClient::SessionClient(SharedContent content_, chunks::ChunkFetcher fetcher_, OutcomeReceiver outcome,
                             Instant now)
    : link{link_state::Connecting<net::SessionProtocol>{std::move(outcome)}},
      voice(make_voice()),
      fetcher(std::move(fetcher_)),
      clock(static_cast<double>(content_->balance.expedition.tick_hz), now),
      content(std::move(content_)),
      start_download(download_on_runtime) {}

// True guarantees that me and region hold values, which send_input relies on when it dereferences
// both.
bool SessionClient::predicting() const noexcept {
  return me && me->state == protocol::LifeState::Active && !suspended(own_entity) && region;
}

// A rate of 20 gives 0.05 s. Prediction and reconciliation both take their step from here, so an
// input covers the same time in each. A rate of 0 is reported by validate_balance.
float SessionClient::step_dt() const noexcept {
  return 1.0f / static_cast<float>(content->balance.expedition.tick_hz);
}

void SessionClient::queue(Command command) {
  net_link::queue_command(link, std::move(command));
}

// A refused frame leaves input_seq alone, so the numbers sent have no gaps; the first is 1. The
// number is set before predicting, so the prediction and the server know the input by the same
// one. While prediction is off, the frame is still numbered and sent.
void SessionClient::send_input(protocol::InputFrame& frame) {
  if (!welcome || closed) return;
  ++input_seq;  // unsigned: wraps
  frame.seq = input_seq;
  if (predicting()) {
    const auto ctx = world::MoveContext::create(*region, content->balance.movement, modifiers, me->carry_kg,
                                                me->carrying.has_value());
    prediction.predict(frame, ctx, step_dt());
  }
  queue(Command{Command::Input{frame}});
}

void SessionClient::send_chat(std::string text) {
  queue(Command{Command::Send{protocol::SessionClientMsg{protocol::SessionClientMsg::Chat{std::move(text)}}}});
}

// Returns at once; entity info that arrives is stored by apply under its id.
void SessionClient::request_entity_info(std::uint32_t entity_id) {
  queue(Command{Command::Send{protocol::SessionClientMsg{protocol::SessionClientMsg::Numeric{entity_id}}}});
}

// Samples go through the voice engine even before the welcome or after the close; the packets made
// then are dropped here.
void SessionClient::push_voice_capture(std::span<const float> samples, std::uint32_t rate) {
  auto packets = voice.push_capture(samples, rate);
  if (!welcome || closed || !connected()) return;
  for (auto& p : packets) queue(Command{Command::Voice{p.seq, std::move(p.bytes)}});
}

// The commands are queued before `link` is overwritten, since that assignment lets go of the
// handles they travel through. A client still connecting only drops its pending outcome.
void SessionClient::leave() {
  if (connected()) {
    queue(Command{Command::Send{protocol::SessionClientMsg{protocol::SessionClientMsg::Leave{}}}});
    queue(Command{Command::Close{}});
  }
  link = link_state::Closed{};
  closed = true;
}

// Falls back to the last snapshot's position while prediction is suspended or not yet active, and
// to none when that snapshot lacked the own entity.
std::optional<Vec3f> SessionClient::local_position() const {
  if (prediction.active() && predicting()) return prediction.displayed();
  if (own_entity) return position_of(*own_entity);
  return std::nullopt;
}

// Others are shown at a delayed render tick, but the own entity's position is overwritten with the
// local one so that the player's movement shows without that delay. If the own entity is not in
// the sampled list, none is added.
std::vector<InterpolatedEntity> SessionClient::entities(Instant now) const {
  auto list = sample_snapshots(snapshots, render_tick(clock, now, kExpeditionRenderDelay));
  if (!welcome) return list;
  const auto pos = local_position();
  if (!pos) return list;
  for (auto& e : list) {
    if (e.id != welcome->net_id) continue;
    e.x = pos->x;
    e.y = pos->y;
    e.z = pos->z;
  }
  return list;
}

std::vector<SessionEvent> SessionClient::poll(Instant now) {
  std::vector<SessionEvent> out;
  std::string failure;
  if (net_link::advance_link(link, failure) == net_link::LinkStep::Failed) {
    closed = true;
    out.push_back({SessionEvent::Closed{std::move(failure)}});
  }
  // The batch is held apart from the link because apply_welcome may replace `link` while this loop
  // is running.
  auto batch = net_link::take_events(link);
  for (auto& e : batch) {
    if (!apply(e, now, out)) break;
  }
  drain_chunks(out);
  return out;
}

// Gives false only for a welcome whose region cannot be created. A rejection or a Closed event
// returns true, so the events behind it are still applied.
bool SessionClient::apply(Event& event, Instant now, std::vector<SessionEvent>& out) {
  using Msg = protocol::SessionServerMsg;
  if (auto* m = std::get_if<Event::Message>(&event.value)) {
    if (auto* w = std::get_if<protocol::SessionWelcome>(&m->message.value)) return apply_welcome(*w, now, out);
    if (auto* r = std::get_if<Msg::Rejected>(&m->message.value)) {
      out.push_back({SessionEvent::Rejected{std::move(r->reason)}});
      return true;
    }
    if (auto* info = std::get_if<Msg::EntityInfoMsg>(&m->message.value)) {
      entity_info.insert_or_assign(info->id, info->info);
    }
    // The message is moved away here, so anything kept from it, like the entity info above, has to
    // be copied first.
    out.push_back({SessionEvent::Message{std::move(m->message)}});
  } else if (auto* s = std::get_if<Event::Snapshot>(&event.value)) {
    if (s->snapshot) apply_snapshot(*s->snapshot, now);
  } else if (auto* c = std::get_if<Event::Clock>(&event.value)) {
    rtt_ms = c->rtt_ms;
    clock.sample(c->server_tick, now);
  } else if (auto* v = std::get_if<Event::VoicePacket>(&event.value)) {
    if (voice.receive_packet(v->net_id, v->seq, std::move(v->payload), now)) {
      out.push_back({SessionEvent::VoiceSpeaker{v->net_id}});
    }
  } else if (auto* closing = std::get_if<Event::Closed>(&event.value)) {
    closed = true;
    out.push_back({SessionEvent::Closed{std::move(closing->reason)}});
  }
  return true;
}

// The region is created before any other state changes, so a refused radius leaves the old region,
// clock and welcome as they were. Chunks held from an earlier welcome are put into the new region,
// and only the others are downloaded.
bool SessionClient::apply_welcome(const protocol::SessionWelcome& w, Instant now, std::vector<SessionEvent>& out) {
  // The radius comes from the server: a grid beyond the region's bound is never allocated, and a
  // server that asks for one is left.
  auto fresh = world::Region::create(w.world.origin_x, w.world.origin_z, w.world.radius);
  if (!fresh) {
    queue(Command{Command::Close{}});
    link = link_state::Closed{};
    closed = true;
    out.push_back({SessionEvent::Closed{world::text(fresh.error())}});
    return false;
  }
  fresh->set_tide(w.tide);
  for (const auto& [key, chunk] : chunks) fresh->insert(chunk, false);
  region = std::move(*fresh);
  welcome = w;
  clock.restart(w.tick, w.tick_hz, now);
  auto missing = collect_missing_chunks(w.world.chunks, chunks);
  // The previous download ends at its next result once its receiver is gone.
  chunk_results.reset();
  chunk_results = start_download(fetcher, w.world.chunk_base, std::move(missing), w.world.origin_x, w.world.origin_z);
  out.push_back({SessionEvent::Welcome{w}});
  return true;
}

void SessionClient::apply_snapshot(const protocol::AppliedSnapshot& s, Instant now) {
  clock.on_snapshot(s.tick, now);
  // Cleared first, so a snapshot without the own entity does not leave an old position behind.
  own_entity.reset();
  if (welcome && s.entities) {
    if (auto it = s.entities->find(welcome->net_id); it != s.entities->end()) own_entity = it->second;
  }
  if (s.me) {
    const auto& m = *s.me;
    if (region && own_entity) {
      const Vec3f pos = position_of(*own_entity);
      // Tests `m` and not `me`, which still holds the previous snapshot's state until the end of
      // this block. While the server moves the player itself, the prediction is put at the
      // server's position instead of being reconciled.
      if (suspended(own_entity) || m.state != protocol::LifeState::Active) {
        prediction.reset(pos);
      } else {
        const auto ctx = world::MoveContext::create(*region, content->balance.movement, modifiers, m.carry_kg,
                                                    m.carrying.has_value());
        // With input_seq at 12 and an acknowledgement of 9, inputs 10 to 12 are still on their way
        // and not yet part of `pos`.
        prediction.reconcile(pos, m.input_ack, ctx, step_dt());
      }
    }
    me = m;
  }
  snapshots.append(s);
}

// Takes results until the queue gives something other than a result, so one call may report
// several chunks and none is waited for.
void SessionClient::drain_chunks(std::vector<SessionEvent>& out) {
  if (!chunk_results) return;
  for (;;) {
    auto item = chunk_results->try_receive();
    auto* r = std::get_if<chunks::ChunkResult>(&item);
    if (r == nullptr) return;
    if (r->outcome) {
      // The region is served first because the next line moves the chunk into the map, which
      // outlives the region and refills the next one.
      if (region) region->insert(*r->outcome, false);
      chunks.insert_or_assign({r->x, r->z}, std::move(*r->outcome));
      out.push_back({SessionEvent::ChunkReady{r->x, r->z}});
    } else {
      // A failed chunk stays out of `chunks`, so a later welcome that lists it requests it again.
      out.push_back({SessionEvent::ChunkFailed{std::move(r->outcome.error()), r->x, r->z}});
    }
  }
}

}  // namespace ves::client
