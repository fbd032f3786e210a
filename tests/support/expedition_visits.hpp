#pragma once
// Back-to-back expedition sessions against a running local server, as a player who joins,
// takes the terrain, walks a little and leaves, again and again: for the test and the benchmark
// that show the server lets every finished session go.

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <variant>

#include "client/session_client.hpp"

namespace ves::testing {

struct ExpeditionVisit final {
  bool welcomed = false;
  std::size_t chunks = 0;  // chunk_ready events before leaving
  std::string error{};     // the connect's, the rejection's or the close's text
};

// One session: connect without a disk cache, wait for the welcome and `chunks` chunks (at most
// `bound`), send a few inputs and leave.
inline ExpeditionVisit visit_expedition(const std::string& address, const std::string& pin, const std::string& ticket,
                                        const client::SharedContent& content, std::size_t chunks,
                                        std::chrono::milliseconds bound) {
  ExpeditionVisit v;
  auto made = client::SessionClient::connect(address, pin, ticket, content, std::nullopt, "0.1.0");
  if (!made) {
    v.error = made.error();
    return v;
  }
  client::SessionClient& c = *made;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t inputs = 0;
  while (std::chrono::steady_clock::now() < deadline && v.error.empty()) {
    for (auto& e : c.poll()) {
      using E = client::SessionEvent;
      if (std::holds_alternative<E::Welcome>(e.value)) v.welcomed = true;
      else if (std::holds_alternative<E::ChunkReady>(e.value)) ++v.chunks;
      else if (auto* r = std::get_if<E::Rejected>(&e.value)) v.error = "rejected: " + protocol::text(r->reason);
      else if (auto* cl = std::get_if<E::Closed>(&e.value)) v.error = "closed: " + cl->reason;
    }
    if (v.welcomed) {
      protocol::InputFrame f;
      f.move_z = 127;
      f.lantern = 1;
      c.send_input(f);
      ++inputs;
    }
    if (v.welcomed && v.chunks >= chunks && inputs >= 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  c.leave();
  return v;
}

}  // namespace ves::testing
