/*
 * Holds the tuning values as plain structs and describes each struct to the generic record code
 * through a RecordInfo table of keys and member pointers. A text goes through read_balance into a
 * Balance, whose table leads to the section tables and from there to the single values.
 * validate_balance is a separate call on the finished value and covers only some of the fields. A
 * new value therefore needs a member in its struct and an entry in that struct's table, and a rule
 * there if its range matters.
 */
#pragma once
// The game's tuning values as read from the built-in balance.toml: thirteen sections that the
// client and the servers must hold alike (their JSON form enters the content hash). Floats are
// 32-bit unless declared double; the width decides rounding on reading and the JSON spelling.
// Every field is required. Read with `read_balance`, write with `write_json`/`to_json`.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "content/record.hpp"

namespace ves::content {

// validate_balance wants 1 <= min_size <= max_size: 1 and 4 pass, while 0 and 4 or 5 and 4 are
// reported. The 8-bit type caps both at 255.
struct CrewBalance final {
  std::uint8_t min_size{};
  std::uint8_t max_size{};
  float disconnect_grace_s{};
};

struct ExpeditionBalance final {
  // Steps per second, accepted from 1 to 120. The client derives its prediction step from it, 20
  // giving 0.05 s, and starts its tick clock with it until the welcome brings the server's rate.
  std::uint32_t tick_hz{};
  std::int32_t region_radius_chunks{};
  // validate_balance does not compare the two, so code that needs the smaller one cannot count on
  // it being first.
  std::pair<std::uint32_t, std::uint32_t> target_duration_min{};  // kept in the order written
  float starting_fuel_default{};
  float starting_fuel_max{};
  float checkpoint_interval_s{};
  float interest_radius_m{};
  float reveal_radius_m{};
  float charting_cell_m{};
  float charting_threshold{};
};

// The rates are per second, not per tick, so a step has to scale them by its own length: a rate of
// 2 at 20 ticks per second comes to 0.1 a step.
struct FuelBalance final {
  float ves_mass_kg{};
  float harvest_rate_per_s{};
  float harvest_range_m{};
  float harvest_noise_radius_m{};
  float feed_rate_per_s{};
  float light_beacon_cost{};
};

// The client hands this whole section to the move context both when it predicts an input and when
// it reconciles with a snapshot. Values that differ from the server's would make the two sides
// compute different moves from the same input.
struct MovementBalance final {
  float walk_speed{};
  float sprint_speed{};
  float climb_speed{};
  float carry_slow_per_kg{};
  float min_speed_mult{};  // not checked here: the movement step bounds it (base::clamp_defined)
  float sprint_max_load_kg{};
  float carrying_player_mult{};
  // Both slope limits are in degrees; the standard trigonometric functions take radians, so
  // convert before using them there.
  float max_walk_slope_deg{};
  float max_climb_slope_deg{};
  float sprint_noise_radius_m{};
  float sprint_noise_interval_s{};
  float call_noise_radius_m{};
  float drop_noise_radius_m{};
};

// None of these is covered by validate_balance, so how the thresholds lie in relation to `max`
// rests on the toml alone.
struct ExposureBalance final {
  float max{};
  float gain_per_s{};
  float decay_per_s{};
  float safe_protection{};
  float compass_drift_at{};
  float muffle_at{};
  float revive_time_s{};
  float revive_exposure{};
  float revive_range_m{};
  float revive_min_protection{};
};

// One step of the lantern. validate_balance compares each tier with the one before it, and
// burn_per_s, intensity and attract_radius_m must strictly rise: burn rates of 1, 2, 2 are
// reported for the last pair. radius_m is not compared.
struct LanternTier final {
  // Also shown in the validation message that names the two tiers out of order.
  std::string name{};
  float burn_per_s{};
  float radius_m{};
  float intensity{};
  float attract_radius_m{};
};

struct LanternBalance final {
  // Position carries meaning: dimmest first, brightest last. As a vector it can hold any number of
  // tiers, so the count of three is a rule of validate_balance and not of the type; code that
  // indexes it depends on that check.
  std::vector<LanternTier> tiers{};
  float burst_cost{};
  float burst_radius_m{};
  float burst_stun_s{};
  float burst_flee_s{};
  float burst_cooldown_s{};
  float flare_cost{};
  float flare_throw_m{};
  float flare_life_s{};
  float flare_radius_m{};
  float flare_intensity{};
  float decoy_cost{};
  float decoy_life_s{};
  float decoy_radius_m{};
  float decoy_intensity{};
  float dim_per_moth_per_s{};
  float dim_max{};
  float dim_recover_per_s{};
};

// depth_density_per_km also exists in the fog section. The two are separate values under separate
// sections, so tuning one leaves the other alone.
struct MothBalance final {
  float wander_speed{};
  float seek_speed{};
  float swarm_range_m{};
  float fuel_drain_per_s{};
  float swarm_max_s{};
  float sated_s{};
  std::uint32_t max_active{};
  float spawn_per_chunk{};
  float depth_density_per_km{};
  float tide_density_mult{};
  float despawn_distance_m{};
};

struct FogBalance final {
  float depth_density_per_km{};
  float beacon_intensity{};
};

// Widths are mixed on purpose of the JSON form: the hour-based values and harbor_min_fuel are
// double, the distances float. Changing one is not neutral, since 0.1 kept as a float is about
// 0.1000000015, which can alter the spelling and with it the content hash.
struct BeaconBalance final {
  float radius_base_m{};
  float radius_per_sqrt_fuel{};
  float radius_max_m{};
  double decay_half_life_h{};
  double burn_per_h{};
  double fading_grace_h{};
  double harbor_min_fuel{};
  float interact_range_m{};
  float extract_range_m{};
};

// Trigger distances are float, the two spans in hours double.
struct DiscoveryBalance final {
  float anchor_trigger_m{};
  float wonder_trigger_m{};
  double claim_return_window_h{};
  double lost_cache_ttl_h{};
};

struct WorldBalance final {
  // Seconds per step, the inverse sense of the expedition's tick_hz: 5 here means one step every
  // five seconds. Zero or less is reported, as it is for tide_window_h.
  double sim_tick_s{};
  double frontier_release_per_day{};
  double tide_window_h{};
  // Both radii are signed and are not range-checked by validate_balance, so a negative value gets
  // past it.
  std::int32_t initial_open_radius_chunks{};
  std::int32_t initial_reservoir_radius_chunks{};
};

// Fuel amounts are double here but float in the expedition section; starter_fuel and
// starting_fuel_default are separate values, and passing from one width to the other can round.
struct EconomyBalance final {
  double starter_fuel{};
  double ration_fuel{};
  double ration_threshold{};
  double ration_cooldown_h{};
};

// The first two limits are whole counts, while the harvest limit can hold a fraction such as 12.5.
struct LimitsBalance final {
  std::uint32_t max_discoveries_per_hour{};
  std::uint32_t max_deliveries_per_hour{};
  float max_harvest_per_hour{};
};

// A default-built value is all zeros and empty and is no usable balance: validate_balance gives
// four messages for it, on tier count, tick rate, crew size and world times. The tier-order loop
// adds none, having no pair to compare.
struct Balance final {
  CrewBalance crew{};
  ExpeditionBalance expedition{};
  FuelBalance fuel{};
  MovementBalance movement{};
  ExposureBalance exposure{};
  LanternBalance lantern{};
  MothBalance moth{};
  FogBalance fog{};
  BeaconBalance beacon{};
  DiscoveryBalance discovery{};
  WorldBalance world{};
  EconomyBalance economy{};
  LimitsBalance limits{};
};

// Reads a whole balance.toml text.
ReadResult<Balance> read_balance(std::string_view toml_text);

// The balance rules of the content validator, in their fixed order: tier count, tier order
// (only with at least two tiers), tick rate, crew size, world tick and tide window. Plain
// comparisons, so a NaN passes the tier-order and world rules. The content rules follow these.
std::vector<std::string> validate_balance(const Balance& b);

// ---- descriptors ----

template <>
struct RecordInfo<CrewBalance> {
  using R = CrewBalance;
  static constexpr std::string_view name = "CrewBalance";
  // Each entry ties a key to a member pointer, and the tuple keeps every pointer's own type, so
  // generic code can tell an 8-bit count from a float without being told here. A member left out
  // of the table keeps its initial zero and is invisible to code that walks it.
  static constexpr auto fields = std::tuple{
      field("min_size", &R::min_size),
      field("max_size", &R::max_size),
      field("disconnect_grace_s", &R::disconnect_grace_s),
  };
};

template <>
struct RecordInfo<ExpeditionBalance> {
  using R = ExpeditionBalance;
  static constexpr std::string_view name = "ExpeditionBalance";
  // target_duration_min is a single entry: both numbers of the pair live under one key.
  static constexpr auto fields = std::tuple{
      field("tick_hz", &R::tick_hz),
      field("region_radius_chunks", &R::region_radius_chunks),
      field("target_duration_min", &R::target_duration_min),
      field("starting_fuel_default", &R::starting_fuel_default),
      field("starting_fuel_max", &R::starting_fuel_max),
      field("checkpoint_interval_s", &R::checkpoint_interval_s),
      field("interest_radius_m", &R::interest_radius_m),
      field("reveal_radius_m", &R::reveal_radius_m),
      field("charting_cell_m", &R::charting_cell_m),
      field("charting_threshold", &R::charting_threshold),
  };
};

template <>
struct RecordInfo<FuelBalance> {
  using R = FuelBalance;
  static constexpr std::string_view name = "FuelBalance";
  static constexpr auto fields = std::tuple{
      field("ves_mass_kg", &R::ves_mass_kg),
      field("harvest_rate_per_s", &R::harvest_rate_per_s),
      field("harvest_range_m", &R::harvest_range_m),
      field("harvest_noise_radius_m", &R::harvest_noise_radius_m),
      field("feed_rate_per_s", &R::feed_rate_per_s),
      field("light_beacon_cost", &R::light_beacon_cost),
  };
};

template <>
struct RecordInfo<MovementBalance> {
  using R = MovementBalance;
  static constexpr std::string_view name = "MovementBalance";
  // The compiler checks the member pointer but not the key string. A misspelt key still builds and
  // only shows up when a text is read, so edit both halves of an entry together.
  static constexpr auto fields = std::tuple{
      field("walk_speed", &R::walk_speed),
      field("sprint_speed", &R::sprint_speed),
      field("climb_speed", &R::climb_speed),
      field("carry_slow_per_kg", &R::carry_slow_per_kg),
      field("min_speed_mult", &R::min_speed_mult),
      field("sprint_max_load_kg", &R::sprint_max_load_kg),
      field("carrying_player_mult", &R::carrying_player_mult),
      field("max_walk_slope_deg", &R::max_walk_slope_deg),
      field("max_climb_slope_deg", &R::max_climb_slope_deg),
      field("sprint_noise_radius_m", &R::sprint_noise_radius_m),
      field("sprint_noise_interval_s", &R::sprint_noise_interval_s),
      field("call_noise_radius_m", &R::call_noise_radius_m),
      field("drop_noise_radius_m", &R::drop_noise_radius_m),
  };
};

template <>
struct RecordInfo<ExposureBalance> {
  using R = ExposureBalance;
  static constexpr std::string_view name = "ExposureBalance";
  static constexpr auto fields = std::tuple{
      field("max", &R::max),
      field("gain_per_s", &R::gain_per_s),
      field("decay_per_s", &R::decay_per_s),
      field("safe_protection", &R::safe_protection),
      field("compass_drift_at", &R::compass_drift_at),
      field("muffle_at", &R::muffle_at),
      field("revive_time_s", &R::revive_time_s),
      field("revive_exposure", &R::revive_exposure),
      field("revive_range_m", &R::revive_range_m),
      field("revive_min_protection", &R::revive_min_protection),
  };
};

// The tiers are records themselves, so they need a table of their own for the lantern section to
// be read in depth. Like every explicit specialisation, it must be declared before anything would
// instantiate the general template for this type.
template <>
struct RecordInfo<LanternTier> {
  using R = LanternTier;
  static constexpr std::string_view name = "LanternTier";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("burn_per_s", &R::burn_per_s),
      field("radius_m", &R::radius_m),
      field("intensity", &R::intensity),
      field("attract_radius_m", &R::attract_radius_m),
  };
};

