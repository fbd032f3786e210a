// ves_local_server: a hub and an expedition server on loopback QUIC and the expedition's chunk
// packages on loopback HTTP, for one play session on this machine.
//   ves_local_server [--serve] [--sessions N] [--limit SECONDS] [--radius CHUNKS]
// Prints the addresses, the certificate pin, the chunk base and the hub ticket as "name: value"
// lines, then "ready". Without --serve it ends by itself once N expedition sessions (1 unless
// told) have ended and no hub client is left, or after the time limit; with --serve it runs
// until interrupted.

#include <sodium.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/hex.hpp"
#include "chunk_server.hpp"
#include "content/loader.hpp"
#include "expedition_server.hpp"
#include "hub_server.hpp"
#include "net/runtime.hpp"
#include "support/certs.hpp"
#include "terrain.hpp"

namespace {

using namespace ves;
using local::Clock;

// Often enough for a 30 Hz tick and 20 ms voice frames to leave on time.
constexpr auto kPumpPeriod = std::chrono::milliseconds(2);
// A session on this machine takes well under a minute; a client that never comes or never
// leaves does not keep the server up past this.
constexpr std::chrono::seconds kDefaultLimit{120};
// The expedition chunk the world is centred on, away from (0, 0) so that absolute and
// node-local coordinates differ.
constexpr std::int32_t kOriginX = 10;
constexpr std::int32_t kOriginZ = -4;

std::atomic<bool> interrupted{false};

void on_signal(int) { interrupted = true; }

std::optional<long> number(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

int usage() {
  std::cerr << "usage: ves_local_server [--serve] [--sessions N] [--limit SECONDS] [--radius CHUNKS]\n";
  return 2;
}

// The process's resident memory in kB, as the system counts it; 0 where it cannot be read.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

std::string random_ticket() {
  std::uint8_t b[6];
  randombytes_buf(b, sizeof b);
  return "sefer-" + base::hex_encode(b);
}

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  long sessions = 1;
  long radius = 2;
  std::chrono::seconds limit = kDefaultLimit;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::optional<long> v;
    if (a == "--serve") {
      serve = true;
    } else if (a == "--sessions" && i + 1 < argc && (v = number(argv[++i]))) {
      sessions = *v;
    } else if (a == "--limit" && i + 1 < argc && (v = number(argv[++i]))) {
      limit = std::chrono::seconds(*v);
    } else if (a == "--radius" && i + 1 < argc && (v = number(argv[++i])) && *v <= 8) {
      radius = *v;
    } else {
      return usage();
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // A reader that went away must not end the server in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    auto loaded = content::load_embedded();
    if (!loaded) {
      std::cerr << "ves_local_server: the built-in content does not load\n";
      return 1;
    }
    auto content = std::make_shared<const content::Content>(std::move(*loaded));
    net::ensure_crypto_provider();
    const auto certificate = testing::make_certificate({"localhost"});
    const auto terrain = local::generate_terrain(kOriginX, kOriginZ, static_cast<std::uint32_t>(radius));

    testing::ChunkServer chunks(testing::ChunkServer::Scheme::Http);
    for (const auto& c : terrain.chunks) chunks.set_route("/chunks/" + c.ref.id + ".vkc", testing::Route{200, c.package});

    const std::string hub_ticket = "yerel-bilet";
    const std::string expedition_ticket = random_ticket();
    local::HubServer hub(certificate, content, hub_ticket, expedition_ticket);
    local::ExpeditionServer expedition(certificate, content, terrain, chunks.base(), expedition_ticket);

    std::cout << "hub: " << hub.address() << "\n"
              << "expedition: " << expedition.address() << "\n"
              << "pin: " << base::hex_encode(certificate.pin) << "\n"
              << "chunks: " << chunks.base() << "\n"
              << "hub ticket: " << hub_ticket << "\n"
              << "expedition ticket: " << expedition_ticket << "\n"
              << "ready" << std::endl;
    if (serve) {
      const std::string pin = base::hex_encode(certificate.pin);
      std::cout << "  VesHub.start(\"" << hub.address() << "\", \"" << pin << "\", \"" << hub_ticket << "\")\n"
                << "  VesExpedition.start(\"" << expedition.address() << "\", \"" << pin << "\", \""
                << expedition_ticket << "\", cache_dir)\n"
                << "  (the hub also hands out the expedition ticket in a notice; interrupt to stop)" << std::endl;
    }

    const auto deadline = Clock::now() + limit;
    std::size_t reported = 0;
    std::string ending = "interrupted";
    for (;;) {
      const auto now = Clock::now();
      hub.pump(now);
      expedition.pump(now);
      if (interrupted) break;
      const std::size_t done = expedition.finished_sessions();
      if (serve && done != reported) {
        reported = done;
        std::cout << "sessions ended: " << done << std::endl;
      }
      if (!serve) {
        if (sessions > 0 && done >= std::size_t(sessions) && hub.live_sessions() == 0) {
          ending = "sessions over";
          break;
        }
        if (now >= deadline) {
          ending = "time limit";
          break;
        }
      }
      std::this_thread::sleep_for(kPumpPeriod);
    }
    // What the servers saw, for whoever started them: one "name: value" line each.
    const auto h = hub.stats(), x = expedition.stats();
    std::cout << "hub sessions: " << h.sessions << "\n"
              << "hub inputs: " << h.inputs_applied << "\n"
              << "hub input windows: " << h.input_datagrams << "\n"
              << "hub snapshots: " << h.snapshots << "\n"
              << "expedition sessions: " << x.sessions << "\n"
              << "expedition inputs: " << x.inputs_applied << "\n"
              << "expedition input windows: " << x.input_datagrams << "\n"
              << "expedition snapshots: " << x.snapshots << "\n"
              << "expedition pings: " << x.pings << "\n"
              << "voice in: " << x.voice_in << "\n"
              << "voice out: " << x.voice_out << "\n"
              << "chunk requests: " << chunks.total_requests() << "\n"
              << "connections held: " << hub.held_connections() + expedition.held_connections() << "\n"
              << "resident kB: " << resident_kb() << "\n"
              << "ended: " << ending << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ves_local_server: " << e.what() << "\n";
    return 1;
  }
}
