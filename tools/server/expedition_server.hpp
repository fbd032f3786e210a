#pragma once
// The local expedition: welcomes a client holding the ticket the hub handed out (and the same
// content), lists the terrain's chunks with their keys, walks the player by its inputs, moves a
// crew mate and a moth, answers entity descriptions, echoes chat ("/konum" answers with the
// server's own position of the player) and plays a short tone loop as the crew mate's voice.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_server.hpp"
#include "terrain.hpp"

namespace ves::local {

class ExpeditionServer final : public GameServer {
 public:
  ExpeditionServer(const testing::TestCertificate& certificate, std::shared_ptr<const content::Content> content,
                   const Terrain& terrain, std::string chunk_base, std::string ticket);
  ~ExpeditionServer() override;

 private:
  std::vector<Bytes> on_message(std::size_t conn, const Bytes& payload) override;
  std::vector<protocol::EntityState> others(double seconds) override;
  std::optional<protocol::PlayerState> private_state(const Peer& peer) override;
  std::vector<std::pair<std::size_t, Bytes>> extras(Clock::time_point now) override;

  const std::string ticket_;
  protocol::WorldInfo world_{};
  protocol::Digest content_hash_{};
  // One loop of the crew mate's voice, a packet per 20 ms frame (none where the encoder left
  // the frame out), then as many frames of silence.
  std::vector<std::optional<Bytes>> tone_{};
  std::int64_t last_voice_frame_ = -1;
};

}  // namespace ves::local