template <>
struct RecordInfo<LanternBalance> {
  using R = LanternBalance;
  static constexpr std::string_view name = "LanternBalance";
  static constexpr auto fields = std::tuple{
      field("tiers", &R::tiers),
      field("burst_cost", &R::burst_cost),
      field("burst_radius_m", &R::burst_radius_m),
      field("burst_stun_s", &R::burst_stun_s),
      field("burst_flee_s", &R::burst_flee_s),
      field("burst_cooldown_s", &R::burst_cooldown_s),
      field("flare_cost", &R::flare_cost),
      field("flare_throw_m", &R::flare_throw_m),
      field("flare_life_s", &R::flare_life_s),
      field("flare_radius_m", &R::flare_radius_m),
      field("flare_intensity", &R::flare_intensity),
      field("decoy_cost", &R::decoy_cost),
      field("decoy_life_s", &R::decoy_life_s),
      field("decoy_radius_m", &R::decoy_radius_m),
      field("decoy_intensity", &R::decoy_intensity),
      field("dim_per_moth_per_s", &R::dim_per_moth_per_s),
      field("dim_max", &R::dim_max),
      field("dim_recover_per_s", &R::dim_recover_per_s),
  };
};

template <>
struct RecordInfo<MothBalance> {
  using R = MothBalance;
  static constexpr std::string_view name = "MothBalance";
  // max_active is an unsigned integer among floats; the difference comes from the struct alone, so
  // changing a member's type there needs no edit here.
  static constexpr auto fields = std::tuple{
      field("wander_speed", &R::wander_speed),
      field("seek_speed", &R::seek_speed),
      field("swarm_range_m", &R::swarm_range_m),
      field("fuel_drain_per_s", &R::fuel_drain_per_s),
      field("swarm_max_s", &R::swarm_max_s),
      field("sated_s", &R::sated_s),
      field("max_active", &R::max_active),
      field("spawn_per_chunk", &R::spawn_per_chunk),
      field("depth_density_per_km", &R::depth_density_per_km),
      field("tide_density_mult", &R::tide_density_mult),
      field("despawn_distance_m", &R::despawn_distance_m),
  };
};

