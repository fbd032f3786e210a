/*
 * Runs the lobby session as a state machine that its caller drives by polling. The connection
 * attempt runs in the background; each poll first advances the link, then drains its events into
 * the welcome, the avatar table, the tick clock, the own entity and the snapshot buffer. Until the
 * welcome arrives, inputs are not sent, no own entity is found and prediction stays inactive. When
 * players are listed for drawing, positions come from the buffered snapshots, except that an
 * active prediction supplies the own one.
 */
#include "client/hub_client.hpp"

#include <cmath>
#include <utility>

#include "content/content_hash.hpp"
#include "net/pin.hpp"
#include "net/runtime.hpp"
#include "world/movement.hpp"

namespace ves::client {

namespace {

using namespace net_link;
using Hub = net::HubProtocol;
using Event = net::HubEvent;
using Command = net::HubCommand;
using Msg = protocol::HubServerMsg;

// Gives a local failure the same type as the server's own close, so a caller of poll handles one
// kind of ending.
protocol::HubServerMsg closed_message(std::string reason) { return Msg{Msg::Closed{std::move(reason)}}; }

Instant steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

// `content` must not be null: it is dereferenced for the identity before anything else. A returned
// client means just that the attempt was started; a connection that then fails is reported by
// poll.
std::expected<HubClient, std::string> HubClient::connect(std::string_view address, std::string_view cert_sha256,
                                                         std::string ticket, ContentHandle content,
                                                         std::string client_version) {
  protocol::ContentIdentity identity;
  identity.content_hash = content::content_hash(*content);
  identity.content_version = content->manifest.version;
  auto server = resolve_address(address);
  if (!server) return std::unexpected(std::move(server.error()));
  auto pin = net::parse_pin(cert_sha256);
  if (!pin) return std::unexpected(std::string(kBadPin));
  net::ensure_crypto_provider();
  auto& rt = net::runtime();
  auto hello = protocol::Hello::make(identity, std::move(client_version), std::move(ticket));
  auto outcome = net::spawn_session<Hub>(rt, *server, *pin, std::string(Hub::kAlpn),
                                         protocol::HubClientMsg{std::move(hello)}, kHubInitialTickHz);
  return HubClient(std::move(outcome), std::move(content));
}

// clock_ calls now_() while it is being built, so now_ has to stay declared ahead of it in the
// class. An empty `now` falls back to the steady clock.
HubClient::HubClient(net::OneShotReceiver<net::ConnectOutcome<Hub>> outcome, ContentHandle content, NowFn now)
    : now_(now ? std::move(now) : NowFn(steady_now)),
      link_(link_state::Connecting<Hub>{std::move(outcome)}),
      region_(world::build_hub_region()),
      clock_(static_cast<double>(kHubInitialTickHz), now_()),
      content_(std::move(content)) {}

std::vector<protocol::HubServerMsg> HubClient::poll() {
  std::vector<Msg> out;
  std::string failure;
  switch (advance_link(link_, failure)) {
    case LinkStep::Waiting:
      return out;
    case LinkStep::Failed:
      // advance_link has already moved the link to Closed, so later polls end in Waiting and the
      // failure is reported once.
      closed_ = true;
      out.push_back(closed_message(std::move(failure)));
      return out;
    case LinkStep::Connected:
      break;
  }
  auto events = take_events(link_);
  if (events.empty()) return out;
  // One reading serves the whole batch: events taken together count as having arrived at the same
  // moment.
  const Instant reading = now_();
  for (auto& event : events) {
    if (auto* m = std::get_if<Event::Message>(&event.value)) {
      if (auto* w = std::get_if<Msg::HubWelcome>(&m->message.value)) {
        tick_hz_ = bounded_hub_tick_hz(w->tick_hz);
        clock_.restart(w->tick, w->tick_hz, reading);
        // Copied rather than moved, because the message itself still goes into the result below.
        welcome_ = *w;
      } else if (auto* a = std::get_if<Msg::Avatar>(&m->message.value)) {
        avatars_.insert_or_assign(a->id, a->profile);
      }
      // Rejections, chat, emotes, notices and the server's close message pass unchanged; the
      // close message leaves the connection as it is.
      out.push_back(std::move(m->message));
    } else if (auto* s = std::get_if<Event::Snapshot>(&event.value)) {
      if (s->snapshot) apply_snapshot(*s->snapshot, reading);
    } else if (auto* c = std::get_if<Event::Clock>(&event.value)) {
      clock_.sample(c->server_tick, reading);
    } else if (auto* closed = std::get_if<Event::Closed>(&event.value)) {
      closed_ = true;
      out.push_back(closed_message(std::move(closed->reason)));
    }
    // The hub has no voice: its packets are dropped.
  }
  return out;
}

void HubClient::apply_snapshot(const protocol::AppliedSnapshot& snapshot, Instant reading) {
  clock_.on_snapshot(snapshot.tick, reading);
  // Cleared first so that no state from an older snapshot lingers: it stays empty before the
  // welcome, without an entity map, or when the map lacks the own id.
  own_entity_.reset();
  if (welcome_ && snapshot.entities) {
    if (auto it = snapshot.entities->find(welcome_->net_id); it != snapshot.entities->end()) own_entity_ = it->second;
  }
  if (own_entity_) {
    const Vec3f server{metres(own_entity_->x), metres(own_entity_->y), metres(own_entity_->z)};
    // The drift is measured from the displayed position, fading offset included. Being off by 2 m
    // in x and 1 m in z gives 2.24 and is left alone; 2 m in both gives 2.83 and snaps.
    const Vec3f shown = prediction_.displayed();
    const float dz = shown.z - server.z;
    const float dx = shown.x - server.x;
    // Vertical error is the terrain's business: only horizontal drift snaps.
    if (!prediction_.active() || std::sqrt(dz * dz + dx * dx) > kHubSnapDistance) prediction_.reset(server);
  }
  snapshots_.append(snapshot);
}

void HubClient::send_input(protocol::InputFrame& frame) {
  if (!welcome_ || closed_) return;
  ++input_seq_;  // unsigned: wraps
  frame.seq = input_seq_;
  // Until a snapshot has placed the player, the frame is still numbered and queued, just not
  // stepped locally. The welcome has bounded tick_hz_ to 1 to 120 by now, so the step is at most
  // one second and never divides by zero.
  if (prediction_.active()) {
    const auto ctx = world::MoveContext::create(region_, content_->balance.movement, content::Modifiers{}, 0.0f, false);
    prediction_.predict(frame, ctx, 1.0f / static_cast<float>(tick_hz_));
  }
  queue_command(link_, Command{Command::Input{frame}});
}

void HubClient::chat(std::string channel, std::string text) {
  queue_command(link_, Command{Command::Send{protocol::HubClientMsg{
                           protocol::HubClientMsg::Chat{std::move(channel), std::move(text)}}}});
}

void HubClient::emote(std::string emote) {
  queue_command(link_, Command{Command::Send{protocol::HubClientMsg{protocol::HubClientMsg::Emote{std::move(emote)}}}});
}

void HubClient::leave() {
  // Both commands must be queued before the link becomes Closed, since queue_command drops
  // whatever arrives in another state.
  queue_command(link_, Command{Command::Send{protocol::HubClientMsg{protocol::HubClientMsg::Leave{}}}});
  queue_command(link_, Command{Command::Close{}});
  link_ = link_state::Closed{};
  closed_ = true;
}

std::vector<InterpolatedEntity> HubClient::interpolated_players() const {
  auto list = sample_snapshots(snapshots_, render_tick(clock_, now_(), kHubRenderDelay));
  if (prediction_.active() && welcome_) {
    // Just the position is replaced; yaw, state and value of the own avatar remain those of the
    // snapshots.
    const Vec3f shown = prediction_.displayed();
    for (auto& e : list) {
      if (e.id != welcome_->net_id) continue;
      e.x = shown.x;
      e.y = shown.y;
      e.z = shown.z;
    }
  }
  return list;
}

}  // namespace ves::client
