#pragma once
// The local hub: welcomes a client holding the hub ticket, announces its avatar and a second
// one that walks a circle in the lobby, hands out the expedition ticket in a notice, and
// echoes chat and emotes.

#include <memory>
#include <string>

#include "game_server.hpp"

namespace ves::local {

// The hub's tick rate, the one the hub client steps with until a welcome says otherwise.
inline constexpr std::uint32_t kHubTickHz = 15;

class HubServer final : public GameServer {
 public:
  HubServer(const testing::TestCertificate& certificate, std::shared_ptr<const content::Content> content,
            std::string ticket, std::string expedition_ticket);
  ~HubServer() override;

 private:
  std::vector<Bytes> on_message(std::size_t conn, const Bytes& payload) override;
  std::vector<protocol::EntityState> others(double seconds) override;

  const std::string ticket_;
  const std::string expedition_ticket_;
};

}  // namespace ves::local
