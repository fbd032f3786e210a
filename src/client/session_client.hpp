#pragma once
// The expedition node's network client. It connects to an expedition server, numbers and sends
// the player's inputs while predicting them, and on each poll applies whatever the transport and
// the chunk download have delivered since the last one. Everything runs on the engine's main
// thread and meets the runtime's tasks only through queues it never waits on; the one blocking
// step is the address lookup inside connect.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include "chunks/fetcher.hpp"
#include "client/interpolation.hpp"
#include "client/link.hpp"
#include "client/prediction.hpp"
#include "client/tick_clock.hpp"
#include "content/records.hpp"
#include "net/asio.hpp"
#include "net/protocols.hpp"
#include "net/queue.hpp"
#include "protocol/datagrams.hpp"
#include "protocol/messages.hpp"
#include "voice/voice_engine.hpp"
#include "world/chunk.hpp"
#include "world/region.hpp"

namespace ves::client {

// The protocol identifier an expedition server answers to.
inline constexpr std::string_view kSessionAlpn = net::SessionProtocol::kAlpn;
// The own entity's state bit that suspends prediction (carried, knocked back, teleported).
inline constexpr std::uint8_t kPredictionSuspendedBit = 0x10;

using net_link::kBadPin;
using net_link::kConnectFailed;
using net_link::kUnresolvedPrefix;
using net_link::resolve_address;

using SharedContent = std::shared_ptr<const content::Content>;
using OutcomeReceiver = net::OneShotReceiver<net::ConnectOutcome<net::SessionProtocol>>;

// What a poll reports, in the order the node checks for them.
struct SessionEvent final {
  struct Welcome {
    protocol::SessionWelcome welcome;
  };
  struct Rejected {
    protocol::RejectReason reason;
  };
  // Any server message besides the welcome and the rejection, unchanged.
  struct Message {
    protocol::SessionServerMsg message;
  };
  struct ChunkReady {
    std::int32_t x = 0;
    std::int32_t z = 0;
  };
  struct ChunkFailed {
    std::string text;
    std::int32_t x = 0;
    std::int32_t z = 0;
  };
  struct VoiceSpeaker {
    std::uint32_t net_id = 0;
  };
  struct Closed {
    std::string reason;
  };
  std::variant<Welcome, Rejected, Message, ChunkReady, ChunkFailed, VoiceSpeaker, Closed> value;
};

// The connection handles: the pending connect outcome, the live link, or nothing.
using LinkState = net_link::LinkState<net::SessionProtocol>;
namespace link_state = net_link::link_state;

// Starts one chunk download and gives its results' receiving end. The default runs the
// fetcher's download on the process runtime; tests hand results in themselves.
using DownloadStarter = std::function<net::Receiver<chunks::ChunkResult>(
    const chunks::ChunkFetcher& fetcher, std::string base, std::vector<protocol::ChunkRef> missing,
    std::int32_t centre_x, std::int32_t centre_z)>;

// Copies of the descriptors whose (x, z) is not yet held, in the welcome's order.
std::vector<protocol::ChunkRef> collect_missing_chunks(
    std::span<const protocol::ChunkRef> descriptors,
    const std::map<std::pair<std::int32_t, std::int32_t>, world::SharedChunk>& chunks);

class SessionClient final {
 public:
  using ChunkMap = std::map<std::pair<std::int32_t, std::int32_t>, world::SharedChunk>;

  // Resolves, checks the pin and prepares the chunk cache before anything reaches the network,
  // so a connect that fails has never shown the ticket to a server. `cache_dir` none: no disk
  // cache. Errors are display texts.
  static std::expected<SessionClient, std::string> connect(
      std::string_view address, std::string_view pin_text, std::string ticket, SharedContent content,
      std::optional<std::filesystem::path> cache_dir, std::string client_version);

  // A client waiting on `outcome`, as connect leaves it; for callers that start the session
  // task themselves (tests, a transport with other settings).
  SessionClient(SharedContent content, chunks::ChunkFetcher fetcher, OutcomeReceiver outcome,
                Instant now);

  // Applies everything delivered since the last call; never waits.
  std::vector<SessionEvent> poll() { return poll(std::chrono::steady_clock::now()); }
  std::vector<SessionEvent> poll(Instant now);

  // Numbers, predicts and queues the input; does nothing before the welcome or once closed.
  void send_input(protocol::InputFrame& frame);
  void send_chat(std::string text);
  void request_entity_info(std::uint32_t entity_id);
  void push_voice_capture(std::span<const float> samples, std::uint32_t rate);
  // Queues the leave message and the close, and lets go of the connection.
  void leave();

  std::vector<InterpolatedEntity> entities() const { return entities(std::chrono::steady_clock::now()); }
  std::vector<InterpolatedEntity> entities(Instant now) const;
  std::optional<Vec3f> local_position() const;
  double server_tick() const { return server_tick(std::chrono::steady_clock::now()); }
  double server_tick(Instant now) const { return clock.now(now); }
  void voice_pull(std::uint32_t net_id, std::span<float> out) {
    voice_pull(net_id, out, std::chrono::steady_clock::now());
  }
  void voice_pull(std::uint32_t net_id, std::span<float> out, Instant now) { voice.pull(net_id, out, now); }

  // The state the node reads directly.
  LinkState link{link_state::Closed{}};
  LocalPrediction prediction{};
  SnapshotBuffer snapshots{};
  voice::VoiceEngine voice{};
  chunks::ChunkFetcher fetcher{};
  std::optional<world::Region> region{};
  TickClock clock{};
  std::optional<protocol::EntityState> own_entity{};
  SharedContent content{};
  ChunkMap chunks{};
  std::map<std::uint32_t, protocol::EntityInfo> entity_info{};
  std::optional<net::Receiver<chunks::ChunkResult>> chunk_results{};
  std::optional<protocol::SessionWelcome> welcome{};
  double rtt_ms = 0.0;
  std::optional<protocol::PlayerState> me{};
  std::uint32_t input_seq = 0;
  content::Modifiers modifiers{};
  bool closed = false;
  DownloadStarter start_download{};

 private:
  bool predicting() const noexcept;
  float step_dt() const noexcept;
  void queue(net::ExpeditionCommand command);
  bool connected() const noexcept {
    return std::holds_alternative<link_state::Connected<net::SessionProtocol>>(link);
  }
  // Returns false when the event ended the session and the rest of the batch is to be dropped.
  bool apply(net::ExpeditionEvent& event, Instant now, std::vector<SessionEvent>& out);
  bool apply_welcome(const protocol::SessionWelcome& w, Instant now, std::vector<SessionEvent>& out);
  void apply_snapshot(const protocol::AppliedSnapshot& s, Instant now);
  void drain_chunks(std::vector<SessionEvent>& out);
};

}  // namespace ves::client