template <>
struct RecordInfo<FogBalance> {
  using R = FogBalance;
  static constexpr std::string_view name = "FogBalance";
  static constexpr auto fields = std::tuple{
      field("depth_density_per_km", &R::depth_density_per_km),
      field("beacon_intensity", &R::beacon_intensity),
  };
};

template <>
struct RecordInfo<BeaconBalance> {
  using R = BeaconBalance;
  static constexpr std::string_view name = "BeaconBalance";
  // The float and double mix is picked up from the member pointers, which makes the struct the one
  // place where a width is decided.
  static constexpr auto fields = std::tuple{
      field("radius_base_m", &R::radius_base_m),
      field("radius_per_sqrt_fuel", &R::radius_per_sqrt_fuel),
      field("radius_max_m", &R::radius_max_m),
      field("decay_half_life_h", &R::decay_half_life_h),
      field("burn_per_h", &R::burn_per_h),
      field("fading_grace_h", &R::fading_grace_h),
      field("harbor_min_fuel", &R::harbor_min_fuel),
      field("interact_range_m", &R::interact_range_m),
      field("extract_range_m", &R::extract_range_m),
  };
};

template <>
struct RecordInfo<DiscoveryBalance> {
  using R = DiscoveryBalance;
  static constexpr std::string_view name = "DiscoveryBalance";
  static constexpr auto fields = std::tuple{
      field("anchor_trigger_m", &R::anchor_trigger_m),
      field("wonder_trigger_m", &R::wonder_trigger_m),
      field("claim_return_window_h", &R::claim_return_window_h),
      field("lost_cache_ttl_h", &R::lost_cache_ttl_h),
  };
};

