// Prints the built-in balance: a short readable summary, then its JSON form (the text that
// enters the content hash).
#include <cstdio>
#include <string>

#include "content/balance.hpp"
#include "content/embedded_data.hpp"

namespace {
constexpr const char* balance_file = "balance.toml";
}

// Exits with 1 and a reason on stderr when the file is not embedded or does not read as a balance.
// A broken rule is only reported and still exits with 0.
int main() {
  using namespace ves::content;
  const auto text = embedded_data(balance_file);
  if (!text) {
    std::fprintf(stderr, "%s is not embedded\n", balance_file);
    return 1;
  }
  const auto balance = read_balance(*text);
  if (!balance) {
    // The full qualification is needed because the local variable text hides the function of the
    // same name.
    std::fprintf(stderr, "%s: %s\n", balance_file, ves::content::text(balance.error()).c_str());
    return 1;
  }
  // Both failure paths have returned by now, so balance holds a value; b refers into it.
  const Balance& b = *balance;
  // The braces give printf exactly the type that %u reads, and they stop compiling if a field's
  // type could lose values in the conversion.
  std::printf("crew: %u to %u players\n", unsigned{b.crew.min_size}, unsigned{b.crew.max_size});
  std::printf("expedition: %u Hz, region radius %d chunks, %u-%u min, fuel %g (max %g)\n",
              b.expedition.tick_hz, b.expedition.region_radius_chunks,
              b.expedition.target_duration_min.first, b.expedition.target_duration_min.second,
              double{b.expedition.starting_fuel_default}, double{b.expedition.starting_fuel_max});
  std::printf("movement: walk %g m/s, sprint %g m/s, climb %g m/s\n", double{b.movement.walk_speed},
              double{b.movement.sprint_speed}, double{b.movement.climb_speed});
  for (const LanternTier& t : b.lantern.tiers)
    std::printf("lantern tier %s: burn %g ves/s, radius %g m, intensity %g\n", t.name.c_str(),
                double{t.burn_per_s}, double{t.radius_m}, double{t.intensity});
  std::printf("beacon: radius %g m + %g per sqrt(fuel), at most %g m\n", double{b.beacon.radius_base_m},
              double{b.beacon.radius_per_sqrt_fuel}, double{b.beacon.radius_max_m});
  std::printf("world: sim tick %g s, tide window %g h\n", b.world.sim_tick_s, b.world.tide_window_h);
  // Broken rules do not stop the program, so the JSON below is printed for such a balance too.
  for (const std::string& m : validate_balance(b)) std::printf("rule broken: %s\n", m.c_str());
  const std::string json = to_json(b);
  std::printf("json (%zu bytes):\n%s\n", json.size(), json.c_str());
  return 0;
}
