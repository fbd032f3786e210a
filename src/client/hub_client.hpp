#pragma once
// The lobby's network client. It follows the expedition client with less machinery: the
// terrain is the fixed lobby region, the avatar carries nothing, and the prediction is pulled
// back by snapping to the server rather than by replaying inputs. `poll` hands back the hub's
// own server messages; a connection that cannot be made or has ended appears as the hub's
// close message.
//
// Engine thread only. The client meets the transport's tasks only through the connect outcome
// and its link's two queues, and never waits on them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/interpolation.hpp"
#include "client/link.hpp"
#include "client/prediction.hpp"
#include "client/tick_clock.hpp"
#include "content/records.hpp"
#include "net/protocols.hpp"
#include "protocol/messages.hpp"
#include "world/region.hpp"

namespace ves::client {

// The hub's rate until its welcome says otherwise.
inline constexpr std::uint32_t kHubInitialTickHz = net::HubProtocol::kTickRate;
// Bounds of the rate the client steps at, as the content allows for an expedition: the rate
// comes from the server, and a huge one would have the node step and send millions of inputs a
// frame, while 0 would never step.
inline constexpr std::uint32_t kHubMinTickHz = 1;
inline constexpr std::uint32_t kHubMaxTickHz = 120;
// A prediction further than this (metres, horizontally) from the server is snapped back to it.
inline constexpr float kHubSnapDistance = 2.5f;

// A welcome's rate as the client steps at it.
constexpr std::uint32_t bounded_hub_tick_hz(std::uint32_t welcome_hz) noexcept {
  return welcome_hz < kHubMinTickHz ? kHubMinTickHz : (welcome_hz > kHubMaxTickHz ? kHubMaxTickHz : welcome_hz);
}

using ContentHandle = std::shared_ptr<const content::Content>;
using HubLinkState = net_link::LinkState<net::HubProtocol>;
// Readings of the monotonic clock; tests pass their own.
using NowFn = std::function<Instant()>;

class HubClient final {
 public:
  // Resolves the address, reads the fingerprint and starts the connection, in that order, so
  // that a local failure never reaches the server. Returns the display text of the failing
  // step. Blocks for the address lookup only.
  static std::expected<HubClient, std::string> connect(std::string_view address, std::string_view cert_sha256,
                                                       std::string ticket, ContentHandle content,
                                                       std::string client_version);

  // A client waiting on `outcome`, with everything else as a new connection has it. `connect`
  // ends here; tests use it to play the transport's part themselves.
  HubClient(net::OneShotReceiver<net::ConnectOutcome<net::HubProtocol>> outcome, ContentHandle content,
            NowFn now = {});

  // Applies what the transport delivered since the last call; returns the server's messages,
  // in arrival order, and the close message of a failed or ended connection.
  std::vector<protocol::HubServerMsg> poll();

  // After the welcome and before close: numbers the frame (filling in its seq), predicts it
  // once prediction is active, and queues it while connected.
  void send_input(protocol::InputFrame& frame);

  void chat(std::string channel, std::string text);
  void emote(std::string emote);

  // Queues the leave message and the close while connected, then lets go of the connection in
  // every state. No close message follows.
  void leave();

  // Every avatar of the newest snapshot at the render tick; the own one at its predicted place
  // once prediction is active.
  std::vector<InterpolatedEntity> interpolated_players() const;

  void decay_offset(float dt) noexcept { prediction_.decay_offset(dt); }

  const std::optional<protocol::HubServerMsg::HubWelcome>& welcome() const noexcept { return welcome_; }
  const std::map<std::uint32_t, protocol::Profile>& avatars() const noexcept { return avatars_; }
  bool closed() const noexcept { return closed_; }
  const LocalPrediction& prediction() const noexcept { return prediction_; }
  // The rate the node steps at: kHubInitialTickHz, then the welcome's within the bounds.
  std::uint32_t tick_hz() const noexcept { return tick_hz_; }
  std::uint32_t input_seq() const noexcept { return input_seq_; }
  const TickClock& clock() const noexcept { return clock_; }
  const std::optional<protocol::EntityState>& own_entity() const noexcept { return own_entity_; }
  const SnapshotBuffer& snapshots() const noexcept { return snapshots_; }
  const world::Region& region() const noexcept { return region_; }
  bool connected() const noexcept { return std::holds_alternative<net_link::link_state::Connected<net::HubProtocol>>(link_); }

 private:
  void apply_snapshot(const protocol::AppliedSnapshot& snapshot, Instant reading);

  NowFn now_{};
  HubLinkState link_{};
  world::Region region_;
  LocalPrediction prediction_{};
  SnapshotBuffer snapshots_{};
  std::optional<protocol::HubServerMsg::HubWelcome> welcome_{};
  TickClock clock_{};
  std::optional<protocol::EntityState> own_entity_{};
  ContentHandle content_{};
  std::map<std::uint32_t, protocol::Profile> avatars_{};
  std::uint32_t input_seq_ = 0;
  std::uint32_t tick_hz_ = kHubInitialTickHz;
  bool closed_ = false;
};

}  // namespace ves::client
