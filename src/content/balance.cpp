#include "content/balance.hpp"

namespace ves::content {

namespace {
// Tick rates the servers' step can run at.
constexpr std::uint32_t min_tick_hz = 1;
constexpr std::uint32_t max_tick_hz = 120;
// The lantern has a dim, a normal and a bright setting.
constexpr std::size_t lantern_tier_count = 3;
}  // namespace

ReadResult<Balance> read_balance(std::string_view toml_text) { return read_document<Balance>(toml_text); }

std::vector<std::string> validate_balance(const Balance& b) {
  std::vector<std::string> messages;
  const auto& tiers = b.lantern.tiers;
  if (tiers.size() != lantern_tier_count)
    messages.push_back("fener 3 kademe olmalı (kısık, normal, parlak), " + std::to_string(tiers.size()) +
                       " bulundu");
  // The comparisons fail only on a plain "not greater", so a NaN passes, as on the servers.
  for (std::size_t i = 1; i < tiers.size(); ++i) {
    const LanternTier& lo = tiers[i - 1];
    const LanternTier& hi = tiers[i];
    if (hi.burn_per_s <= lo.burn_per_s || hi.intensity <= lo.intensity)
      messages.push_back("fener kademeleri artan tüketim ve yoğunlukta olmalı: " + lo.name + " -> " + hi.name);
    if (hi.attract_radius_m <= lo.attract_radius_m)
      messages.push_back("Pervane algı yarıçapı kademeyle artmalı");
  }
  if (b.expedition.tick_hz < min_tick_hz || b.expedition.tick_hz > max_tick_hz)
    messages.push_back("geçersiz tick_hz " + std::to_string(b.expedition.tick_hz));
  if (b.crew.min_size < 1 || b.crew.min_size > b.crew.max_size) messages.push_back("geçersiz tayfa boyutu");
  if (b.world.sim_tick_s <= 0.0 || b.world.tide_window_h <= 0.0)
    messages.push_back("geçersiz dünya tik/gelgit süresi");
  return messages;
}

}  // namespace ves::content
