#pragma once
// One whole play session as a game's scripts see it: the content's identity, the hub, the
// expedition with its streamed and meshed terrain, a predicted walk among moving entities,
// voice both ways, and leaving; against the local server started as a child process. Prints a
// short transcript per phase and a closing table.

#include <filesystem>
#include <iosfwd>

namespace ves::session {

struct SessionOptions final {
  std::filesystem::path extension{};  // the .gdextension file
  std::filesystem::path server{};     // the ves_local_server program
  std::filesystem::path cache_dir{};  // the expedition's chunk cache
  std::filesystem::path picture{};    // the terrain picture; empty: none
  std::filesystem::path facts{};      // "name value" lines of what happened; empty: none
  bool short_run = false;             // shorter phases, for tests
};

// 0 when every phase ran to its end, 1 otherwise.
int run_session(const SessionOptions& options, std::ostream& out);

}  // namespace ves::session
