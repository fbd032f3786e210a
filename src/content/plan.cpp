/*
 * Finds what a grid cell holds by splitting map rows into UTF-8 characters, so columns count
 * characters and not bytes. cell_at rejects cells off the grid first, then classifies the
 * character it finds.
 */
#include "content/plan.hpp"

namespace ves::content {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], or 1 if there is none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no range here and keep length 1.
  if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  else if (lead >= 0xE0) n = lead <= 0xEF ? 3 : 1;
  else if (lead >= 0xC2) n = 2;
  // This must come before the loop, which would otherwise read past the end when a sequence is cut
  // short.
  if (n == 1 || i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

std::vector<std::string_view> utf8_characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // n is at least 1, so the loop moves forward even on malformed bytes.
    const std::size_t n = sequence_length(text, i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::optional<PlanCell> cell_at(const MacroPlan& plan, ChunkPair cell) {
  const auto [column, row] = cell;
  if (row < 0 || column < 0) return std::nullopt;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(column);
  if (r >= plan.map.size()) return std::nullopt;
  // The row test above has shown that the map is not empty, so front() exists.
  if (c >= utf8_characters(plan.map.front()).size()) return std::nullopt;
  const auto chars = utf8_characters(plan.map[r]);
  const std::string_view ch = c < chars.size() ? chars[c] : fog_sea_glyph;
  if (ch == plan.harbor_glyph.utf8) return PlanCell{PlanCell::Kind::Harbor, {}};
  if (ch == procedural_glyph) return PlanCell{PlanCell::Kind::Procedural, {}};
  return PlanCell{PlanCell::Kind::Glyph, Character{std::string(ch)}};
}

}  // namespace ves::content