template <>
struct RecordInfo<WorldBalance> {
  using R = WorldBalance;
  static constexpr std::string_view name = "WorldBalance";
  static constexpr auto fields = std::tuple{
      field("sim_tick_s", &R::sim_tick_s),
      field("frontier_release_per_day", &R::frontier_release_per_day),
      field("tide_window_h", &R::tide_window_h),
      field("initial_open_radius_chunks", &R::initial_open_radius_chunks),
      field("initial_reservoir_radius_chunks", &R::initial_reservoir_radius_chunks),
  };
};

template <>
struct RecordInfo<EconomyBalance> {
  using R = EconomyBalance;
  static constexpr std::string_view name = "EconomyBalance";
  static constexpr auto fields = std::tuple{
      field("starter_fuel", &R::starter_fuel),
      field("ration_fuel", &R::ration_fuel),
      field("ration_threshold", &R::ration_threshold),
      field("ration_cooldown_h", &R::ration_cooldown_h),
  };
};

template <>
struct RecordInfo<LimitsBalance> {
  using R = LimitsBalance;
  static constexpr std::string_view name = "LimitsBalance";
  static constexpr auto fields = std::tuple{
      field("max_discoveries_per_hour", &R::max_discoveries_per_hour),
      field("max_deliveries_per_hour", &R::max_deliveries_per_hour),
      field("max_harvest_per_hour", &R::max_harvest_per_hour),
  };
};

template <>
struct RecordInfo<Balance> {
  using R = Balance;
  static constexpr std::string_view name = "Balance";
  // The top of the walk: `world` leads to WorldBalance, whose table leads on to sim_tick_s. A new
  // section needs its struct, its own RecordInfo, a member in Balance and an entry here.
  static constexpr auto fields = std::tuple{
      field("crew", &R::crew),
      field("expedition", &R::expedition),
      field("fuel", &R::fuel),
      field("movement", &R::movement),
      field("exposure", &R::exposure),
      field("lantern", &R::lantern),
      field("moth", &R::moth),
      field("fog", &R::fog),
      field("beacon", &R::beacon),
      field("discovery", &R::discovery),
      field("world", &R::world),
      field("economy", &R::economy),
      field("limits", &R::limits),
  };
};

}  // namespace ves::content
