#pragma once
// The macro-plan cell lookup: what the hand-drawn grid holds at a (column, row) cell.

#include <optional>
#include <string_view>
#include <vector>

#include "content/records.hpp"

namespace ves::content {

struct PlanCell final {
  enum class Kind : std::uint8_t {
    Harbor,      // the cell holds the plan's harbour glyph
    Procedural,  // the cell holds "."
    Glyph,       // any other character, carried in `glyph`
  };
  Kind kind{Kind::Glyph};
  Character glyph{};  // set for Glyph only
  friend bool operator==(const PlanCell&, const PlanCell&) = default;
};

// The character that stands for a cell left to procedural generation.
inline constexpr std::string_view procedural_glyph = ".";
// What a cell past the end of a short row holds: the sea of fog, as everywhere off the map.
inline constexpr std::string_view fog_sea_glyph = "~";

// `cell` is (column, row). None for a cell off the grid: a negative index, a row past the last,
// or a column not below the width of row 0 (only row 0 sets the width; a shorter row reads as
// fog sea past its end). The harbour test comes before the procedural one.
std::optional<PlanCell> cell_at(const MacroPlan& plan, ChunkPair cell);

// The characters (Unicode scalar values) of a UTF-8 text, each as its bytes. A byte that does
// not begin a well-formed sequence counts as one character of its own.
std::vector<std::string_view> utf8_characters(std::string_view text);

}  // namespace ves::content
